/*
 * Paints synthetic screenshots with Qt and returns each one with the text painted into it, so that
 * a recognizer's output can be scored against a known answer. Window, table and paragraph scenes
 * are lists of positioned labels that pass through one renderer, while terminal and bitmap-font
 * scenes paint their lines directly. In both cases the truth is built from the strings that are
 * drawn, so picture and answer stay in step. Scenes in a bitmap font come back with a null image
 * and empty truth when the font can't be loaded, and loaded font families are remembered for the
 * whole process. Scoring evens out whitespace in both texts, then divides their edit distance by
 * the length of the truth.
 */
#include "ocrfixtures.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <map>
#include <optional>

namespace kelvaro::ocrfixtures {

namespace {

// One piece of text, placed by its top left corner; drawLabel adds the font's ascent to reach the
// baseline. The order of labels in a list matters beyond painting, because render joins their
// texts in that order to form the truth.
struct Label {
    int x, y, pixelSize;
    QString text;
};

const QColor kLightGround = Qt::white, kLightInk = QColor(0x20, 0x20, 0x20);
const QColor kDarkGround = QColor(0x1e, 0x1e, 0x1e), kDarkInk = QColor(0xe8, 0xe8, 0xe8);
// A Linux window's chrome: a grey menu bar and sidebar beside the white pane.
const QColor kChrome = QColor(0xee, 0xee, 0xec), kDarkChrome = QColor(0x30, 0x30, 0x30);

// Sizes are set in pixels rather than points, so a fixture doesn't change with the screen's
// resolution.
QFont fontOf(const QString& family, int pixelSize)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

// Decides by single UTF-16 unit which of a typeface's two families draws a character. ASCII
// digits, spaces and punctuation count as not Chinese even between Chinese words, so "文件  编辑"
// makes three runs.
bool isChinese(QChar c)
{
    // Punctuation shared by several scripts isn't in the Han script, so it needs the two ranges:
    // the first holds marks such as 、 and 。, the second full-width forms such as ： and （. Without
    // them "记录人：赵敏" would break at the colon and draw it in the Latin font.
    return c.script() == QChar::Script_Han || (c.unicode() >= 0x3000 && c.unicode() < 0x3040) ||
           (c.unicode() >= 0xff00 && c.unicode() < 0xfff0);
}

// Calls `run` with each stretch of `text` that is all Chinese or all not, in order.
template <typename Run> void forEachScriptRun(const QString& text, const Run& run)
{
    qsizetype start = 0;
    while (start < text.size()) {
        const bool chinese = isChinese(text[start]);
        qsizetype end = start;
        // The first test compares text[start] with itself, so `end` moves on by at least one and
        // the outer loop can't stall. Empty text makes no call at all.
        while (end < text.size() && isChinese(text[end]) == chinese)
            ++end;
        run(text.mid(start, end - start), chinese);
        start = end;
    }
}

// Draws `text` with its baseline at `y`: in the first family, or, with two, Chinese runs in
// the second and the rest in the first, as a desktop's font fallback does. (Qt would take the
// second family only for characters the system's own fallback does not cover.)
void drawLabel(QPainter& p, const Typeface& typeface, int pixelSize, int x, int top, const QString& text)
{
    const QFont first = fontOf(typeface.families.front(), pixelSize);
    const QFont second = fontOf(typeface.families.back(), pixelSize);
    // Both fonts share one baseline, set by the taller ascent, so mixed runs line up and neither
    // font's ascent reaches above `top`. With a single family, front() and back() are the same and
    // the maximum changes nothing.
    const int ascent = std::max(QFontMetrics(first).ascent(), QFontMetrics(second).ascent());
    if (typeface.families.size() == 1) {
        p.setFont(first);
        p.drawText(x, top + ascent, text);
        return;
    }
    forEachScriptRun(text, [&](const QString& run, bool chinese) {
        const QFont& font = chinese ? second : first;
        p.setFont(font);
        p.drawText(x, top + ascent, run);
        // `x` is drawLabel's own copy of the parameter, captured by reference, so each run starts
        // where the previous one ended.
        x += QFontMetrics(font).horizontalAdvance(run);
    });
}

// The width drawLabel gives `text`.
int labelWidth(const Typeface& typeface, int pixelSize, const QString& text)
{
    int width = 0;
    // Picks the family for each run by the same rule as drawLabel. The table needs this sum to
    // place figures by their right edge, so a change to how drawLabel chooses fonts has to be made
    // here too.
    forEachScriptRun(text, [&](const QString& run, bool chinese) {
        const QString& family = chinese ? typeface.families.back() : typeface.families.front();
        width += QFontMetrics(fontOf(family, pixelSize)).horizontalAdvance(run);
    });
    return width;
}

QString themeName(Theme theme)
{
    switch (theme) {
    case Theme::light:
        return QStringLiteral("light");
    case Theme::dark:
        return QStringLiteral("dark");
    case Theme::darkSidebar:
        return QStringLiteral("dark sidebar");
    }
    // Reached when the value matches none of the cases; the empty name keeps the function defined
    // without a default label that would hide a newly added theme from compiler warnings.
    return {};
}

// `panels` are filled before the labels are drawn, each in its ground colour; the `sidebar`
// is dark in a window with a dark sidebar, and so are the labels that start on it.
Fixture render(const QString& name, QSize size, const Typeface& typeface, const std::vector<Label>& labels,
               Theme theme, QRect sidebar, const std::vector<std::pair<QRect, QColor>>& panels = {})
{
    Fixture f{name, QImage(size, QImage::Format_ARGB32_Premultiplied), {}};
    f.image.fill(theme == Theme::dark ? kDarkGround : kLightGround);
    QPainter p(&f.image);
    for (const auto& [rect, colour] : panels)
        p.fillRect(rect, colour);
    // Has to follow the panels: linuxWindow also passes its sidebar as a light grey panel, and the
    // dark fill must cover it. Labels come last so that nothing paints over them.
    if (theme == Theme::darkSidebar)
        p.fillRect(sidebar, kDarkGround);
    QStringList lines;
    for (const Label& l : labels) {
        // The label's top left corner alone decides the ink. In notoWindow the sidebar is 240
        // pixels wide, so a label at x 24 gets light ink and one at x 280 dark ink. In linuxWindow
        // the menu label at y 6 lies above the sidebar's top and keeps dark ink on the grey bar.
        const bool darkGround =
            theme == Theme::dark || (theme == Theme::darkSidebar && sidebar.contains(l.x, l.y));
        p.setPen(darkGround ? kDarkInk : kLightInk);
        drawLabel(p, typeface, l.pixelSize, l.x, l.y, l.text);
        lines << l.text;
    }
    f.truth = lines.join(u'\n');
    return f;
}

} // namespace

// With one family, drawLabel draws the whole text in a single call instead of splitting it into
// runs.
Typeface noto()
{
    return {QStringLiteral("Noto Sans CJK"), {QStringLiteral("Noto Sans CJK SC")}};
}

// The order of the families carries meaning: the first draws Latin letters, digits and spaces, the
// last draws the Chinese runs.
Typeface dejaVuZenHei()
{
    return {QStringLiteral("DejaVu Sans + WenQuanYi Zen Hei"),
            {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Zen Hei")}};
}

Typeface dejaVuMicroHei()
{
    return {QStringLiteral("DejaVu Sans + WenQuanYi Micro Hei"),
            {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")}};
}

std::vector<Typeface> linuxTypefaces()
{
    return {dejaVuZenHei(), dejaVuMicroHei()};
}

Fixture notoWindow(Theme theme)
{
    // Listed in the order a reader is expected to take: menu, sidebar from top to bottom, then the
    // pane and its buttons. Moving an entry changes the truth even though the picture stays the
    // same.
    const std::vector<Label> labels = {
        {24, 16, 15, QStringLiteral("文件  编辑  视图  窗口  帮助")},
        {24, 70, 14, QStringLiteral("最近使用")},
        {24, 102, 14, QStringLiteral("下载")},
        {24, 134, 14, QStringLiteral("文稿")},
        {24, 166, 14, QStringLiteral("桌面")},
        {24, 198, 14, QStringLiteral("设置")},
        {280, 70, 20, QStringLiteral("Release notes for version 2.4")},
        {280, 120, 15, QStringLiteral("The export dialog now remembers the last folder you used.")},
        {280, 150, 15, QStringLiteral("Fixed a crash when the network connection was lost during sync.")},
        {280, 180, 15, QStringLiteral("Search results are sorted by date, newest first.")},
        {280, 240, 16, QStringLiteral("系统会自动保存您的更改，无需手动操作。")},
        {280, 272, 16, QStringLiteral("点击右上角的按钮即可分享当前文件。")},
        {280, 304, 16, QStringLiteral("如果遇到问题，请联系技术支持团队。")},
        {280, 368, 14, QStringLiteral("Status: 已连接 to server 192.168.1.20")},
        {280, 400, 14, QStringLiteral("Last updated 2024-05-18 14:32")},
        {280, 460, 18, QStringLiteral("保存修改后重新启动应用程序")},
        {280, 520, 14, QStringLiteral("Press Ctrl+S to save, Ctrl+Z to undo.")},
        {1040, 660, 14, QStringLiteral("取消")},
        {1140, 660, 14, QStringLiteral("确定")},
    };
    return render(QStringLiteral("Noto window, ") + themeName(theme), {1280, 720}, noto(), labels, theme,
                  QRect(0, 0, 240, 720));
}

Fixture linuxWindow(const Typeface& typeface, int pixelSize, Theme theme)
{
    const int p = pixelSize;
    // The distance between row tops. At 13 pixels it is 30, so the twelfth note starts at 60 + 11
    // * 30 = 390. At 24 pixels it is 52 and that note starts at 632, level with the buttons at
    // 640, so larger sizes or more notes need a new layout.
    const int row = p * 2 + 4;
    std::vector<Label> labels = {{12, 6, p, QStringLiteral("文件  编辑  查看  转到  书签  帮助")}};
    const QStringList places = {QStringLiteral("主目录"), QStringLiteral("桌面"),   QStringLiteral("文档"),
                                QStringLiteral("下载"),   QStringLiteral("音乐"),   QStringLiteral("图片"),
                                QStringLiteral("视频"),   QStringLiteral("回收站"), QStringLiteral("网络"),
                                QStringLiteral("Home"),   QStringLiteral("Trash")};
    // Places and notes share the same row tops, yet all places are added before the first note:
    // the truth expects the sidebar to be read as a block, not row by row across the window.
    for (int i = 0; i < places.size(); ++i)
        labels.push_back({24, 60 + i * row, p, places[i]});
    const QStringList notes = {
        QStringLiteral("会议纪要 2024-06-12"),
        QStringLiteral("参会人员：张伟、李娜、王芳、刘洋、陈静、杨磊"),
        QStringLiteral("记录人：赵敏，主持人：周杰"),
        QStringLiteral("Attendees: Wang Wei, Li Na, Zhang Min, Liu Yang"),
        QStringLiteral("下一次会议定于周五下午三点，在三楼会议室举行。"),
        QStringLiteral("The build server will be offline on Saturday for maintenance."),
        QStringLiteral("负责人：黄磊、吴静、徐明、孙丽、马超、朱婷"),
        QStringLiteral("文件大小：2.4 MB，修改时间：2024-06-12 09:41"),
        QStringLiteral("Open the file you want to share with your team."),
        QStringLiteral("请确认以上信息无误后点击保存。"),
        QStringLiteral("抄送：郭涛、何琳、高峰、林晓、罗军"),
        QStringLiteral("Press Ctrl+S to save, Ctrl+Z to undo."),
    };
    for (int i = 0; i < notes.size(); ++i)
        labels.push_back({260, 60 + i * row, p, notes[i]});
    // The pane's buttons are read before the status bar below them.
    labels.push_back({1000, 640, p, QStringLiteral("取消")});
    labels.push_back({1120, 640, p, QStringLiteral("确定")});
    // The status bar begins at 720 - p - 20, which leaves this label 8 pixels below the bar's top
    // edge at every size.
    labels.push_back({12, 720 - p - 12, p, QStringLiteral("就绪")});
    // The menu bar, sidebar and status bar are grey in a light window, darker grey in a dark one.
    const QColor chrome = theme == Theme::dark ? kDarkChrome : kChrome;
    // Fills exactly the height between the menu bar and the status bar. At 13 pixels it starts at
    // 29 and is 720 - 29 - 33 = 658 high, ending at 687 where the status bar begins. The bars'
    // heights are repeated in the panels below and must change together with this.
    const QRect sidebar(0, p + 16, 220, 720 - (p + 16) - (p + 20));
    const std::vector<std::pair<QRect, QColor>> panels = {{QRect(0, 0, 1280, p + 16), chrome},
                                                          {sidebar, chrome},
                                                          {QRect(0, 720 - p - 20, 1280, p + 20), chrome}};
    return render(QStringLiteral("%1 window, %2 px, %3").arg(typeface.name).arg(p).arg(themeName(theme)),
                  {1280, 720}, typeface, labels, theme, sidebar, panels);
}

Fixture table(const Typeface& typeface, int pixelSize)
{
    const QStringList rows = {
        QStringLiteral("日期\t品名\t数量\t单价\t金额"),
        QStringLiteral("2024-03-01\t办公椅\t12\t1,280.00\t15,360.00"),
        QStringLiteral("2024-03-04\t显示器\t5\t2,199.00\t10,995.00"),
        QStringLiteral("2024-03-07\t打印纸\t40\t25.50\t1,020.00"),
        QStringLiteral("2024-03-11\t笔记本电脑\t3\t6,499.00\t19,497.00"),
        QStringLiteral("2024-03-15\t文件柜\t2\t860.00\t1,720.00"),
        QStringLiteral("2024-03-18\t白板\t6\t315.00\t1,890.00"),
        QStringLiteral("2024-03-22\t投影仪\t1\t3,600.00\t3,600.00"),
        QStringLiteral("2024-03-26\t咖啡机\t1\t1,150.00\t1,150.00"),
    };
    // Where each column starts (dates and names, left aligned) or ends (figures, right aligned),
    // as a spreadsheet's cells 120 to 200 pixels apart, and the grid lines between them.
    const int p = pixelSize, pitch = p * 2 + 4;
    // The first two columns index `lefts` and the next three index `rights` with c - 2, so a row
    // may have at most five cells; a sixth would read past the end of the array.
    const int lefts[] = {20, 180}, rights[] = {420, 580, 760};
    const int grid[] = {165, 340, 460, 610};
    const QColor line(0xd8, 0xd8, 0xd8);
    std::vector<std::pair<QRect, QColor>> panels;
    for (int x : grid)
        panels.push_back({QRect(x, 12, 1, int(rows.size()) * pitch), line});
    std::vector<Label> labels;
    for (int r = 0; r < rows.size(); ++r) {
        const int top = 20 + r * pitch;
        // The rule lies above its row's text by half the font size and two pixels more. At 13
        // pixels the first row's top is 20 and its rule is at 20 - 6 - 2 = 12, where the vertical
        // lines start.
        panels.push_back({QRect(0, top - p / 2 - 2, 780, 1), line});
        const QStringList cells = rows[r].split(u'\t');
        for (int c = 0; c < cells.size(); ++c) {
            // A figure starts at its column's right edge less its own width, so "12" and "40" in
            // the quantity column both end at x 420, whatever their widths.
            const int x = c < 2 ? lefts[c] : rights[c - 2] - labelWidth(typeface, p, cells[c]);
            labels.push_back({x, top, p, cells[c]});
        }
    }
    Fixture f = render(QStringLiteral("Table, %1, %2 px").arg(typeface.name).arg(p),
                       {780, 40 + int(rows.size()) * pitch}, typeface, labels, Theme::light, QRect(), panels);
    // render has put each cell on a line of its own. The truth is replaced by whole rows, so a
    // table has to be read across; normalized later turns the tabs into spaces, so the error rate
    // doesn't tell the two apart.
    f.truth = rows.join(u'\n');
    return f;
}

Fixture terminal(const QString& family, int pixelSize, Theme theme)
{
    // Ends in a space that belongs to the coloured part, so the command after it starts at the
    // right column once the prompt's advance has been added.
    const QString prompt = QStringLiteral("dev@host:~/src/app$ ");
    const QStringList lines = {
        prompt + QStringLiteral("git log --oneline -3"),
        QStringLiteral("a3f09c2 Fix the export dialog's default folder"),
        QStringLiteral("0b7d1e4 Add a retry button to failed uploads"),
        QStringLiteral("e90f3a0 Read tables row by row"),
        prompt + QStringLiteral("ls -l /var/log/nginx 2>&1 | head -n 5"),
        QStringLiteral("total 1024"),
        QStringLiteral("-rw-r----- 1 www-data adm 40960 Jun 12 09:41 access.log"),
        prompt + QStringLiteral("grep -c O0O0 build/output.txt > /tmp/count.txt"),
        prompt + QStringLiteral("make -j8 --keep-going 2>&1 | tee build.log"),
        QStringLiteral("[100%] Built target app (0 errors, 10 warnings)"),
    };
    // A terminal has no sidebar, so the dark sidebar theme is drawn like the dark one, though the
    // fixture's name still tells them apart.
    const bool dark = theme != Theme::light;
    // The width is fixed while the height grows with the lines. The longest line has 66 characters
    // and starts at x 12, so a monospaced font may advance 11 pixels per character (12 + 726 =
    // 738) before text is cut off at the right edge.
    QImage image(760, 40 + int(lines.size()) * (pixelSize * 2), QImage::Format_ARGB32_Premultiplied);
    image.fill(dark ? QColor(0x1c, 0x1c, 0x1c) : QColor(0xfd, 0xfd, 0xfd));
    QPainter painter(&image);
    const QFont font = fontOf(family, pixelSize);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    for (int i = 0; i < lines.size(); ++i) {
        const int baseline = 20 + i * pixelSize * 2 + metrics.ascent();
        QString rest = lines[i];
        int x = 12;
        if (rest.startsWith(prompt)) {
            // The prompt in the shell's colours, bold green or blue.
            painter.setPen(dark ? QColor(0x8a, 0xe2, 0x34) : QColor(0x20, 0x4a, 0x87));
            painter.drawText(x, baseline, prompt);
            x += metrics.horizontalAdvance(prompt);
            rest = rest.mid(prompt.size());
        }
        painter.setPen(dark ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x30, 0x30, 0x30));
        painter.drawText(x, baseline, rest);
    }
    return {QStringLiteral("Terminal, %1, %2 px, %3").arg(family).arg(pixelSize).arg(themeName(theme)), image,
            lines.join(u'\n')};
}

// Loads one of the X11 bitmap fonts from its file. `name` is set before anything can fail, so a
// caller can still name the fixture when the result is empty.
std::optional<QFont> coreFontOf(CoreFont font, QString& name)
{
    // 6x13, 9x15 and 7x13 bold are all "Fixed": once more than one is loaded, only the style
    // tells them apart (without it, 6x13 was drawn in 9x15).
    struct Face {
        const char* name;
        QString file;
        int pixelSize;
        const char* style;
        bool bold = false;
    };
    static const Face faces[] = {
        {"Fixed 6x13", QStringLiteral("/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz"), 13,
         "SemiCondensed"},
        {"Fixed 9x15", QStringLiteral("/usr/share/fonts/X11/misc/9x15-ISO8859-1.pcf.gz"), 15, "Regular"},
        {"Helvetica 12", QStringLiteral("/usr/share/fonts/X11/75dpi/helvR12-ISO8859-1.pcf.gz"), 12,
         "Regular"},
        {"Fixed 7x13 bold", QStringLiteral("/usr/share/fonts/X11/misc/7x13B-ISO8859-1.pcf.gz"), 13, "Bold",
         true},
    };
    // The enumerator's value is the index, so the table must keep the order of CoreFont and have
    // an entry for each of its values.
    const Face& face = faces[int(font)];
    name = QLatin1String(face.name);
    // Fontconfig's usual setup hides bitmap fonts from the system's list; Qt's FreeType reads
    // the file itself.
    static std::map<int, QString> families;
    // Each file is tried once per process. A failure is stored too, as an empty family, so a font
    // installed while the process runs isn't picked up.
    if (!families.count(int(font))) {
        // A missing file and a font Qt refuses both end as -1, and value(0) gives an empty string
        // if no family is listed, so the single isEmpty() test below covers every way of failing.
        const int id = QFile::exists(face.file) ? QFontDatabase::addApplicationFont(face.file) : -1;
        families[int(font)] = id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }
    const QString family = families[int(font)];
    if (family.isEmpty())
        return std::nullopt;
    QFont text(family);
    text.setPixelSize(face.pixelSize);
    text.setStyleName(QLatin1String(face.style));
    text.setBold(face.bold);
    // Without antialiasing the glyphs keep their hard black and white pixels. Without merging, Qt
    // doesn't fetch a character the font lacks from some other font, which would mix typefaces in
    // the picture.
    text.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
    return text;
}

namespace {

// A message as xmessage shows it: `lines` in a pane, then the buttons; with `scrollBar` the pane
// keeps a scroll bar at its left, a stippled thumb inside a border, the text three pixels on (as
// xmessage showed a one-line notice in its default font).
Fixture xmessageOf(CoreFont font, const QStringList& lines, const QStringList& buttons, bool scrollBar,
                   bool oval)
{
    QString faceName;
    const std::optional<QFont> found = coreFontOf(font, faceName);
    // Has to come after coreFontOf, which fills faceName. A null image with this name tells the
    // caller that the font isn't there.
    const QString name = QStringLiteral("xmessage, %1").arg(faceName);
    if (!found)
        return {name, QImage(), QString()};
    const QFont& text = *found;
    const QFontMetrics metrics(text);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));

    // Athena's look: a pane with a thin black border, buttons with rounded black borders. With
    // `oval` it is drawn as xmessage draws it: all white, the lines a pixel apart, close to the
    // pane's top and bottom, the buttons ovals (shapeStyle oval) close around their labels, six
    // pixels under the pane.
    const int pad = oval ? 3 : 6, lineHeight = metrics.height() + (oval ? 1 : 0);
    // With a scroll bar the text starts at 15 + 3 = 18 pixels from the pane's left, three past the
    // bar's border; without one it starts after the plain padding.
    const int scrollBarWidth = scrollBar ? 15 : 0, textLeft = scrollBar ? scrollBarWidth + 3 : pad;
    const QRect pane(10, 10, width + textLeft + (oval ? 10 : pad), int(lines.size()) * lineHeight + 2 * pad);
    const int buttonTop = pane.bottom() + (oval ? 6 : 12), buttonHeight = metrics.height() + (oval ? 6 : 8);
    // right() is the last column inside the pane, so 11 is one to turn it into a width and 10 for
    // the margin. The pane alone sets the image's width: a row of buttons wider than the pane
    // would be cut off.
    QImage image(pane.right() + 11, buttonTop + buttonHeight + 10, QImage::Format_RGB32);
    image.fill(oval ? QColor(Qt::white) : QColor(0xd9, 0xd9, 0xd9));
    QPainter p(&image);
    p.setFont(text);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // A one pixel pen draws the far edges one pixel beyond the rectangle's size. Taking one off
    // each side puts the border on pane.right() and pane.bottom(), which the other positions are
    // measured from.
    p.drawRect(pane.adjusted(0, 0, -1, -1));
    if (scrollBar) {
        for (int y = pane.top() + 2; y <= pane.bottom() - 2; ++y) {
            for (int x = pane.left() + 2; x <= pane.left() + scrollBarWidth - 2; ++x) {
                // Offsets from the pane's corner with an odd sum get a point, which makes a
                // checkerboard: at offset (2, 2) nothing is drawn, at (3, 2) a point is. The thumb
                // spans offsets 2 to 13, leaving a blank column before the border at 15.
                if ((x - pane.left() + y - pane.top()) % 2 == 1)
                    p.drawPoint(x, y);
            }
        }
        p.drawLine(pane.left() + scrollBarWidth, pane.top(), pane.left() + scrollBarWidth, pane.bottom());
    }
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(pane.left() + textLeft, pane.top() + pad + i * lineHeight + metrics.ascent(), lines[i]);
    const int inside = oval ? 5 : 6;
    int x = pane.left();
    for (const QString& label : buttons) {
        const int w = metrics.horizontalAdvance(label) + 2 * inside;
        // A radius of half the height turns each end into a half circle; 4 merely rounds the
        // corners.
        const double radius = oval ? buttonHeight / 2.0 : 4;
        p.drawRoundedRect(QRect(x, buttonTop, w, buttonHeight), radius, radius);
        p.drawText(x + inside, buttonTop + (buttonHeight - metrics.height()) / 2 + metrics.ascent(), label);
        x += w + (oval ? 4 : 8);
    }
    // Painting ends before the image is copied into the result, since QImage makes a full copy of
    // its pixels while a painter is active on it.
    p.end();
    // The buttons stand side by side, so the truth has them as one last line with single spaces
    // between the labels.
    return {name, image, lines.join(u'\n') + u'\n' + buttons.join(u' ')};
}

} // namespace

Fixture xmessage(CoreFont font)
{
    // The bold face is drawn in the closer style with ovals and a scroll bar, the other faces in
    // the grey style without one.
    return xmessageOf(
        font,
        {
            QStringLiteral("Warnings: 3 files could not be saved (the disk is full)."),
            QStringLiteral("Check /var/log/Xorg.0.log for details, then try again."),
            QStringLiteral("Press okay to continue, or cancel to quit the session."),
            QStringLiteral("Saved at 10:42 on 17 Dec 2026; 12 windows were open."),
        },
        {QStringLiteral("okay"), QStringLiteral("cancel"), QStringLiteral("retry"), QStringLiteral("help")},
        font == CoreFont::fixed7x13bold, font == CoreFont::fixed7x13bold);
}

Fixture xmessageNotice()
{
    // The two literals join into one line of text, and the pane widens to hold it, so this image
    // is very wide and low.
    return xmessageOf(
        CoreFont::fixed7x13bold,
        {QStringLiteral("Warnings: the build server will be offline from 18:00 to 20:00 (UTC), on "
                        "2026-12-18. Save your work in /srv/builds first.")},
        {QStringLiteral("okay")}, true, true);
}

Fixture xmessageScrolled(CoreFont font)
{
    Fixture fixture =
        xmessageOf(font, {QStringLiteral("Check /var/log/Xorg.0.log for details, then try again.")},
                   {QStringLiteral("okay")}, true, true);
    // xmessageOf names a fixture by its font alone, so the suffix sets this one apart from the
    // other messages in the same font. It is added even when the font is missing and the image is
    // null.
    fixture.name += QStringLiteral(", a scroll bar");
    return fixture;
}

Fixture xmessageWarning()
{
    return xmessageOf(CoreFont::fixed7x13bold,
                      {QStringLiteral("Warnings: the disk holding /home is almost full."),
                       QStringLiteral("Close some windows before you save again.")},
                      {QStringLiteral("okay"), QStringLiteral("cancel")}, true, true);
}

Fixture xtermCode(CoreFont font)
{
    QString faceName;
    const std::optional<QFont> found = coreFontOf(font, faceName);
    const QString name = QStringLiteral("xterm, %1").arg(faceName);
    if (!found)
        return {name, QImage(), QString()};
    // The doubled backslash puts a backslash and an n into both picture and truth, not a line
    // break. Indentation is drawn as well, but normalized strips it, so it has no effect on the
    // error rate.
    const QStringList lines = {
        QStringLiteral("$ cat notes.c"),
        QStringLiteral("#include <stdio.h>"),
        QStringLiteral("int main(int argc, char **argv) {"),
        QStringLiteral("    printf(\"Hello, world! %d\\n\", argc);"),
        QStringLiteral("    return 0; /* exit code 0 */"),
        QStringLiteral("}"),
        QStringLiteral("$ grep -n TODO src/*.c | head -3 > /tmp/todo.txt"),
        QStringLiteral("src/parse.c:42: TODO: fix parse_args() before 2026-12-20"),
        QStringLiteral("$ echo $HOME; ls -l ~/.config | wc -l"),
        QStringLiteral("/home/dev"),
        QStringLiteral("17"),
    };
    // xterm: black on white, a line every font height, two pixels in from the window's edge.
    const QFontMetrics metrics(*found);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    QImage image(width + 40, int(lines.size()) * metrics.height() + 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(*found);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(20, 20 + i * metrics.height() + metrics.ascent(), lines[i]);
    painter.end();
    return {name, image, lines.join(u'\n')};
}

Fixture xmessageSaved()
{
    return xmessageOf(CoreFont::fixed7x13bold,
                      {QStringLiteral("Saved at 10:42 on 17 Dec 2026, after 12 windows were open."),
                       QStringLiteral("Check /var/log/Xorg.0.log for details, then try again."),
                       QStringLiteral("Warnings: the disk holding /home is almost full."),
                       QStringLiteral("Close some windows before you save again.")},
                      {QStringLiteral("okay")}, true, true);
}

QStringList englishLines()
{
    return {
        QStringLiteral("Open the file you want to share with your team."),
        QStringLiteral("Your changes have been saved to the cloud."),
        QStringLiteral("Choose a folder where new screenshots are stored."),
        QStringLiteral("The update will be installed when you restart."),
        QStringLiteral("Select All, Copy, Paste and Delete are in the Edit menu."),
        QStringLiteral("Quickly jump to any page by typing its number (1-250)."),
        QStringLiteral("Warning: 3 files could not be uploaded; retry in 5 minutes?"),
    };
}

QStringList chineseLines()
{
    // All characters here, punctuation included, pass isChinese, so with two families each line is
    // a single run in the second one.
    return {
        QStringLiteral("打开您想与团队共享的文件。"),
        QStringLiteral("您的更改已经保存到云端。"),
        QStringLiteral("选择一个文件夹来存放新的截图。"),
        QStringLiteral("重新启动后将会安装更新。"),
        QStringLiteral("全选、复制、粘贴和删除都在编辑菜单中。"),
        QStringLiteral("网络连接已断开，请检查路由器或稍后再试。"),
        QStringLiteral("您有三条未读消息，是否现在查看？"),
    };
}

QStringList nameLines()
{
    // The line with ASCII spaces between the names alternates between a typeface's two fonts,
    // while the others stay in one run of the Chinese font.
    return {
        QStringLiteral("参会人员：张伟、李娜、王芳、刘洋、陈静、杨磊"),
        QStringLiteral("负责人：黄磊、吴静、徐明、孙丽、马超、朱婷"),
        QStringLiteral("抄送：郭涛、何琳、高峰、林晓、罗军、梁爽"),
        QStringLiteral("王建国 李秀英 张丽 刘强 陈明 杨洋"),
        QStringLiteral("联系人：宋佳（产品部）、唐亮（研发部）"),
    };
}

QStringList shortWords()
{
    // Words this short make each mistake heavy: one wrong character in "确定" is an error rate of
    // 0.5.
    return {QStringLiteral("确定"), QStringLiteral("取消"), QStringLiteral("打开"), QStringLiteral("保存"),
            QStringLiteral("关闭"), QStringLiteral("桌面"), QStringLiteral("文档"), QStringLiteral("下载"),
            QStringLiteral("音乐"), QStringLiteral("网络"), QStringLiteral("OK"),   QStringLiteral("Edit"),
            QStringLiteral("Help"), QStringLiteral("设置"), QStringLiteral("主页"), QStringLiteral("退出")};
}

Fixture paragraph(const QString& name, const QStringList& lines, const Typeface& typeface, int pixelSize,
                  double spacing)
{
    std::vector<Label> labels;
    // The product is cut to whole pixels: 13 at a spacing of 1.5 gives 19, not 19.5. Image height
    // and line positions both use this value, so they can't drift apart. The width stays at 960,
    // so a line has 940 pixels from its start at x 20.
    const int step = int(pixelSize * spacing);
    for (int i = 0; i < lines.size(); ++i)
        labels.push_back({20, 20 + i * step, pixelSize, lines[i]});
    return render(QStringLiteral("%1, %2, %3 px").arg(name, typeface.name).arg(pixelSize),
                  {960, 40 + int(lines.size()) * step}, typeface, labels, Theme::light, QRect());
}

namespace {

} // namespace

// Makes layout whitespace irrelevant: runs of spaces and tabs become one space, line ends are
// trimmed and empty lines dropped, so "a\t b\n\n c" becomes "a b\nc". Line breaks between texts
// remain and count as characters in the score.
QString normalized(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        const QString simple = line.simplified();
        if (!simple.isEmpty())
            lines << simple;
    }
    return lines.join(u'\n');
}

// Levenshtein distance kept in a single row: after pass i, row[j] is the distance between the
// first i units of `a` and the first j of `b`. For "O0" against "00" the row goes from 0 1 2 to 1
// 1 2 and then 2 1 1, so the result is 1. If either text is empty, the result is the other's
// length.
int editDistance(const QString& a, const QString& b)
{
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[std::size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Holds the previous pass's value one column to the left, which the row itself no longer
        // has once that column is overwritten. `above` is saved before each write for the same
        // reason.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            row[std::size_t(j)] =
                std::min({above + 1, row[std::size_t(j) - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

double characterErrorRate(const QString& recognised, const QString& truth)
{
    const QString a = normalized(recognised), b = normalized(truth);
    // An empty truth gives 0 whatever was recognised, which avoids dividing by zero. A fixture
    // whose font is missing therefore scores as perfect, and callers have to check for the null
    // image themselves. The rate can exceed 1 when much more text is read than was drawn.
    return b.isEmpty() ? 0.0 : double(editDistance(a, b)) / double(b.size());
}

} // namespace kelvaro::ocrfixtures
