// Text recognition of screenshots rendered here with Noto Sans CJK, so the true text is known.
// Each figure is printed with the character error rate (CER_percent: edit distance over the
// length of the true text, after collapsing runs of spaces). engine:0 is the reference:
// Tesseract run as its command-line tool runs it (the image as given, automatic page
// segmentation, default engine mode), on the same languages and images. engine:1 is the
// program's preparation read by one reader; engine:2 is the program's engine, with the readers
// it uses on this machine (printed as readers). Engines are loaded, and their readers warmed,
// before the timing, as the program keeps them; BM_ScreenshotAfterRest times the first
// recognition after the engine has rested. KELVARO_OCR_SHOW=1 prints the recognised texts.
#include "platform/ocrtesseract.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <map>

using namespace kelvaro;

namespace {

const QString kFontFamily = QStringLiteral("Noto Sans CJK SC");

struct Label {
    int x, y, pixelSize;
    QString text;
};

struct Fixture {
    QImage image;
    QString truth; // one line per label, in reading order
};

const QColor kLightGround = Qt::white, kLightInk = QColor(0x20, 0x20, 0x20);
const QColor kDarkGround = QColor(0x1e, 0x1e, 0x1e), kDarkInk = QColor(0xe8, 0xe8, 0xe8);

enum Theme { light, dark, darkSidebar };

// Labels left of `sidebarWidth` sit on the sidebar, which may be dark in a light window.
Fixture render(QSize size, const std::vector<Label>& labels, Theme theme = light, int sidebarWidth = 0)
{
    Fixture f{QImage(size, QImage::Format_ARGB32_Premultiplied), {}};
    f.image.fill(theme == dark ? kDarkGround : kLightGround);
    QPainter p(&f.image);
    if (theme == darkSidebar)
        p.fillRect(0, 0, sidebarWidth, size.height(), kDarkGround);
    QStringList lines;
    for (const Label& l : labels) {
        QFont font(kFontFamily);
        font.setPixelSize(l.pixelSize);
        p.setFont(font);
        p.setPen(theme == dark || (theme == darkSidebar && l.x < sidebarWidth) ? kDarkInk : kLightInk);
        p.drawText(l.x, l.y + QFontMetrics(font).ascent(), l.text);
        lines << l.text;
    }
    f.truth = lines.join(u'\n');
    return f;
}

// A 1280×720 application window: a Chinese sidebar and menu bar, English and mixed content.
Fixture screenshot(Theme theme)
{
    std::vector<Label> labels = {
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
    return render({1280, 720}, labels, theme, 240);
}

const QStringList kEnglish = {
    QStringLiteral("Open the file you want to share with your team."),
    QStringLiteral("Your changes have been saved to the cloud."),
    QStringLiteral("Choose a folder where new screenshots are stored."),
    QStringLiteral("The update will be installed when you restart."),
    QStringLiteral("Select All, Copy, Paste and Delete are in the Edit menu."),
    QStringLiteral("Quickly jump to any page by typing its number (1-250)."),
    QStringLiteral("Warning: 3 files could not be uploaded; retry in 5 minutes?"),
};
const QStringList kChinese = {
    QStringLiteral("打开您想与团队共享的文件。"),
    QStringLiteral("您的更改已经保存到云端。"),
    QStringLiteral("选择一个文件夹来存放新的截图。"),
    QStringLiteral("重新启动后将会安装更新。"),
    QStringLiteral("全选、复制、粘贴和删除都在编辑菜单中。"),
    QStringLiteral("网络连接已断开，请检查路由器或稍后再试。"),
    QStringLiteral("您有三条未读消息，是否现在查看？"),
};

// The lines of one language at one size, on a 960 pixel wide page.
Fixture paragraph(const QStringList& lines, int pixelSize)
{
    std::vector<Label> labels;
    const int step = pixelSize * 2;
    for (int i = 0; i < lines.size(); ++i)
        labels.push_back({20, 20 + i * step, pixelSize, lines[i]});
    return render({960, 40 + int(lines.size()) * step}, labels);
}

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

double characterErrorRate(const QString& recognised, const QString& truth)
{
    const QString a = normalized(recognised), b = normalized(truth);
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[std::size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            row[std::size_t(j)] =
                std::min({above + 1, row[std::size_t(j) - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return b.isEmpty() ? 0.0 : double(row.back()) / double(b.size());
}

enum EngineKind { reference, oneReader, program };

TesseractEngine& engine(EngineKind kind)
{
    static std::map<EngineKind, std::unique_ptr<TesseractEngine>> engines;
    auto& e = engines[kind];
    if (!e) {
        const QString folder = findTessdataFolder().value_or(QString());
        e = std::make_unique<TesseractEngine>(TesseractSettings{folder, preferredOcrLanguages(folder),
                                                                kind != reference,
                                                                kind == program ? defaultOcrReaders() : 1});
    }
    return *e;
}

QString recognise(TesseractEngine& e, const Fixture& fixture)
{
    const std::atomic_bool cancelled{false};
    const std::vector<QString> lines = e.recognizeLines(fixture.image, cancelled);
    return QStringList(lines.begin(), lines.end()).join(u'\n');
}

void report(benchmark::State& state, const Fixture& fixture, const QString& text, EngineKind kind)
{
    state.counters["CER_percent"] = 100.0 * characterErrorRate(text, fixture.truth);
    state.counters["readers"] = kind == program ? defaultOcrReaders() : 1;
    if (qEnvironmentVariableIsSet("KELVARO_OCR_SHOW"))
        std::printf("----\n%s\n", qPrintable(text));
}

void run(benchmark::State& state, const Fixture& fixture, EngineKind kind)
{
    TesseractEngine& e = engine(kind);
    QString text = recognise(e, fixture);
    for (auto _ : state)
        text = recognise(e, fixture);
    report(state, fixture, text, kind);
}

// theme: 0 light, 1 dark, 2 light with a dark sidebar.
void BM_Screenshot(benchmark::State& state)
{
    run(state, screenshot(Theme(state.range(1))), EngineKind(state.range(0)));
}
BENCHMARK(BM_Screenshot)
    ->ArgNames({"engine", "theme"})
    ->ArgsProduct({{reference, oneReader, program}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The helper readers are loaded again while the first one starts on the bands.
void BM_ScreenshotAfterRest(benchmark::State& state)
{
    const Fixture fixture = screenshot(light);
    TesseractEngine& e = engine(program);
    QString text;
    for (auto _ : state) {
        state.PauseTiming();
        e.rest();
        state.ResumeTiming();
        text = recognise(e, fixture);
    }
    report(state, fixture, text, program);
}
BENCHMARK(BM_ScreenshotAfterRest)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_English(benchmark::State& state)
{
    run(state, paragraph(kEnglish, int(state.range(1))), EngineKind(state.range(0)));
}
void BM_Chinese(benchmark::State& state)
{
    run(state, paragraph(kChinese, int(state.range(1))), EngineKind(state.range(0)));
}
BENCHMARK(BM_English)
    ->ArgNames({"engine", "px"})
    ->ArgsProduct({{reference, oneReader, program}, {12, 14, 16, 20, 28}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chinese)
    ->ArgNames({"engine", "px"})
    ->ArgsProduct({{reference, oneReader, program}, {12, 14, 16, 20, 28}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kelvaro::bench::runWithGui(argc, argv, [] { limitOcrThreads(); });
}
