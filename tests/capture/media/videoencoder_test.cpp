#include "capture/media/videoencoder.h"

#include "documents/recordingerror.h"
#include "media/moviereader.h"
#include "platform/h264writer.h"
#include "platform/stderrfilter.h"
#include "support/images.h"
#include "support/standarderror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <system_error>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// A movie the encoder wrote: H.264 tagged BT.709.
Movie readH264(const QString& path)
{
    Movie movie = readMovie(path);
    EXPECT_EQ(movie.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(movie.colorSpace, AVCOL_SPC_BT709);
    return movie;
}

// The top-level boxes of an MP4 file, in order.
std::vector<QByteArray> topLevelBoxes(const QString& path)
{
    std::vector<QByteArray> boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    const auto bigEndian = [](const QByteArray& bytes) {
        quint64 value = 0;
        for (const char byte : bytes)
            value = value << 8 | uchar(byte);
        return value;
    };
    qint64 position = 0;
    while (position + 8 <= file.size() && file.seek(position)) {
        const QByteArray header = file.read(8);
        quint64 size = bigEndian(header.left(4));
        if (size == 1)
            size = bigEndian(file.read(8));
        else if (size == 0)
            size = quint64(file.size() - position);
        boxes.push_back(header.mid(4, 4));
        if (size < 8)
            break;
        position += qint64(size);
    }
    return boxes;
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 10 && std::abs(a.green() - b.green()) <= 10 &&
           std::abs(a.blue() - b.blue()) <= 10;
}

} // namespace

// The preview's player probes every hardware decoder FFmpeg knows, as here, while the view
// waits for its first frame: those missing here (CUDA, VDPAU on a machine without them) stay
// out of the terminal once a movie has been written; real errors do not.
TEST(VideoEncoder, HardwareProbesStayOutOfTheLog)
{
    QTemporaryDir dir;
    const H264Writer writer(dir.filePath("probe.mp4"), H264Writer::Settings{16, 16, 100000});
    const QByteArray probe = standardErrorOf([] {
        const StandardErrorFilter probing(hardwareProbeLines());
        for (const AVHWDeviceType type : {AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_VDPAU}) {
            AVBufferRef* device = nullptr;
            if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) >= 0)
                av_buffer_unref(&device);
        }
    });
    EXPECT_TRUE(probe.isEmpty()) << probe.toStdString();
    const QByteArray error = standardErrorOf([] {
        const StandardErrorFilter probing(hardwareProbeLines());
        av_log(nullptr, AV_LOG_ERROR, "a decoder failed\n");
        std::fputs("Failed to open VDPAU backend libvdpau_nvidia.so\nkept, unfinished", stderr);
    });
    EXPECT_EQ(error.toStdString(), "a decoder failed\nkept, unfinished");
}

TEST(VideoEncoder, BitRate)
{
    EXPECT_EQ(VideoEncoder::bitRate(1920, 1080), 10'368'000);
    EXPECT_EQ(VideoEncoder::bitRate(320, 240), 1'500'000);
    EXPECT_EQ(VideoEncoder::bitRate(3840, 2160), 32'000'000);
}

TEST(VideoEncoder, MovieEndsAtTheStopWithTheLastImageHeld)
{
    // Frames every 0.1 s from 100 s of some clock; the last at 4.2 s; stopped after 5 s.
    VideoEncoder encoder(320, 240);
    for (int i = 0; i <= 42; ++i)
        encoder.append(filled({320, 240}, i == 42 ? QColor(30, 90, 200) : QColor(200, 40 + i * 3, 40)),
                       100.0 + i * 0.1);
    const CapturedVideo video = encoder.finish(5.0);
    EXPECT_DOUBLE_EQ(video.duration, 5.0);
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 240);

    const Movie movie = readH264(video.file->path());
    EXPECT_NEAR(movie.duration, 5.0, 1e-6);
    ASSERT_EQ(movie.times.size(), 44u);
    EXPECT_NEAR(movie.times[42], 4.2, 1e-4);
    EXPECT_NEAR(movie.times.back(), 5.0 - 1.0 / 30, 1e-4);
    EXPECT_FALSE(movie.reordered);
    EXPECT_FALSE(movie.bFrames);
    ASSERT_EQ(movie.centres.size(), 44u);
    EXPECT_TRUE(near(movie.centres.back(), QColor(30, 90, 200))) << movie.centres.back().name().toStdString();
    EXPECT_TRUE(near(movie.centres.front(), QColor(200, 40, 40)))
        << movie.centres.front().name().toStdString();

    const auto boxes = topLevelBoxes(video.file->path());
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat) << "the index comes first";
}

TEST(VideoEncoder, ShortestMovieAndRepeatedTimes)
{
    // Stopped before a second frame: one frame of 1/30 s. A second frame at the same time is dropped.
    VideoEncoder encoder(64, 48);
    encoder.append(filled({64, 48}, QColor(250, 250, 250)), 7.5);
    encoder.append(filled({64, 48}, QColor(0, 0, 0)), 7.5);
    encoder.append(filled({64, 48}, QColor(0, 0, 0)), std::nan(""));
    encoder.append(filled({66, 48}, QColor(0, 0, 0)), 7.6);
    const CapturedVideo video = encoder.finish(0);
    EXPECT_NEAR(video.duration, 1.0 / 30, 1e-9);
    const Movie movie = readH264(video.file->path());
    ASSERT_EQ(movie.times.size(), 1u);
    EXPECT_NEAR(movie.duration, 1.0 / 30, 1e-4);
    ASSERT_EQ(movie.centres.size(), 1u);
    EXPECT_GT(movie.centres.front().red(), 230);
}

TEST(VideoEncoder, KeyFramesAtMostSixtyApart)
{
    VideoEncoder encoder(160, 120);
    for (int i = 0; i < 200; ++i) {
        QImage frame = filled({160, 120}, QColor(20, 20, 20));
        frame.setPixel(i % 160, 60, qRgb(255, 255, 255));
        encoder.append(frame, i / 30.0);
    }
    const Movie movie = readH264(encoder.finish(200 / 30.0).file->path());
    ASSERT_FALSE(movie.keyFrames.empty());
    EXPECT_EQ(movie.keyFrames.front(), 0);
    std::vector<int> keys = movie.keyFrames;
    keys.push_back(int(movie.times.size()));
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i] - keys[i - 1], 60);
    EXPECT_FALSE(movie.bFrames);
}

TEST(VideoEncoder, ErrorsAndCancelling)
{
    EXPECT_THROW(VideoEncoder(63, 48), RecordingError) << "yuv420p needs an even size";
    {
        VideoEncoder encoder(64, 48);
        try {
            encoder.finish(1);
            ADD_FAILURE() << "no error";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.code(), RecordingError::Code::noFrames);
        }
    }
    // Dropped while recording: no movie, and the folder goes with the last holder.
    std::shared_ptr<VideoFile> file;
    {
        VideoEncoder encoder(64, 48);
        encoder.append(filled({64, 48}, Qt::red), 0);
        encoder.append(filled({64, 48}, Qt::green), 0.5);
        file = encoder.file();
    }
    EXPECT_FALSE(QFileInfo::exists(file->path()));
    const QString folder = file->directory();
    EXPECT_TRUE(QFileInfo::exists(folder));
    file.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));

    // A finished movie cannot take more frames.
    VideoEncoder encoder(64, 48);
    encoder.append(filled({64, 48}, Qt::red), 0);
    encoder.finish(1);
    EXPECT_THROW(encoder.append(filled({64, 48}, Qt::red), 2), RecordingError);
    EXPECT_THROW(encoder.finish(3), RecordingError);
}

// Cancelled before finishing or after its first packet: the movie is abandoned, the encoder
// takes nothing more and dropping it leaves no folder behind.
TEST(VideoEncoder, CancelledFinishLeavesNoMovie)
{
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway);
        std::stop_source source;
        if (!midway)
            source.request_stop();
        int written = 0;
        const Cancellation cancellation{source.get_token(), [&] {
                                            ++written;
                                            source.request_stop();
                                        }};
        QString folder;
        {
            VideoEncoder encoder(64, 48);
            folder = encoder.file()->directory();
            for (int i = 0; i < 20; ++i)
                encoder.append(filled({64, 48}, QColor::fromHsv(i * 18, 255, 255)), i / 30.0);
            EXPECT_THROW(encoder.finish(1, cancellation), Cancelled);
            EXPECT_EQ(written, midway ? 1 : 0);
            EXPECT_THROW(encoder.finish(1), RecordingError);
            EXPECT_TRUE(QFileInfo::exists(folder));
        }
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

TEST(VideoFile, PrivateFolderRemovedOnRelease)
{
    auto file = VideoFile::create();
    const QString folder = file->directory();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("Kelvaro-Video-"));
    EXPECT_EQ(QFileInfo(file->path()).fileName(), "recording.mp4");
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QDir(QDir::tempPath()).absolutePath());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    QFile movie(file->path());
    ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
    movie.write("movie");
    movie.close();
    file.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(VideoFile, SaveReplacesAndCanBeRetried)
{
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    auto file = VideoFile::create();
    QFile movie(file->path());
    ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
    movie.write(QByteArray(200'000, 'm'));
    movie.close();

    // Into a folder that does not exist: an error, and the movie is still there to retry.
    const QString missing = target.filePath("gone/录屏.mp4");
    EXPECT_THROW(file->save(missing), std::system_error);
    EXPECT_TRUE(QFileInfo::exists(file->path()));

    const QString destination = target.filePath("录屏.mp4");
    QFile old(destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();
    file->save(destination);
    file->save(destination);
    QFile saved(destination);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray(200'000, 'm'));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"录屏.mp4"})
        << "no staging file is left";
    EXPECT_TRUE(QFileInfo::exists(file->path()));
}

// What runs leave in the temporary directory: only this user's folders whose lock no running
// process holds go, and nothing is followed out of the directory.
TEST(VideoFile, AbandonedFoldersGoAndNothingElse)
{
    QTemporaryDir temp, outside;
    ASSERT_TRUE(temp.isValid() && outside.isValid());
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    std::shared_ptr<VideoFile> live = VideoFile::create();
    qputenv("TMPDIR", savedTemp);
    ASSERT_EQ(QFileInfo(live->directory()).absolutePath(), QDir(temp.path()).absolutePath());

    QDir dir(temp.path());
    const auto folder = [&](const QString& name, const QStringList& files) {
        ASSERT_TRUE(dir.mkdir(name));
        for (const QString& file : files) {
            QFile f(dir.filePath(name + "/" + file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
    };
    // A run killed while its movie was under review: the lock file stayed, nobody holds it.
    folder("Kelvaro-Video-KILLED", {VideoFile::lockFileName, VideoFile::fileName});
    // A run of an earlier version, which took no lock.
    folder("Kelvaro-Video-EARLIER", {VideoFile::fileName});
    // A lock that is a link: nothing holds it, and its target stays.
    folder("Kelvaro-Video-LOCKLINK", {});
    ASSERT_TRUE(QFile::link(outside.filePath("kept"), dir.filePath("Kelvaro-Video-LOCKLINK/.lock")));
    // Under the name but not a folder of ours: a link to a folder elsewhere, a file, and another
    // user's folder (made only where this test may give a folder away).
    ASSERT_TRUE(QDir(outside.path()).mkdir("movies"));
    ASSERT_TRUE(QFile::link(outside.filePath("movies"), dir.filePath("Kelvaro-Video-LINK")));
    {
        QFile kept(outside.filePath("kept")), movie(outside.filePath("movies/recording.mp4")),
            file(dir.filePath("Kelvaro-Video-FILE"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly) && movie.open(QIODevice::WriteOnly) &&
                    file.open(QIODevice::WriteOnly));
    }
    folder("Kelvaro-Video-OTHER", {VideoFile::lockFileName});
    const bool otherUser =
        ::chown(QFile::encodeName(dir.filePath("Kelvaro-Video-OTHER")).constData(), 65534, 65534) == 0;
    if (!otherUser) {
        ASSERT_TRUE(QDir(dir.filePath("Kelvaro-Video-OTHER")).removeRecursively());
    }
    folder("Kelvaro-Other", {VideoFile::fileName});

    EXPECT_EQ(VideoFile::removeAbandoned(temp.path()), 3);
    QStringList left{QFileInfo(live->directory()).fileName(), "Kelvaro-Video-LINK", "Kelvaro-Video-FILE",
                     "Kelvaro-Other"};
    if (otherUser)
        left << "Kelvaro-Video-OTHER";
    left.sort();
    QStringList found = dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    found.sort();
    EXPECT_EQ(found, left);
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("kept")));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("movies/recording.mp4")));
    EXPECT_TRUE(QFileInfo::exists(live->directory() + "/" + VideoFile::lockFileName));

    // Released, the live folder goes by itself; a second sweep finds nothing to remove.
    const QString liveFolder = live->directory();
    live.reset();
    EXPECT_FALSE(QFileInfo::exists(liveFolder));
    EXPECT_EQ(VideoFile::removeAbandoned(temp.path()), 0);
}
