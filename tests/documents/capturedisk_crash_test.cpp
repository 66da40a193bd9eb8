#include "documents/capturedisk.h"
#include "testseed.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

using namespace kelvaro;

namespace {

const char* const rootVariable = "KELVARO_CRASH_WRITER_ROOT";
const char* const seedVariable = "KELVARO_CRASH_WRITER_SEED";

void report(const QByteArray& line)
{
    ASSERT_EQ(::write(STDOUT_FILENO, line.constData(), std::size_t(line.size())), line.size());
}

// Runs only inside the child that the crash test starts: writes captures (and rewrites
// earlier ones) until it is killed. It reports each step as it passes it (each image encoded,
// each write and rewrite finished), so the parent can kill it anywhere in a write, however
// slowly this machine runs.
TEST(CaptureDiskCrashWriter, WritesUntilKilled)
{
    const QString root = qEnvironmentVariable(rootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the crash test's child";
    QRandomGenerator random(qEnvironmentVariable(seedVariable).toUInt());
    CaptureEncoders encoders = CaptureEncoders::standard();
    encoders.png = [](const QImage& image) {
        QByteArray png = CaptureEncoders::standard().png(image);
        report("step png\n");
        return png;
    };
    encoders.thumbnail = [](const QImage& image, int maxSide) {
        QImage thumbnail = CaptureEncoders::standard().thumbnail(image, maxSide);
        report("step thumbnail\n");
        return thumbnail;
    };
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    std::vector<CaptureRecord> written;
    for (;;) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
        CaptureRecord record;
        record.id = QUuid::createUuid();
        record.createdAt = Timestamp::now();
        record.mode = random.bounded(3) == 0 ? CaptureMode::gif : CaptureMode::region;
        record.width = image.width();
        record.height = image.height();
        CaptureDisk::writeNew(image, QByteArray(5000, 'g'), record, root, encoders);
        report("step done " + CaptureDisk::folderName(record.id).toLatin1() + '\n');
        written.push_back(record);

        CaptureRecord& earlier = written[random.bounded(quint32(written.size()))];
        earlier.ocrText = QString(int(random.bounded(2000)), u'字');
        earlier.favorite = !earlier.isFavorite();
        CaptureDisk::update(earlier, root);
        report("step updated\n");
    }
}

TEST(CaptureDiskCrashTest, KilledWritersLeaveOnlyCompleteRecords)
{
    QTemporaryDir temp;
    const QString root = temp.path() + "/Captures";
    const quint32 seed = kelvaro::testing::testSeed();
    QRandomGenerator random(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (KELVARO_TEST_SEED)");
    QStringList finished;

    for (int run = 0; run < 100; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(rootVariable, root);
        env.insert(seedVariable, QString::number(random.generate()));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CaptureDiskCrashWriter.WritesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted(-1));
        // Kill right after one of the steps of the first two or three writes (five steps
        // each): from before the first write to the middle of a later one.
        const int killAfter = int(random.bounded(13));
        QByteArray output;
        // (The child's test framework prints its own lines too.)
        const auto steps = [&] {
            return int(output.count("\nstep ")) + (output.startsWith("step ") ? 1 : 0);
        };
        while (steps() < killAfter && child.state() == QProcess::Running) {
            child.waitForReadyRead(-1);
            output += child.readAllStandardOutput();
        }
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        child.kill();
        ASSERT_TRUE(child.waitForFinished(-1));
        output += child.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("step done "))
                finished << QString::fromLatin1(line.mid(10));
        }
    }

    const CaptureDisk::ScanResult result = CaptureDisk::scan(root);
    EXPECT_EQ(result.unreadableCount, 0);
    QHash<QString, CaptureMode> found;
    for (const CaptureRecord& record : result.records)
        found.insert(CaptureDisk::folderName(record.id), record.mode);
    for (const QString& id : finished)
        EXPECT_TRUE(found.contains(id)) << id.toStdString();
    EXPECT_GT(finished.size(), 0);

    // Every visible folder is whole; only hidden staging folders may be left over.
    for (const QString& name : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(found.contains(name));
        const QDir dir(root + u'/' + name);
        for (const char* file : {"original.png", "thumbnail.png", "record.json"})
            EXPECT_GT(QFileInfo(dir.filePath(QString::fromLatin1(file))).size(), 0) << file;
        EXPECT_FALSE(QImage(dir.filePath("original.png")).isNull());
        if (found.value(name) == CaptureMode::gif) {
            EXPECT_EQ(QFileInfo(dir.filePath("recording.gif")).size(), 5000);
        }
    }
}

} // namespace
