#include "ocrpaddle/layout.h"
#include "ocrpaddle/paddleengine.h"

#include "ocrfixtures.h"
#include "support/scopedenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace kelvaro;
using namespace kelvaro::ocr;
using namespace kelvaro::ocrfixtures;
using kelvaro::test::ScopedEnv;

namespace {

// The X core fonts the fixtures draw with are installed with the program's dependencies: a test
// of the bitmap-font rules that cannot draw them fails rather than passes unchecked.
constexpr const char* kCoreFontsMissing =
    "the X core fonts are missing: install xfonts-base (6x13, 9x15, 7x13 bold) and xfonts-75dpi "
    "(Helvetica), as scripts/install-deps does";

// One engine for the tests that read: loading four pairs of networks takes a while.
PaddleEngine& installedEngine()
{
    static std::unique_ptr<PaddleEngine> engine = [] {
        const std::optional<QString> folder = findOcrModelsFolder();
        return folder ? std::make_unique<PaddleEngine>(PaddleSettings{*folder}) : nullptr;
    }();
    if (!engine)
        throw std::runtime_error("no text-recognition models: run scripts/install-deps");
    return *engine;
}

QString read(PaddleEngine& engine, const QImage& image)
{
    const std::atomic_bool running{false};
    const std::vector<QString> lines = engine.recognizeLines(image, running);
    return QStringList(lines.begin(), lines.end()).join(u'\n');
}

void expectRead(const std::vector<Fixture>& fixtures, double mostErrors)
{
    PaddleEngine& engine = installedEngine();
    for (const Fixture& fixture : fixtures) {
        const QString text = read(engine, fixture.image);
        const double errors = characterErrorRate(text, fixture.truth);
        EXPECT_LE(errors, mostErrors)
            << fixture.name.toStdString() << ", CER " << 100 * errors << "%, read as:\n"
            << text.toStdString();
    }
}

// Lines of a terminal in a monospaced font, `width` pixels wide, two line heights apart.
QImage terminalLines(const QString& family, int px, bool dark, const QStringList& lines, int width)
{
    QFont font(family);
    font.setPixelSize(px);
    QImage page(QSize(width, 40 + px * 2 * int(lines.size())), QImage::Format_ARGB32_Premultiplied);
    page.fill(dark ? QColor(0x1c, 0x1c, 0x1c) : QColor(0xfd, 0xfd, 0xfd));
    QPainter painter(&page);
    painter.setFont(font);
    painter.setPen(dark ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x30, 0x30, 0x30));
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(12, 20 + i * px * 2 + QFontMetrics(font).ascent(), lines[i]);
    painter.end();
    return page;
}

// Black on white recoloured as an editor shows it: yellow ink on navy, and a black block cursor
// over the cell `cursor`.
QImage yellowOnNavy(const QImage& blackOnWhite, const QRect& cursor)
{
    QImage coloured = blackOnWhite;
    for (int y = 0; y < coloured.height(); ++y) {
        for (int x = 0; x < coloured.width(); ++x) {
            const bool ground = qGray(coloured.pixel(x, y)) > 127;
            coloured.setPixel(x, y,
                              !ground                 ? qRgb(255, 255, 0)
                              : cursor.contains(x, y) ? qRgb(0, 0, 0)
                                                      : qRgb(0, 0, 128));
        }
    }
    return coloured;
}

} // namespace

// Every fixture of the recognition tests, in the interface font and in the Linux desktop fonts,
// within half a percent.
TEST(OcrPaddle, WindowsReadWithinHalfAPercent)
{
    std::vector<Fixture> fixtures;
    for (const Theme theme : {Theme::light, Theme::dark, Theme::darkSidebar}) {
        fixtures.push_back(notoWindow(theme));
        for (const Typeface& typeface : linuxTypefaces()) {
            for (const int px : {13, 15})
                fixtures.push_back(linuxWindow(typeface, px, theme));
        }
    }
    expectRead(fixtures, 0.005);
}

TEST(OcrPaddle, NamesEnglishChineseAndShortWordsReadWithinHalfAPercent)
{
    std::vector<Fixture> fixtures;
    for (const Typeface& typeface : linuxTypefaces()) {
        for (const int px : {12, 13, 14}) {
            fixtures.push_back(paragraph(QStringLiteral("Names"), nameLines(), typeface, px));
            fixtures.push_back(paragraph(QStringLiteral("Short words"), shortWords(), typeface, px, 2.5));
        }
    }
    for (const int px : {12, 16, 28}) {
        fixtures.push_back(paragraph(QStringLiteral("English"), englishLines(), noto(), px));
        fixtures.push_back(paragraph(QStringLiteral("Chinese"), chineseLines(), noto(), px));
    }
    expectRead(fixtures, 0.005);
}

// A missing or damaged model is an OcrError when the engine loads, never a crash: the
// recognizer then reports the recognition failed.
// A spreadsheet's grid row by row, its cells apart, measured on the whole text: read column by
// column, it would be far off.
TEST(OcrPaddle, TablesReadRowByRowWithinHalfAPercent)
{
    std::vector<Fixture> fixtures;
    for (const Typeface& typeface : {noto(), dejaVuZenHei(), dejaVuMicroHei()}) {
        for (const int px : {12, 16})
            fixtures.push_back(table(typeface, px));
    }
    expectRead(fixtures, 0.005);
}

TEST(OcrPaddle, MissingOrDamagedModelsAreAnError)
{
    const std::optional<QString> installed = findOcrModelsFolder();
    ASSERT_TRUE(installed);
    struct Case {
        const char* what;
        const char* file;
        std::function<QByteArray(const QByteArray&)> damage; // null: the file is missing
    } cases[] = {
        {"no detector", "detection.onnx", nullptr},
        {"no recognizer", "recognition.onnx", nullptr},
        {"no dictionary", "keys.txt", nullptr},
        {"truncated recognizer", "recognition.onnx",
         [](const QByteArray& b) { return b.left(b.size() / 2); }},
        {"detector of noise", "detection.onnx",
         [](const QByteArray& b) { return QByteArray(b.size(), '\x5a'); }},
        {"empty detector", "detection.onnx", [](const QByteArray&) { return QByteArray(); }},
        {"a dictionary line short", "keys.txt",
         [](const QByteArray& b) { return b.left(b.lastIndexOf('\n', b.size() - 2) + 1); }},
        // Each network's place taken by the other: both import, neither gives what it should.
        {"detector in the recognizer's place", "recognition.onnx",
         [&](const QByteArray&) {
             QFile file(QDir(*installed).filePath(QStringLiteral("detection.onnx")));
             return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
         }},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        for (const char* name : {"detection.onnx", "recognition.onnx", "keys.txt"}) {
            if (qstrcmp(name, c.file) == 0 && !c.damage)
                continue;
            QFile source(QDir(*installed).filePath(QLatin1String(name)));
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            QByteArray bytes = source.readAll();
            if (qstrcmp(name, c.file) == 0)
                bytes = c.damage(bytes);
            QFile target(dir.filePath(QLatin1String(name)));
            ASSERT_TRUE(target.open(QIODevice::WriteOnly));
            target.write(bytes);
        }
        EXPECT_THROW(PaddleEngine(PaddleSettings{dir.path(), 1}), OcrError) << c.what;
    }
}

TEST(OcrPaddle, ModelsFolderFromEnvironmentThenDataHome)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own")), home = dir.filePath(QStringLiteral("home"));
    QDir(dir.path()).mkpath(QStringLiteral("home/Kelvaro/models"));
    QDir(dir.path()).mkpath(QStringLiteral("own"));
    const ScopedEnv dataHome("XDG_DATA_HOME", home.toUtf8());
    const ScopedEnv dataDirs("XDG_DATA_DIRS", dir.filePath(QStringLiteral("none")).toUtf8());
    {
        const ScopedEnv models("KELVARO_OCR_MODELS", own.toUtf8());
        EXPECT_EQ(findOcrModelsFolder(), std::optional<QString>(own));
    }
    {
        const ScopedEnv models("KELVARO_OCR_MODELS", QByteArray());
        EXPECT_EQ(findOcrModelsFolder(), std::optional<QString>(home + QStringLiteral("/Kelvaro/models")));
        QDir(home).removeRecursively();
        EXPECT_EQ(findOcrModelsFolder(), std::nullopt);
    }
}

namespace {

// Black lines of Noto Sans CJK on white, the first baseline at `first`, one every `step` pixels.
QImage drawnLines(QSize size, int pixelSize, QPoint first, int step, const QStringList& lines)
{
    QImage page(size, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(first + QPoint(0, step * i), lines[i]);
    return page;
}

} // namespace

// A rested engine has freed its networks and loads them again for the next picture.
TEST(OcrPaddle, ReadsAgainAfterRestingAndStopsWhenCancelled)
{
    PaddleEngine& engine = installedEngine();
    const QImage page = drawnLines(
        QSize(700, 120), 20, QPoint(20, 40), 50,
        {QStringLiteral("打开您想与团队共享的文件"), QStringLiteral("Open the file you want to share")});
    const QString expected = QStringLiteral("打开您想与团队共享的文件\nOpen the file you want to share");
    EXPECT_EQ(read(engine, page), expected);
    engine.rest();
    EXPECT_EQ(read(engine, page), expected);
    const std::atomic_bool cancelled{true};
    EXPECT_TRUE(engine.recognizeLines(page, cancelled).empty());
}

// Lines longer than the recognizer's strips across the edge between two columns of detection
// tiles (a picture as wide as a wide screen), beside a line that fits a strip.
TEST(OcrPaddle, ReadsLongLinesOfAWidePicture)
{
    const QStringList english = englishLines(), chinese = chineseLines();
    const QStringList lines = {english.mid(0, 5).join(u' '), chinese.join(QString()),
                               english.mid(5, 2).join(u' ')};
    const QImage page = drawnLines(QSize(2600, 200), 16, QPoint(30, 50), 50, lines);
    const QString text = read(installedEngine(), page);
    EXPECT_LE(characterErrorRate(text, lines.join(u'\n')), 0.005) << text.toStdString();
}

// A tall page of close lines: its detection takes rounds of tile rows, and the lines of the rows
// done are read while the next are detected. Lines cut by the edge between two rows (at this
// spacing every edge cuts one) must be read whole, once.
TEST(OcrPaddle, ReadsLinesAcrossDetectionRowsOfATallPage)
{
    const QStringList english = englishLines(), chinese = chineseLines();
    QStringList lines;
    for (int i = 0; lines.size() < 78; ++i)
        lines << english[i % english.size()] << chinese[i % chinese.size()];
    const QImage page = drawnLines(QSize(900, 2400), 16, QPoint(20, 30), 30, lines);
    const QString text = read(installedEngine(), page);
    EXPECT_LE(characterErrorRate(text, lines.join(u'\n')), 0.005) << text.toStdString();
}

// A long screenshot: lines at its top, its middle and its very bottom.
TEST(OcrPaddle, ReadsALongScreenshot)
{
    QImage page(500, 40000, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    const QStringList texts = {QStringLiteral("打开您想与团队共享的文件。"),
                               QStringLiteral("您的更改已经保存到云端。"),
                               QStringLiteral("选择一个文件夹来存放新的截图。")};
    {
        QPainter painter(&page);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(18);
        painter.setFont(font);
        const int rows[] = {40, 20000, 39975};
        for (int i = 0; i < 3; ++i)
            painter.drawText(20, rows[i], texts[i]);
    }
    EXPECT_EQ(read(installedEngine(), page), texts.join(u'\n'));
}

// A capture of a button or a label alone, as tight as a user drags it.
TEST(OcrPaddle, ReadsACaptureOfAShortLabel)
{
    for (const int pixelSize : {14, 28}) {
        for (const QString& label : {QStringLiteral("确定"), QStringLiteral("第一行文字"),
                                     QStringLiteral("保存修改"), QStringLiteral("Cancel")}) {
            QFont font(QStringLiteral("Noto Sans CJK SC"));
            font.setPixelSize(pixelSize);
            const QFontMetrics metrics(font);
            const QImage capture =
                drawnLines(QSize(metrics.horizontalAdvance(label) + 12, metrics.height() + 8), pixelSize,
                           QPoint(6, 4 + metrics.ascent()), 0, {label});
            EXPECT_EQ(read(installedEngine(), capture), label) << pixelSize << " px";
        }
    }
}

// Faint text, light on a tinted bar as in a window manager's titles: its thin strokes were
// missed and the blanks between its letters read as spaces ("x m e ss a g e").
TEST(OcrPaddle, ReadsFaintTextWithItsSpacesOnly)
{
    const QStringList titles = {QStringLiteral("Open Files - Terminal"), QStringLiteral("save as draft"),
                                QStringLiteral("xmessage"), QStringLiteral("Settings of the panel")};
    for (const int pixelSize : {10, 11}) {
        for (const bool bold : {false, true}) {
            const int rowHeight = pixelSize + 12;
            QImage bar(QSize(360, int(titles.size()) * rowHeight), QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&bar);
            QLinearGradient tint(0, 0, 0, rowHeight);
            tint.setColorAt(0, QColor(0xa6, 0xc1, 0xe2));
            tint.setColorAt(1, QColor(0x8a, 0xab, 0xd6));
            tint.setSpread(QGradient::RepeatSpread);
            painter.fillRect(bar.rect(), tint);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(pixelSize);
            font.setBold(bold);
            painter.setFont(font);
            painter.setPen(QColor(0xf4, 0xf6, 0xfa));
            for (int i = 0; i < titles.size(); ++i)
                painter.drawText(QRect(20, i * rowHeight, 320, rowHeight), Qt::AlignVCenter, titles[i]);
            painter.end();
            EXPECT_EQ(read(installedEngine(), bar).toStdString(), titles.join(u'\n').toStdString())
                << pixelSize << " px" << (bold ? ", bold" : "");
        }
    }
}

namespace {

ocr::TextBox box(int x, int y, int width, const char* text, int height = 20)
{
    return {QRect(x, y, width, height), QString::fromUtf8(text)};
}

} // namespace

// The order a reader takes: the menu bar, the sidebar top to bottom, the pane beside it, its
// buttons left to right, the status bar; words on one row join into a line unless far apart;
// three or more columns whose lines sit on the same rows are a table, read row by row, and so
// are rows whose cells line up where long cells leave no blank between the columns.
TEST(OcrPaddleLayout, ReadingOrderFollowsBlocksColumnsAndRows)
{
    struct Case {
        const char* what;
        std::vector<ocr::TextBox> boxes;
        QStringList expected;
    } cases[] = {
        {"window",
         {box(1000, 640, 40, "取消"), box(12, 700, 40, "就绪"), box(260, 60, 300, "会议纪要"),
          box(24, 90, 40, "桌面"), box(24, 60, 60, "主目录"), box(1120, 640, 40, "确定"),
          box(260, 90, 200, "参会人员"), box(12, 6, 60, "文件"), box(80, 6, 60, "编辑")},
         {"文件 编辑", "主目录", "桌面", "会议纪要", "参会人员", "取消", "确定", "就绪"}},
        {"words of a row with their spaces",
         {box(300, 10, 50, "to"), box(20, 10, 260, "Status: 已连接"), box(368, 10, 80, "server")},
         {"Status: 已连接 to server"}},
        {"a paragraph",
         {box(20, 70, 400, "third"), box(20, 10, 300, "first"), box(20, 40, 500, "second")},
         {"first", "second", "third"}},
        {"a taller box beside a line",
         {box(20, 10, 100, "big", 40), box(130, 20, 100, "small")},
         {"big small"}},
        {"a table with an empty cell, its cells' tops a little apart",
         {box(20, 10, 40, "日期"), box(200, 10, 40, "品名"), box(380, 10, 40, "金额"),
          box(20, 41, 100, "2024-03-01", 18), box(200, 40, 60, "办公椅"), box(380, 41, 90, "15,360.00", 18),
          box(20, 71, 100, "2024-03-04", 18), box(380, 71, 90, "10,995.00", 18)},
         {"日期\t品名\t金额", "2024-03-01\t办公椅\t15,360.00", "2024-03-04\t10,995.00"}},
        {"columns whose rows do not line up",
         {box(20, 10, 60, "a1"), box(20, 40, 60, "a2"), box(200, 25, 60, "b1"), box(200, 55, 60, "b2"),
          box(380, 10, 60, "c1"), box(380, 40, 60, "c2")},
         {"a1", "a2", "b1", "b2", "c1", "c2"}},
        {"two windows side by side, each a list beside a pane of prose on the same rows",
         {box(20, 10, 60, "主目录"), box(20, 40, 60, "桌面"),
          box(200, 10, 420, "The build server will be offline"),
          box(200, 40, 380, "Open the file you want to share"), box(700, 10, 60, "主目录"),
          box(700, 40, 60, "桌面"), box(880, 10, 420, "请确认以上信息无误后点击保存。"),
          box(880, 40, 300, "抄送：郭涛、何琳")},
         {"主目录", "桌面", "The build server will be offline", "Open the file you want to share", "主目录",
          "桌面", "请确认以上信息无误后点击保存。", "抄送：郭涛、何琳"}},
        {"a list whose long cells cross the blank between its columns, read row by row",
         {box(17, 20, 50, "Name"), box(239, 17, 42, "Size"), box(339, 19, 74, "Modified"),
          box(19, 39, 151, "quarterly-report.pdf"), box(243, 39, 57, "1.2 MB"), box(341, 40, 178, "2026-11-03"),
          box(19, 87, 281, "Screenshot 2026-11-30.png 734 KB"), box(341, 89, 178, "2026-11-30"),
          box(18, 111, 113, "holiday photos"), box(245, 112, 57, "38 items"), box(341, 111, 178, "2026-08-19"),
          box(19, 136, 134, "invoice_0417.xlsx"), box(243, 135, 49, "48 KB"), box(341, 136, 178, "2026-10-28"),
          box(244, 63, 275, "912 bytes 2026-12-02"), box(19, 64, 73, "notes.txt")},
         {"Name\tSize\tModified", "quarterly-report.pdf\t1.2 MB\t2026-11-03", "notes.txt\t912 bytes 2026-12-02",
          "Screenshot 2026-11-30.png 734 KB\t2026-11-30", "holiday photos\t38 items\t2026-08-19",
          "invoice_0417.xlsx\t48 KB\t2026-10-28"}},
        {"a list whose first two columns no blank parts, beside a third",
         {box(20, 10, 50, "Name"), box(200, 10, 40, "Size"), box(500, 10, 80, "Modified"),
          box(20, 30, 130, "report_2026.pdf"), box(200, 30, 50, "1.2 MB"), box(500, 30, 150, "2026-11-03 14:25"),
          box(20, 50, 180, "Screenshot 2026-11-30.png 734 KB"), box(500, 50, 150, "2026-11-30 21:48")},
         {"Name\tSize\tModified", "report_2026.pdf\t1.2 MB\t2026-11-03 14:25",
          "Screenshot 2026-11-30.png 734 KB\t2026-11-30 21:48"}},
        {"a form whose labels and fields share rows, its buttons apart",
         {box(12, 14, 77, "账户设置"), box(12, 52, 31, "姓名"), box(80, 52, 43, "王小明"),
          box(13, 80, 196, "电子邮件 wang@example.cn"), box(12, 106, 31, "语言"), box(81, 107, 54, "简体中文"),
          box(144, 206, 31, "取消"), box(234, 206, 33, "保存")},
         {"账户设置", "姓名\t王小明", "电子邮件 wang@example.cn", "语言\t简体中文", "取消", "保存"}},
        {"two terminals side by side under a title that crosses both: no table",
         {box(300, 10, 500, "kel@workstation: make"), box(10, 40, 400, "drwxr-xr-x 4 root root 4096 ."),
          box(530, 40, 500, "3:The cache keeps at most 512 entries."), box(10, 60, 400, "drwxr-xr-x 3 root root 4096 .."),
          box(530, 60, 500, "4:Entries older than a day leave."), box(10, 80, 80, "total 44"),
          box(530, 80, 80, "| factor"), box(10, 100, 60, "7 | }"), box(530, 100, 60, "| ^")},
         {"kel@workstation: make", "drwxr-xr-x 4 root root 4096 .", "drwxr-xr-x 3 root root 4096 ..", "total 44",
          "7 | }", "3:The cache keeps at most 512 entries.", "4:Entries older than a day leave.", "| factor", "| ^"}},
        {"one box", {box(0, 0, 10, "a")}, {"a"}},
        {"none", {}, {}},
    };
    for (Case& c : cases) {
        const std::vector<QString> lines = ocr::readingOrder(c.boxes);
        EXPECT_EQ(QStringList(lines.begin(), lines.end()).join(u'|').toStdString(),
                  c.expected.join(u'|').toStdString())
            << c.what;
    }
}

// A full stop after a Chinese character is not set apart from it.
TEST(OcrPaddle, NoSpaceBeforeAFullStopAfterChinese)
{
    const QStringList lines = {QStringLiteral("请打开设置页面. Then restart."),
                               QStringLiteral("点击 Hello World 按钮.")};
    const std::pair<Typeface, int> cases[] = {
        {dejaVuZenHei(), 12}, {dejaVuZenHei(), 16}, {dejaVuMicroHei(), 16}};
    for (const auto& [typeface, px] : cases) {
        const Fixture fixture = paragraph(QStringLiteral("sentences"), lines, typeface, px);
        EXPECT_EQ(read(installedEngine(), fixture.image).toStdString(), lines.join(u'\n').toStdString())
            << typeface.name.toStdString() << " at " << px << " px";
    }
}

// A Latin full stop after Chinese sits on the baseline, above the characters' bottom; a full-width
// one sits level with them. At a line's end the recognizer took the first for the second in 12 px
// Micro Hei.
TEST(OcrPaddle, FullStopsAfterChineseKeepTheirWidth)
{
    const QStringList lines = {
        QStringLiteral("请重新启动应用程序."),
        QStringLiteral("请重新启动应用程序. Then restart."),
        QStringLiteral("请重新启动应用程序。"),
        QStringLiteral("请重新启动应用程序。然后再试"),
    };
    const std::pair<Typeface, int> cases[] = {
        {dejaVuZenHei(), 12}, {dejaVuMicroHei(), 12}, {dejaVuZenHei(), 16}, {dejaVuMicroHei(), 16}};
    for (const auto& [typeface, px] : cases) {
        const Fixture fixture = paragraph(QStringLiteral("full stops"), lines, typeface, px);
        EXPECT_EQ(read(installedEngine(), fixture.image).toStdString(), lines.join(u'\n').toStdString())
            << typeface.name.toStdString() << " at " << px << " px";
    }
}

// A terminal's monospaced lines: narrow characters (-, ., r, l) leave blanks as wide as a space
// of proportional text, yet only a blank cell is a space; a hash keeps its zeros and ones, a
// redirection its & and 1.
TEST(OcrPaddle, MonospacedLinesKeepTheirCharactersAndSpaces)
{
    const QStringList lines = {QStringLiteral("make -j8 --keep-going 2>&1 | tee build.log"),
                               QStringLiteral("-rw-r----- 1 www-data adm 40960 access.log"),
                               QStringLiteral("0b7d1e4 a3f09c2 e90f3a0 Read tables row by row")};
    for (const int px : {13, 15}) {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(px);
        QImage page(QSize(640, 40 + px * 2 * int(lines.size())), QImage::Format_ARGB32_Premultiplied);
        page.fill(QColor(0xfd, 0xfd, 0xfd));
        QPainter painter(&page);
        painter.setFont(font);
        painter.setPen(QColor(0x30, 0x30, 0x30));
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(12, 20 + i * px * 2 + QFontMetrics(font).ascent(), lines[i]);
        painter.end();
        EXPECT_EQ(read(installedEngine(), page).toStdString(), lines.join(u'\n').toStdString())
            << px << " px";
    }
}

// Terminals in the common monospaced fonts, light and dark, within half a percent: a letter O
// beside a zero, a pipe, a dollar sign, a tilde and a line the detector cuts in its hyphens.
TEST(OcrPaddle, TerminalsReadWithinHalfAPercent)
{
    std::vector<Fixture> fixtures;
    for (const char* family : {"DejaVu Sans Mono", "Noto Sans Mono CJK SC", "Liberation Mono"}) {
        for (const int px : {13, 15}) {
            for (const Theme theme : {Theme::light, Theme::dark})
                fixtures.push_back(terminal(QString::fromLatin1(family), px, theme));
        }
    }
    expectRead(fixtures, 0.005);
}

// The detector cuts a terminal's line where its ink thins, in a run of hyphens: the line is read
// whole, not as two pieces joined by a space ("-rw-r--- --") or a short piece read as words.
TEST(OcrPaddle, LinesCutByTheDetectorAreReadWhole)
{
    for (const int px : {15, 16}) {
        const Fixture fixture = terminal(QStringLiteral("DejaVu Sans Mono"), px, Theme::dark);
        const QStringList lines = read(installedEngine(), fixture.image).split(u'\n');
        const QString line = fixture.truth.split(u'\n')[6];
        EXPECT_TRUE(lines.contains(line)) << px << " px, read as:\n" << lines.join(u'\n').toStdString();
    }
}

// In a monospaced line the characters of like shapes are told apart by their ink: an O from a
// zero (a zero of these fonts has a dot inside), an o from both by its height, a pipe from an I
// or l by its reach below the baseline, a dollar sign from an s likewise, an l from an L by its
// foot; a zero whose dot passed for an e's bar is a zero again; a character CTC left out of an
// inked cell (a faint tilde) is put back.
TEST(OcrPaddle, MonospacedCharactersOfLikeShapesFollowTheirInk)
{
    const QStringList lines = {QStringLiteral("grep -c O0O0 /tmp/log | sort > OK.txt"),
                               QStringLiteral("user@box:~/src$ ls -l | wc -l > count.txt"),
                               QStringLiteral("LANG=C ls -L /opt/Logs | less")};
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono"}) {
        for (const int px : {13, 15}) {
            for (const bool dark : {false, true}) {
                const QImage page = terminalLines(QString::fromLatin1(family), px, dark, lines, 560);
                EXPECT_EQ(read(installedEngine(), page).toStdString(), lines.join(u'\n').toStdString())
                    << family << ", " << px << " px" << (dark ? ", dark" : ", light");
            }
        }
    }
    // Four lines 720 pixels wide in 13 px Liberation Mono: the pipe of the first read as the Chinese 丨.
    const QStringList wide = {
        lines[0], QStringLiteral("dev@host:~/src/app$ grep -c O0O0 build/output.txt > /tmp/count.txt"),
        lines[1], lines[2]};
    const QImage page = terminalLines(QStringLiteral("Liberation Mono"), 13, false, wide, 720);
    EXPECT_EQ(read(installedEngine(), page).split(u'\n').front().toStdString(), lines.front().toStdString());
    // The last zero of "O0O0" in 12 px DejaVu Sans Mono on dark read as an e.
    const Fixture small = terminal(QStringLiteral("DejaVu Sans Mono"), 12, Theme::dark);
    const QString zeros = small.truth.split(u'\n')[7];
    EXPECT_TRUE(read(installedEngine(), small.image).split(u'\n').contains(zeros)) << zeros.toStdString();
}

// English words keep their spaces: before a word whose descender hooks back under the space
// ("jumps"), and in proportional letters that happen to stand apart like a terminal's.
TEST(OcrPaddle, EnglishWordsKeepTheirSpaces)
{
    const struct {
        const char* text;
        const char* family;
        int px;
    } cases[] = {{"The quick brown fox jumps over", "Noto Sans CJK SC", 14},
                 {"The quick brown fox jumps over", "WenQuanYi Micro Hei", 12},
                 {"The quick brown fox jumps over", "DejaVu Serif", 16},
                 {"Open Recent Files", "DejaVu Sans", 13}};
    for (const auto& c : cases) {
        const QString label = QString::fromLatin1(c.text);
        QFont font(QString::fromLatin1(c.family));
        font.setPixelSize(c.px);
        const QFontMetrics metrics(font);
        QImage capture(QSize(metrics.horizontalAdvance(label) + 40, metrics.height() + 20),
                       QImage::Format_ARGB32_Premultiplied);
        capture.fill(Qt::white);
        QPainter painter(&capture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(20, 10 + metrics.ascent(), label);
        painter.end();
        EXPECT_EQ(read(installedEngine(), capture).toStdString(), c.text) << c.family << " " << c.px << " px";
    }
}

// The buttons of a message in the X core bitmap fonts: their borders, drawn close to the labels,
// fall inside the detector's boxes and were read as "[", "]", ")" and "|"; the ends of the ovals
// xmessage draws in its default font as "(" and ")".
TEST(OcrPaddle, ButtonBordersAreNotReadAsBrackets)
{
    for (const CoreFont font :
         {CoreFont::fixed6x13, CoreFont::fixed9x15, CoreFont::helvetica12, CoreFont::fixed7x13bold}) {
        const Fixture fixture = xmessage(font);
        if (fixture.image.isNull())
            FAIL() << kCoreFontsMissing;
        const QStringList lines = read(installedEngine(), fixture.image).split(u'\n');
        EXPECT_EQ(lines.back().simplified().toStdString(), fixture.truth.split(u'\n').back().toStdString())
            << fixture.name.toStdString();
    }
}

// Marks in bitmap fonts are a few pixels, and their scaled blocks misled the recognizer: in Fixed
// 6x13 a colon read as "t" and a full stop as a comma (both reach a pixel below the baseline), in
// 9x15 the blank a closing bracket and a full stop leave in their cells read as spaces ("full ) ."),
// its q as a g and the top of the buttons under a space as a full stop ("or.cancel to guit"), and
// Fixed 7x13 bold's W, its middle stroke meeting the sides low, read as an H.
TEST(OcrPaddle, MarksOfBitmapFontsAreReadFromTheirInk)
{
    const struct {
        CoreFont font;
        int line;
        const char* words;
    } cases[] = {
        {CoreFont::fixed6x13, 0, "Warnings: 3"},
        {CoreFont::fixed6x13, 0, "(the disk is full)."},
        {CoreFont::fixed6x13, 2, "Press okay to continue,"},
        {CoreFont::fixed6x13, 2, "the session."},
        {CoreFont::fixed9x15, 0, "(the disk is full)."},
        {CoreFont::fixed9x15, 2, "or cancel to quit"},
        {CoreFont::fixed7x13bold, 0, "Warnings: 3"},
    };
    for (const auto& c : cases) {
        const Fixture fixture = xmessage(c.font);
        if (fixture.image.isNull())
            FAIL() << kCoreFontsMissing;
        const QStringList lines = read(installedEngine(), fixture.image).split(u'\n');
        ASSERT_GT(lines.size(), c.line) << fixture.name.toStdString();
        EXPECT_TRUE(lines[c.line].simplified().contains(QLatin1String(c.words)))
            << fixture.name.toStdString() << ": " << lines[c.line].toStdString();
    }
}

// Messages in xmessage's default font, each alone and where the user sees it: on a 1920×1080
// screen, which the detector sees at three quarters. The pane's border and scroll bar along a
// box's edges were taken for its ground and the line read as light on dark; the boxes of the
// tightly set lines took in half of the lines above and below, a denser line above counted as
// the line's own and the pane's border as its body (its W read as an H); and the font's m and w,
// whose middle strokes reach only part way, read as n and u ("/hone", "uindous"). The tails of
// the line above, the tops of the line below and the scroll bar's edge filled the blank cells
// between words ("beforeyou", "Check/var/log"), and the pane's border, spread over two rows
// when scaled, was taken for the body of the line along it ("Close sone windous").
TEST(OcrPaddle, MessagesInXmessagesDefaultFontReadWithinHalfAPercentOnAScreen)
{
    for (const Fixture& fixture : {xmessage(CoreFont::fixed7x13bold), xmessageWarning(), xmessageSaved()}) {
        if (fixture.image.isNull())
            FAIL() << kCoreFontsMissing;
        QImage screen(1920, 1080, QImage::Format_RGB32);
        screen.fill(Qt::black);
        QPainter(&screen).drawImage(200, 200, fixture.image);
        expectRead({fixture, {fixture.name + QStringLiteral(" on a screen"), screen, fixture.truth}}, 0.005);
    }
}

// Code and a shell session as xterm shows them in the X core fonts: braces, bars, an unmarked
// zero beside an O ("}" was read "3", "|" "1", "argv" "argy"). Also with a selection (the cells
// of "TODO" drawn reversed), whose cells hold no glyph of the font as it is, and light on dark
// (`xterm -rv`), where the detector missed the brace alone on its line and, in 9x15, the line
// "int main(...) {"; and in an editor's colours with its cursor, a cell in a third colour.
TEST(OcrPaddle, CodeInTheXCoreFontsReadsWithinHalfAPercent)
{
    for (const CoreFont font : {CoreFont::fixed6x13, CoreFont::fixed9x15, CoreFont::fixed7x13bold}) {
        const Fixture fixture = xtermCode(font);
        QString name;
        const std::optional<QFont> face = coreFontOf(font, name);
        if (fixture.image.isNull() || !face)
            FAIL() << kCoreFontsMissing;
        // xtermCode's lines: a font height apart, 20 pixels in.
        const QFontMetrics metrics(*face);
        const QStringList lines = fixture.truth.split(u'\n');
        const int row =
            int(lines.indexOf(QStringLiteral("$ grep -n TODO src/*.c | head -3 > /tmp/todo.txt")));
        ASSERT_GE(row, 0);
        QImage selected = fixture.image;
        const QRect todo(20 + metrics.horizontalAdvance(QStringLiteral("$ grep -n ")),
                         20 + row * metrics.height(), metrics.horizontalAdvance(QStringLiteral("TODO")),
                         metrics.height());
        for (int y = todo.top(); y <= todo.bottom(); ++y) {
            for (int x = todo.left(); x <= todo.right(); ++x)
                selected.setPixel(x, y, selected.pixel(x, y) ^ 0xffffff);
        }
        QImage reversed = fixture.image;
        reversed.invertPixels();
        // Yellow on navy with a black block cursor on the "i" of "int main": three colours.
        const QImage coloured =
            yellowOnNavy(fixture.image, QRect(20, 20 + 2 * metrics.height(), metrics.horizontalAdvance(u'i'),
                                              metrics.height()));
        // Unfocused, xterm outlines the cursor's cell: here the "c" of "cat".
        QImage hollow = fixture.image;
        {
            QPainter painter(&hollow);
            painter.setPen(Qt::black);
            painter.drawRect(20 + metrics.horizontalAdvance(QStringLiteral("$ ")), 20,
                             metrics.horizontalAdvance(u'c') - 1, metrics.height() - 1);
        }
        expectRead(
            {fixture,
             {fixture.name + QStringLiteral(", a hollow cursor"), hollow, fixture.truth},
             {fixture.name + QStringLiteral(", TODO selected"), selected, fixture.truth},
             {fixture.name + QStringLiteral(", light on dark"), reversed, fixture.truth},
             {fixture.name + QStringLiteral(", yellow on navy, a block cursor"), coloured, fixture.truth}},
            0.005);
    }
}

// A block cursor in a colour of its own over a letter of a bitmap font (an editor's yellow on
// navy, the cursor black on the "i" of "int main"): its cell matches no glyph in the line's two
// colours and is read in its own, where the block is the ground. Unread, the "i" was lost ("nt
// main"), one character in the fixture, within a tolerance.
TEST(OcrPaddle, ALetterUnderABlockCursorIsReadInItsOwnColours)
{
    for (const CoreFont font : {CoreFont::fixed6x13, CoreFont::fixed9x15, CoreFont::fixed7x13bold}) {
        const Fixture fixture = xtermCode(font);
        QString name;
        const std::optional<QFont> face = coreFontOf(font, name);
        ASSERT_TRUE(!fixture.image.isNull() && face) << kCoreFontsMissing;
        const QFontMetrics metrics(*face);
        const QStringList truth = fixture.truth.split(u'\n');
        const int row = int(truth.indexOf(QStringLiteral("int main(int argc, char **argv) {")));
        ASSERT_GE(row, 0);
        // xtermCode's lines: a font height apart, 20 pixels in.
        const QRect cursor(20, 20 + row * metrics.height(), metrics.horizontalAdvance(u'i'),
                           metrics.height());
        const QImage coloured = yellowOnNavy(fixture.image, cursor);
        const QStringList lines = read(installedEngine(), coloured).split(u'\n');
        ASSERT_GT(lines.size(), row) << name.toStdString();
        EXPECT_EQ(lines[row].toStdString(), truth[row].toStdString()) << name.toStdString();
    }
}

// Chinese in an xterm in the X core font: two cells a character, drawn sharp from a Chinese font
// the core faces do not hold; the recognizer reads those cells, the glyphs the rest.
TEST(OcrPaddle, ChineseBetweenCoreFontGlyphsIsReadByTheRecognizer)
{
    QString name;
    const std::optional<QFont> face = coreFontOf(CoreFont::fixed6x13, name);
    if (!face)
        FAIL() << kCoreFontsMissing;
    QFont chinese(QStringLiteral("WenQuanYi Zen Hei"));
    chinese.setPixelSize(12);
    chinese.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
    const QStringList lines = {QStringLiteral("$ git commit -m \"完成 the build on arm64\""),
                               QStringLiteral("[main 4c2e1f0] 完成 the build on arm64")};
    const QFontMetrics metrics(*face);
    QImage image(420, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i) {
        // Each character in its cells, as a terminal places them: a Chinese one in two.
        int cell = 0;
        for (const QChar c : lines[i]) {
            const bool wide = c.unicode() >= 0x2e80;
            painter.setFont(wide ? chinese : *face);
            painter.drawText(20 + cell * metrics.horizontalAdvance(u'M'),
                             20 + i * metrics.height() + metrics.ascent(), QString(c));
            cell += wide ? 2 : 1;
        }
    }
    painter.end();
    expectRead({{QStringLiteral("xterm, Fixed 6x13 with Chinese"), image, lines.join(u'\n')}}, 0.005);
}

// A one-line notice as xmessage showed it: the pane's stippled scroll bar stands beside the first
// letter ("Harnings", "first,").
TEST(OcrPaddle, StippledScrollBarsAreNotReadAsText)
{
    const Fixture fixture = xmessageNotice();
    if (fixture.image.isNull())
        FAIL() << kCoreFontsMissing;
    const QStringList lines = read(installedEngine(), fixture.image).split(u'\n');
    ASSERT_FALSE(lines.isEmpty());
    const QString first = lines.front().simplified();
    EXPECT_TRUE(first.startsWith(QLatin1String("Warnings:")) && first.endsWith(QLatin1String("first.")))
        << first.toStdString();
    // In 6x13 and 9x15, whose lines are read by their glyphs, the cells of the scroll bar and of
    // the button's ends took the recognizer's letters beside them ("CCheck", "ookayy").
    std::vector<Fixture> glyphLines;
    for (const CoreFont font : {CoreFont::fixed6x13, CoreFont::fixed9x15})
        glyphLines.push_back(xmessageScrolled(font));
    expectRead(glyphLines, 0.005);
}

// A region drawn tight around text, its first and last lines at its edges or a pixel or two from
// them: the detector found no line along an edge, and the last line was lost or read in part.
TEST(OcrPaddle, RegionsDrawnTightAroundTextReadWhole)
{
    // The fixture cut to its ink and `margin` pixels around it.
    const auto tight = [](const Fixture& fixture, int margin) {
        QRect ink;
        for (int y = 0; y < fixture.image.height(); ++y) {
            for (int x = 0; x < fixture.image.width(); ++x) {
                if (qGray(fixture.image.pixel(x, y)) < 160)
                    ink |= QRect(x, y, 1, 1);
            }
        }
        return Fixture{QStringLiteral("%1, %2 px around").arg(fixture.name).arg(margin),
                       fixture.image.copy(ink.adjusted(-margin, -margin, margin, margin)), fixture.truth};
    };
    // A message in xmessage's default font, lines 14 pixels apart: the tail of the g above lies
    // in the blank cell between "before" and "you".
    QString faceName;
    const std::optional<QFont> font = coreFontOf(CoreFont::fixed7x13bold, faceName);
    if (!font)
        FAIL() << kCoreFontsMissing;
    const Fixture message = [&] {
        // The notice's lines without its pane and button.
        const QStringList lines = xmessageSaved().truth.split(u'\n').mid(0, 4);
        QImage image(QSize(700, 100), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(*font);
        painter.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(20, 20 + 14 * i, lines[i]);
        return Fixture{QStringLiteral("a message in %1").arg(faceName), image, lines.join(u'\n')};
    }();
    std::vector<Fixture> fixtures;
    for (const int margin : {0, 1, 2}) {
        fixtures.push_back(
            tight(paragraph(QStringLiteral("English"), englishLines().mid(0, 3), noto(), 14, 1.5), margin));
        fixtures.push_back(
            tight(paragraph(QStringLiteral("Chinese"), chineseLines().mid(0, 3), noto(), 14, 1.5), margin));
        fixtures.push_back(tight(message, margin));
    }
    expectRead(fixtures, 0.005);
}

// A window's title bar as openbox draws it: its buttons (minimize, maximize, close: grey frames
// around grey marks) were read as "回" or "口回α". A square character alone on its line, in the
// Chinese fonts, still reads.
TEST(OcrPaddle, WindowButtonsAreNotReadAsSquareCharacters)
{
    QImage bar(420, 22, QImage::Format_RGB32);
    QPainter p(&bar);
    QLinearGradient shade(0, 0, 0, 22);
    shade.setColorAt(0, QColor(0xea, 0xe9, 0xe8));
    shade.setColorAt(1, QColor(0xd2, 0xd0, 0xce));
    p.fillRect(bar.rect(), shade);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(12);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x58, 0x5a, 0x5d));
    p.drawText(QRect(0, 0, 340, 22), Qt::AlignCenter, QStringLiteral("xmessage"));
    const QColor frame(0x92, 0x8f, 0x8b), mark(0x6d, 0x6c, 0x6c);
    for (int i = 0; i < 3; ++i) {
        const QRect button(346 + i * 24, 2, 18, 18);
        p.fillRect(button, frame);
        p.fillRect(button.adjusted(2, 2, -2, -2), QColor(0xf4, 0xf4, 0xf4));
        const QRect inside = button.adjusted(5, 5, -5, -5);
        if (i == 0)
            p.fillRect(inside.left(), inside.bottom() - 1, inside.width(), 2, mark);
        else if (i == 1) {
            p.fillRect(inside, mark);
            p.fillRect(inside.adjusted(1, 3, -1, -1), QColor(0xf4, 0xf4, 0xf4));
        } else {
            p.setPen(QPen(mark, 2));
            p.drawLine(inside.topLeft(), inside.bottomRight());
            p.drawLine(inside.topRight(), inside.bottomLeft());
        }
    }
    p.end();
    std::vector<Fixture> fixtures = {
        {QStringLiteral("openbox's title bar"), bar, QStringLiteral("xmessage")}};
    for (const QString& family : {QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")}) {
        for (const int px : {14, 20}) {
            QFont font(family);
            font.setPixelSize(px);
            QImage image(200, 6 * px, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(40, 2 * px, QStringLiteral("回"));
            painter.drawText(40, 4 * px, QStringLiteral("田"));
            painter.end();
            fixtures.push_back({QStringLiteral("回 and 田 alone in %1 %2 px").arg(family).arg(px), image,
                                QStringLiteral("回\n田")});
        }
    }
    expectRead(fixtures, 0.005);
}

namespace {

// A screen of real programs from bench/ocr_realscreens, by name, and its true text: a null
// picture when it cannot be read.
struct RealScreen {
    QImage image;
    QString truth;
};

RealScreen realScreen(const QString& name)
{
    const QString path = QStringLiteral(KELVARO_REALSCREENS "/") + name;
    QFile truth(path + QStringLiteral(".txt"));
    if (!truth.open(QIODevice::ReadOnly))
        return {};
    return {QImage(path + QStringLiteral(".png")), QString::fromUtf8(truth.readAll())};
}

} // namespace

// A real Tk grid of figures at 9, 10 and 11 pt (bench/ocr_realscreens): every figure is read as
// drawn. A zero no taller than the small letters was once taken for an o ("1o,8o5").
TEST(OcrPaddle, TheFiguresOfARealGridAreReadExactly)
{
    const QRegularExpression figure(QStringLiteral("\\d[\\d,.]*"));
    const auto figures = [&](const QString& text) {
        QStringList found;
        for (auto it = figure.globalMatch(text); it.hasNext();)
            found << it.next().captured();
        return found;
    };
    for (const char* size : {"09", "10", "11"}) {
        const QString name = QStringLiteral("tk-grid-%1pt").arg(QLatin1String(size));
        const RealScreen screen = realScreen(name);
        ASSERT_FALSE(screen.image.isNull()) << name.toStdString();
        const QStringList expected = figures(screen.truth);
        ASSERT_GT(expected.size(), 30);
        EXPECT_EQ(figures(read(installedEngine(), screen.image)).join(u' ').toStdString(),
                  expected.join(u' ').toStdString())
            << name.toStdString();
    }
}

// A real ttk.Treeview at 9, 10 and 11 pt (bench/ocr_realscreens) is read row by row, though its
// long names and sizes leave no blank between the columns; a name's underscore, under the
// baseline, is no space ("invoice _0417.xlsx"); a heading's letters keep their case.
TEST(OcrPaddle, TheRowsOfARealTreeviewAreReadRowByRow)
{
    for (const char* size : {"09", "10", "11"}) {
        const QString name = QStringLiteral("tk-tree-%1pt").arg(QLatin1String(size));
        const RealScreen screen = realScreen(name);
        ASSERT_FALSE(screen.image.isNull()) << name.toStdString();
        const QStringList rows = screen.truth.trimmed().split(u'\n');
        const QStringList lines = read(installedEngine(), screen.image).split(u'\n');
        ASSERT_EQ(lines.size(), rows.size()) << name.toStdString() << "\n" << lines.join(u'\n').toStdString();
        // A heading's capital S is as tall as the N beside it ("size").
        EXPECT_TRUE(lines[0].startsWith(QLatin1String("Name\tSize\t"))) << name.toStdString() << ": "
                                                                         << lines[0].toStdString();
        // Each line starts with its row's name and holds its date.
        for (int i = 1; i < rows.size(); ++i) {
            const QStringList words = rows[i].split(u' ');
            EXPECT_TRUE(lines[i].startsWith(words.front()) && lines[i].contains(words[words.size() - 3]))
                << name.toStdString() << ": " << lines[i].toStdString();
        }
        for (const QString& file : {QStringLiteral("invoice_0417.xlsx\t"), QStringLiteral("budget_v3.ods\t")})
            EXPECT_TRUE(lines.join(u'\n').contains(file)) << name.toStdString() << ": " << file.toStdString();
    }
}

// gcc's messages in a real xterm in its default bitmap font (bench/ocr_realscreens): the file
// name's full stop is no comma ("broken,c"), and the prompt's colon no letter ("workstationt").
// Its bold is drawn in the face's bold weight, 6x13B, and a line holds both weights: the prompt
// and gcc's coloured words were read by the recognizer ("kel@uork$tation:*/k0lvaro-dewo$",
// "[-humusedvariable]").
TEST(OcrPaddle, CompilerMessagesInARealBitmapXtermKeepTheirMarks)
{
    const QImage screen(QStringLiteral(KELVARO_REALSCREENS "/xterm-build-fixed-light.png"));
    ASSERT_FALSE(screen.isNull());
    const QString text = read(installedEngine(), screen);
    for (const char* expected :
         {"broken.c:6:19: error:", "broken.c:7:1:", "orkstation:",
          "kel@workstation:~/kelvaro-demo$ gcc -Wall -c broken.c", "[-Wunused-variable]", "[-Wreturn-type]"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
}

// Real xterms in the default bitmap font (bench/ocr_realscreens) are read row by row. The
// detector cuts a row where colours change or blanks lie, and its pieces of a cell or three, read
// in other faces or by the recognizer, came out on lines of their own ("D", "1") and the row without
// them ("4096 1 13:47 .git"); gcc's bar beside its caret, under the bar of the line above, was
// lost. Every line reads as it stands, gcc's quotes too (‘factr’, beyond Latin-1: the glyphs of the
// face's Unicode file), and no piece stands on a line of its own; also with another window's text
// on the same rows, a wide blank away, which is no part of the terminal's rows.
TEST(OcrPaddle, RowsOfARealBitmapXtermAreReadWhole)
{
    const struct {
        const char* name;
        const char* beside; // a window shown to the right, or none
    } cases[] = {
        {"xterm-files-fixed-dark", nullptr},
        {"xterm-files-fixed-light", nullptr},
        {"xterm-build-fixed-dark", nullptr},
        {"xterm-build-fixed-light", nullptr},
        {"xterm-files-fixed-dark", "xterm-files-dejavu12-light"},
    };
    for (const auto& c : cases) {
        const RealScreen real = realScreen(QLatin1String(c.name));
        QImage screen = real.image;
        ASSERT_FALSE(screen.isNull()) << c.name;
        const QString& expectedText = real.truth;
        if (c.beside) {
            // The terminal's longest rows end some 50 cells in, its window 80 cells wide: the other
            // window's text starts 50 cells past them. The screen stays as small as the
            // detector's picture, so that it cuts the rows as it does alone.
            const QImage other = realScreen(QLatin1String(c.beside)).image.copy(0, 0, 340, screen.height());
            ASSERT_FALSE(other.isNull()) << c.beside;
            QImage both(screen.width() + 120 + other.width(), screen.height(), QImage::Format_RGB32);
            both.fill(Qt::gray);
            QPainter painter(&both);
            painter.drawImage(0, 0, screen);
            painter.drawImage(screen.width() + 120, 0, other);
            painter.end();
            screen = both;
        }
        const QString text = read(installedEngine(), screen);
        if (!c.beside) {
            EXPECT_LE(characterErrorRate(text, expectedText), 0.01) << c.name << ", read as:\n"
                                                                    << text.toStdString();
        }
        QStringList lines = text.split(u'\n');
        for (QString& line : lines)
            line = line.simplified();
        for (const QString& line : expectedText.split(u'\n')) {
            const QString expected = line.simplified();
            if (!expected.isEmpty()) {
                EXPECT_TRUE(lines.contains(expected)) << c.name << ": " << expected.toStdString() << "\n"
                                                      << lines.join(u'\n').toStdString();
            }
        }
    }
}

// Real xterms in outline faces (bench/ocr_realscreens): coloured `ls`, `git log` with yellow
// hashes on white, grep's matches inside words and gcc's carets read line for line; Noto Sans
// Mono, whose glyphs xterm centres in cells two pixels wider; subpixel smoothing. The recognizer read "$" for
// s, "0ct", "c d4eodf" and letters spaced apart in a colour of their own; the detector's pieces of a row came
// out on lines of their own, twice or not at all; a lone caret was lost, and the rows below the last
// the detector found on a dark ground; a bold A was left unread for an accented A whose accent lies
// above its cell.
TEST(OcrPaddle, RealTerminalsInOutlineFacesReadByTheirCells)
{
    const QRegularExpression hash(QStringLiteral("\\b[0-9a-f]{7}\\b"));
    for (const char* name :
         {"xterm-files-dejavu12-light", "xterm-files-liberation11-light", "xterm-build-dejavu10-dark",
          "xterm-ls-dejavu11-dark", "xterm-files-notomono10-light", "xterm-build-notomono10-dark",
          "xterm-files-dejavu11-light"}) {
        const RealScreen screen = realScreen(QLatin1String(name));
        ASSERT_FALSE(screen.image.isNull()) << name;
        const QString& expected = screen.truth;
        const QString text = read(installedEngine(), screen.image);
        EXPECT_LE(characterErrorRate(text, expected), 0.01) << name << ", read as:\n" << text.toStdString();
        for (auto it = hash.globalMatch(expected); it.hasNext();) {
            const QString h = it.next().captured();
            EXPECT_TRUE(text.contains(h)) << name << ": " << h.toStdString();
        }
        // gcc's carets, a lone one too: its row lies between bold rows whose glyphs fill their
        // cells, found once those are read by the face met on the screen.
        const QStringList lines = text.split(u'\n');
        for (const QString& line : expected.split(u'\n')) {
            if (line.simplified().startsWith(QLatin1String("| ^"))) {
                EXPECT_TRUE(lines.contains(line.simplified())) << name << ": " << line.toStdString();
            }
        }
    }
}

// A real xterm in its bitmap font draws bold by drawing a glyph again a pixel to the right: the
// names of `ls -la`'s folders, `git log`'s yellow hashes and the decorations beside them are read
// by their glyphs too ("cd4eOdf", "vo.2", the folders "." and ".." lost).
TEST(OcrPaddle, BoldTextOfARealBitmapXtermIsReadByItsGlyphs)
{
    const QImage screen(QStringLiteral(KELVARO_REALSCREENS "/xterm-files-fixed-dark.png"));
    ASSERT_FALSE(screen.isNull());
    const QStringList lines = read(installedEngine(), screen).split(u'\n');
    for (const char* expected :
         {"drwxr-xr-x 4 root root 4096 Dec 1 13:47 .", "drwxr-xr-x 3 root root 4096 Sep 30 17:02 ..",
          "cd4e0df (HEAD -> main) Scale thumbnails with a factor"})
        EXPECT_TRUE(lines.contains(QLatin1String(expected))) << expected << "\n"
                                                             << lines.join(u'\n').toStdString();
}
