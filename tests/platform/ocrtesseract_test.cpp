#include "platform/ocrtesseract.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>

#include <thread>

#include <unistd.h>

using namespace kelvaro;

namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

QByteArray threadName(const QString& task)
{
    QFile file(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Threads named as the process is: OpenMP's workers are, Qt's pooled image threads are not.
int unnamedThreadCount()
{
    const QByteArray processName = threadName(QString::number(getpid()));
    int count = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += threadName(task) == processName;
    return count;
}

// The interface font, in which the test pictures are drawn so that their text is known.
QFont interfaceFont(int pixelSize)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixelSize);
    return font;
}

std::unique_ptr<TesseractEngine> installedEngine(int readers = 1)
{
    const std::optional<QString> folder = findTessdataFolder();
    if (!folder)
        return nullptr;
    return std::make_unique<TesseractEngine>(
        TesseractSettings{*folder, preferredOcrLanguages(*folder), true, readers});
}

// A white picture to draw the text of a test on.
QImage whitePage(int width, int height)
{
    QImage page(width, height, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    return page;
}

QString joined(const std::vector<QString>& lines)
{
    return QStringList(lines.begin(), lines.end()).join(u'|');
}

} // namespace

TEST(OcrTesseract, LanguagesFollowWhatIsInstalled)
{
    struct Case {
        QStringList installed, expected;
    } cases[] = {
        {{"chi_sim", "chi_tra", "eng"}, {"chi_sim", "eng"}},
        {{"eng", "chi_tra"}, {"chi_tra", "eng"}},
        {{"eng", "deu"}, {"eng"}},
        {{"chi_sim"}, {"chi_sim"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        for (const QString& code : c.installed)
            touch(dir.filePath(code + ".traineddata"));
        EXPECT_EQ(preferredOcrLanguages(dir.path()), c.expected) << c.installed.join(u'+').toStdString();
    }
}

TEST(OcrTesseract, TessdataFolderFromEnvironmentFirst)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("tessdata"));
    const QByteArray saved = qgetenv("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", dir.path().toUtf8());
    // A folder without language data is passed over.
    EXPECT_NE(findTessdataFolder(), std::optional<QString>(dir.path()));
    touch(dir.filePath(QStringLiteral("tessdata/eng.traineddata")));
    EXPECT_EQ(findTessdataFolder(), std::optional<QString>(dir.filePath(QStringLiteral("tessdata"))));
    if (saved.isNull())
        qunsetenv("TESSDATA_PREFIX");
    else
        qputenv("TESSDATA_PREFIX", saved);
}

TEST(OcrTesseract, MissingLanguageDataIsAnError)
{
    QTemporaryDir dir;
    EXPECT_THROW(TesseractEngine(TesseractSettings{dir.path(), {QStringLiteral("eng")}, true}), OcrError);
}

TEST(OcrTesseract, RecognitionStaysOnItsThreadAndStopsWhenCancelled)
{
    const std::optional<QString> folder = findTessdataFolder();
    ASSERT_TRUE(folder);
    QImage page = whitePage(900, 400);
    {
        QPainter painter(&page);
        painter.setFont(interfaceFont(16));
        for (int y = 30; y < 380; y += 30)
            painter.drawText(20, y,
                             QStringLiteral("打开您想与团队共享的文件 Open the file you want to share"));
    }
    std::vector<QString> lines, cancelledLines;
    int threadsBefore = 0, threadsDuring = 0;
    std::thread worker([&] {
        limitOcrThreads();
        // Several readers: the threads started for the bands keep Tesseract's loops to
        // themselves as well.
        TesseractEngine engine(TesseractSettings{*folder, preferredOcrLanguages(*folder), true, 3});
        threadsBefore = unnamedThreadCount();
        const std::atomic_bool running{false}, cancelled{true};
        lines = engine.recognizeLines(page, running);
        // Tesseract's OpenMP pool, had it started, would still be waiting for work here.
        threadsDuring = unnamedThreadCount();
        cancelledLines = engine.recognizeLines(page, cancelled);
    });
    worker.join();
    EXPECT_EQ(lines.size(), 12u);
    EXPECT_EQ(threadsDuring, threadsBefore);
    EXPECT_LT(cancelledLines.size(), lines.size());
}

TEST(OcrTesseract, TallImagesAreReadInBands)
{
    // A long screenshot taller than Tesseract's 16-bit coordinates allow.
    const auto engine = installedEngine();
    ASSERT_TRUE(engine);
    QImage page = whitePage(500, 40000);
    const QStringList texts = {QStringLiteral("打开您想与团队共享的文件。"),
                               QStringLiteral("您的更改已经保存到云端。"),
                               QStringLiteral("选择一个文件夹来存放新的截图。")};
    {
        QPainter painter(&page);
        painter.setFont(interfaceFont(18));
        painter.setPen(Qt::black);
        const int rows[] = {40, 12000, 39950};
        for (int i = 0; i < 3; ++i)
            painter.drawText(20, rows[i], texts[i]);
    }
    const std::atomic_bool running{false};
    const std::vector<QString> lines = engine->recognizeLines(page, running);
    EXPECT_EQ(joined(lines).toStdString(), texts.join(u'|').toStdString());
}

TEST(OcrTesseract, TextsFarApartOnOneRowAreSeparateLines)
{
    const auto engine = installedEngine();
    ASSERT_TRUE(engine);
    QImage shot = whitePage(1000, 300);
    const QStringList sidebar = {QStringLiteral("您的更改已经保存到云端。"),
                                 QStringLiteral("重新启动后将会安装更新。")};
    const QStringList content = {QStringLiteral("Your changes have been saved to the cloud."),
                                 QStringLiteral("The update will be installed when you restart.")};
    {
        QPainter painter(&shot);
        painter.fillRect(0, 0, 400, 300, QColor(0x1e, 0x1e, 0x1e));
        painter.setFont(interfaceFont(16));
        for (int i = 0; i < 2; ++i) {
            painter.setPen(QColor(0xe8, 0xe8, 0xe8));
            painter.drawText(30, 60 + 40 * i, sidebar[i]);
            painter.setPen(QColor(0x20, 0x20, 0x20));
            painter.drawText(440, 60 + 40 * i, content[i]);
        }
    }
    const std::atomic_bool running{false};
    // The layout may put a label and the paragraph beside it on one row; they still come out
    // as lines of their own.
    QStringList lines;
    for (const QString& line : engine->recognizeLines(shot, running))
        lines << line;
    QStringList expected = sidebar + content;
    lines.sort();
    expected.sort();
    EXPECT_EQ(lines.join(u'|').toStdString(), expected.join(u'|').toStdString());
}

TEST(OcrTesseract, ReadsACaptureOfAShortLabel)
{
    // Automatic page layout drops short texts standing alone: a captured button came out empty.
    const auto engine = installedEngine();
    ASSERT_TRUE(engine);
    const std::atomic_bool running{false};
    for (const int pixelSize : {14, 28}) {
        for (const QString& label : {QStringLiteral("确定"), QStringLiteral("第一行文字"),
                                     QStringLiteral("保存修改"), QStringLiteral("Cancel")}) {
            const QFont font = interfaceFont(pixelSize);
            const QFontMetrics metrics(font);
            QImage capture = whitePage(metrics.horizontalAdvance(label) + 24, metrics.height() + 24);
            {
                QPainter painter(&capture);
                painter.setFont(font);
                painter.setPen(QColor(0x20, 0x20, 0x20));
                painter.drawText(12, 12 + metrics.ascent(), label);
            }
            const std::vector<QString> lines = engine->recognizeLines(capture, running);
            EXPECT_EQ(joined(lines).toStdString(), label.toStdString()) << pixelSize << " px";
        }
    }
}

TEST(OcrTesseract, BandsReadAtOnceGiveTheLinesOfOneReading)
{
    // A window with a dark sidebar beside a long column of text, tall enough to be cut into
    // bands: read by four readers side by side it reads exactly as one reader reads it, in the
    // same order, also after the readers have rested and been loaded again.
    const auto single = installedEngine(1), several = installedEngine(4);
    ASSERT_TRUE(single && several);
    QImage shot = whitePage(1280, 720);
    const QStringList sidebar = {QStringLiteral("最近使用"), QStringLiteral("下载"), QStringLiteral("文稿"),
                                 QStringLiteral("桌面"), QStringLiteral("设置")};
    const QStringList content = {
        QStringLiteral("Release notes for version 2.4"),
        QStringLiteral("The export dialog now remembers the last folder you used."),
        QStringLiteral("Fixed a crash when the network connection was lost during sync."),
        QStringLiteral("Search results are sorted by date, newest first."),
        QStringLiteral("系统会自动保存您的更改，无需手动操作。"),
        QStringLiteral("点击右上角的按钮即可分享当前文件。"),
        QStringLiteral("如果遇到问题，请联系技术支持团队。"),
        QStringLiteral("Last updated 2024-05-18 14:32"),
        QStringLiteral("保存修改后重新启动应用程序"),
        QStringLiteral("Press Ctrl+S to save, Ctrl+Z to undo."),
        QStringLiteral("您有三条未读消息，是否现在查看？"),
        QStringLiteral("Choose a folder where new screenshots are stored."),
    };
    {
        QPainter painter(&shot);
        painter.fillRect(0, 0, 240, 720, QColor(0x1e, 0x1e, 0x1e));
        painter.setFont(interfaceFont(15));
        painter.setPen(QColor(0xe8, 0xe8, 0xe8));
        for (int i = 0; i < sidebar.size(); ++i)
            painter.drawText(24, 80 + 32 * i, sidebar[i]);
        painter.setPen(QColor(0x20, 0x20, 0x20));
        for (int i = 0; i < content.size(); ++i)
            painter.drawText(280, 80 + 52 * i, content[i]);
    }
    const std::atomic_bool running{false};
    const std::vector<QString> lines = single->recognizeLines(shot, running);
    EXPECT_GE(lines.size(), 15u);
    const QString once = joined(lines);
    EXPECT_EQ(joined(several->recognizeLines(shot, running)).toStdString(), once.toStdString());
    // A rest unloads every reader, the first one too; the next reading loads them again.
    several->rest();
    EXPECT_EQ(joined(several->recognizeLines(shot, running)).toStdString(), once.toStdString());
    single->rest();
    EXPECT_EQ(joined(single->recognizeLines(shot, running)).toStdString(), once.toStdString());
}

TEST(OcrTesseract, ColumnsReadInBandsComeOutColumnByColumn)
{
    // Two columns, tall enough to be cut into bands across both: each column still comes out
    // whole, the left one first, as layout analysis orders the page.
    const auto engine = installedEngine(4);
    ASSERT_TRUE(engine);
    const QStringList left = {
        QStringLiteral("Open the file you want to share."),
        QStringLiteral("您的更改已经保存到云端。"),
        QStringLiteral("Choose where screenshots are stored."),
        QStringLiteral("重新启动后将会安装更新。"),
        QStringLiteral("Select All, Copy, Paste and Delete."),
        QStringLiteral("网络连接已断开，请稍后再试。"),
        QStringLiteral("Check the box below to continue."),
        QStringLiteral("选择一个文件夹来存放截图。"),
    };
    const QStringList right = {
        QStringLiteral("打开您想与团队共享的文件。"), QStringLiteral("Your changes have been saved."),
        QStringLiteral("全选、复制、粘贴和删除。"),   QStringLiteral("The update will be installed."),
        QStringLiteral("您有三条未读消息。"),         QStringLiteral("Search results are sorted by date."),
        QStringLiteral("系统会自动保存您的更改。"),   QStringLiteral("Last updated 2024-05-18 14:32"),
    };
    QImage page = whitePage(1200, 720);
    {
        QPainter painter(&page);
        painter.setFont(interfaceFont(16));
        painter.setPen(QColor(0x20, 0x20, 0x20));
        for (int i = 0; i < left.size(); ++i) {
            painter.drawText(40, 80 + 80 * i, left[i]);
            painter.drawText(680, 110 + 80 * i, right[i]);
        }
    }
    const std::atomic_bool running{false};
    EXPECT_EQ(joined(engine->recognizeLines(page, running)).toStdString(),
              (left + right).join(u'|').toStdString());
}
