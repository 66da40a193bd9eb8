#include "documents/capturedisk.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

using namespace kelvaro;

namespace {

const char* const rootVariable = "KELVARO_CRASH_WRITER_ROOT";

// Runs only inside the child that the crash test starts: writes captures (and rewrites
// earlier ones) until it is killed, telling the parent about each finished write.
TEST(CaptureDiskCrashWriter, WritesUntilKilled)
{
    const QString root = qEnvironmentVariable(rootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the crash test's child";
    QRandomGenerator random(quint32(::getpid()));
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
        CaptureDisk::writeNew(image, QByteArray(5000, 'g'), record, root);
        const QByteArray line = "done " + CaptureDisk::folderName(record.id).toLatin1() + '\n';
        ASSERT_EQ(::write(STDOUT_FILENO, line.constData(), std::size_t(line.size())), line.size());
        written.push_back(record);

        CaptureRecord& earlier = written[random.bounded(quint32(written.size()))];
        earlier.ocrText = QString(int(random.bounded(2000)), u'字');
        earlier.favorite = !earlier.isFavorite();
        CaptureDisk::update(earlier, root);
    }
}

TEST(CaptureDiskCrashTest, KilledWritersLeaveOnlyCompleteRecords)
{
    QTemporaryDir temp;
    const QString root = temp.path() + "/Captures";
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QStringList finished;

    for (int run = 0; run < 100; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(rootVariable, root);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CaptureDiskCrashWriter.WritesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Kill somewhere from before the first write to the middle of a later one.
        const QDeadlineTimer killAt(qint64(random.bounded(30, 250)));
        while (!killAt.hasExpired() && child.state() == QProcess::Running)
            child.waitForReadyRead(int(std::max<qint64>(1, killAt.remainingTime())));
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("done "))
                finished << QString::fromLatin1(line.mid(5));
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
