// Text recognition of screenshots drawn here (tests/ocrpaddle/ocrfixtures), so the true text is known:
// windows, tables, terminals and paragraphs in Noto Sans CJK, the program's interface font, and in the common
// Linux desktop fonts (DejaVu Sans with WenQuanYi Zen Hei or Micro Hei), and a message as xmessage shows it
// in the X core bitmap fonts. Each figure is printed with the character error rate (CER_percent: edit
// distance over the length of the true text, after collapsing runs of spaces). engine:0 is the reference:
// Tesseract run as its command-line tool runs it (the image as given, automatic page segmentation, default
// engine mode, chi_sim+eng from the system's language data; bench/support/tesseractreference), on the same
// images. engine:1 is the program's engine, PP-OCR (PaddleEngine), with four workers (printed as readers).
// Engines are loaded, and warmed, before the timing, as the program keeps them; BM_ScreenshotAfterRest times
// PP-OCR's first recognition after it has rested (its networks loaded again). peak_MB is the process's peak
// resident memory so far (run one engine alone, with --benchmark_filter, for that engine's peak).
// KELVARO_OCR_SHOW=1 prints the recognised texts. cpu_s is the processor time of the whole process (every
// thread) per recognition. The goals for a 1280×720 window: at most 500 ms; a CER of at most 0.5% on every
// fixture; a 3840×2160 screen (BM_Screen4K) in at most 2 s; a busy 1920×1080 screen (BM_Screen1080) in at
// most 1.5 s of processor time.

#include "guimain.h"
#include "ocrfixtures.h"
#include "procstatus.h"
#include "ratioreporter.h"
#include "tesseractreference.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QPainter>

#include <cstdio>
#include <ctime>
#include <map>

using namespace kelvaro;
using namespace kelvaro::ocrfixtures;

namespace {

enum EngineKind { reference, paddle };

OcrEngine& engine(EngineKind kind)
{
    return bench::comparedEngine(kind == paddle);
}

QString recognise(OcrEngine& e, const Fixture& fixture)
{
    const std::atomic_bool cancelled{false};
    const std::vector<QString> lines = e.recognizeLines(fixture.image, cancelled);
    return QStringList(lines.begin(), lines.end()).join(u'\n');
}

// Processor time of every thread of the process so far.
double processorSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

// A fixture without a true text (part of a picture) has no CER.
void report(benchmark::State& state, const Fixture& fixture, const QString& text, EngineKind kind)
{
    if (!fixture.truth.isEmpty())
        state.counters["CER_percent"] = 100.0 * characterErrorRate(text, fixture.truth);
    state.counters["peak_MB"] = bench::statusMegabytes("VmHWM");
    state.counters["readers"] = kind == paddle ? 4 : 1;
    if (qEnvironmentVariableIsSet("KELVARO_OCR_SHOW"))
        std::printf("---- %s\n%s\n", qPrintable(fixture.name), qPrintable(text));
}

void run(benchmark::State& state, const Fixture& fixture, EngineKind kind)
{
    OcrEngine& e = engine(kind);
    QString text = recognise(e, fixture);
    const double processor = processorSeconds();
    for (auto _ : state)
        text = recognise(e, fixture);
    state.counters["cpu_s"] =
        benchmark::Counter(processorSeconds() - processor, benchmark::Counter::kAvgIterations);
    report(state, fixture, text, kind);
}

const std::vector<Typeface>& typefaces()
{
    static const std::vector<Typeface> all = linuxTypefaces();
    return all;
}

// theme: 0 light, 1 dark, 2 light with a dark sidebar.
void BM_Screenshot(benchmark::State& state)
{
    run(state, notoWindow(Theme(state.range(1))), EngineKind(state.range(0)));
}
BENCHMARK(BM_Screenshot)
    ->ArgNames({"engine", "theme"})
    ->ArgsProduct({{reference, paddle}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// font: 0 DejaVu Sans with WenQuanYi Zen Hei, 1 with WenQuanYi Micro Hei.
void BM_LinuxWindow(benchmark::State& state)
{
    run(state,
        linuxWindow(typefaces()[std::size_t(state.range(1))], int(state.range(2)), Theme(state.range(3))),
        EngineKind(state.range(0)));
}
BENCHMARK(BM_LinuxWindow)
    ->ArgNames({"engine", "font", "px", "theme"})
    ->ArgsProduct({{reference, paddle}, {0, 1}, {13, 15}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

// A 3840×2160 screen of nine Linux windows at 13 and 15 px, read row by row; the goal is 2 s.
const Fixture& screen4K()
{
    static const Fixture screen = [] {
        Fixture f{
            QStringLiteral("3840x2160 screen"), QImage(3840, 2160, QImage::Format_ARGB32_Premultiplied), {}};
        QPainter painter(&f.image);
        QStringList truths;
        for (int i = 0; i < 9; ++i) {
            const Fixture window =
                linuxWindow(typefaces()[std::size_t(i % 2)], i % 3 == 2 ? 15 : 13, Theme(i % 3));
            painter.drawImage(QPoint(i % 3 * 1280, i / 3 * 720), window.image);
            truths << window.truth;
        }
        f.truth = truths.join(u'\n');
        return f;
    }();
    return screen;
}

void BM_Screen4K(benchmark::State& state)
{
    run(state, screen4K(), EngineKind(state.range(0)));
}
BENCHMARK(BM_Screen4K)
    ->ArgNames({"engine"})
    ->ArgsProduct({{reference, paddle}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// A busy 1920×1080 screen: the 3840×2160 one's top left quarter, a window and parts of three,
// text from edge to edge (no CER: windows are cut). The goal is 1.5 s of processor time.
void BM_Screen1080(benchmark::State& state)
{
    static const Fixture screen{
        QStringLiteral("1920x1080 screen"), screen4K().image.copy(0, 0, 1920, 1080), {}};
    run(state, screen, EngineKind(state.range(0)));
}
BENCHMARK(BM_Screen1080)
    ->ArgNames({"engine"})
    ->ArgsProduct({{reference, paddle}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The networks are loaded again by the first recognition after a rest.
void BM_ScreenshotAfterRest(benchmark::State& state)
{
    const Fixture fixture = notoWindow(Theme::light);
    OcrEngine& e = engine(paddle);
    QString text;
    for (auto _ : state) {
        state.PauseTiming();
        e.rest();
        state.ResumeTiming();
        text = recognise(e, fixture);
    }
    report(state, fixture, text, paddle);
}
BENCHMARK(BM_ScreenshotAfterRest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_English(benchmark::State& state)
{
    run(state, paragraph(QStringLiteral("English"), englishLines(), noto(), int(state.range(1))),
        EngineKind(state.range(0)));
}
void BM_Chinese(benchmark::State& state)
{
    run(state, paragraph(QStringLiteral("Chinese"), chineseLines(), noto(), int(state.range(1))),
        EngineKind(state.range(0)));
}
BENCHMARK(BM_English)
    ->ArgNames({"engine", "px"})
    ->ArgsProduct({{reference, paddle}, {12, 14, 16, 20, 28}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chinese)
    ->ArgNames({"engine", "px"})
    ->ArgsProduct({{reference, paddle}, {12, 14, 16, 20, 28}})
    ->Unit(benchmark::kMillisecond);

// Lines of names and a column of short words in the Linux fonts.
void BM_Names(benchmark::State& state)
{
    run(state,
        paragraph(QStringLiteral("Names"), nameLines(), typefaces()[std::size_t(state.range(1))],
                  int(state.range(2))),
        EngineKind(state.range(0)));
}
void BM_ShortWords(benchmark::State& state)
{
    run(state,
        paragraph(QStringLiteral("Short words"), shortWords(), typefaces()[std::size_t(state.range(1))],
                  int(state.range(2)), 2.5),
        EngineKind(state.range(0)));
}
BENCHMARK(BM_Names)
    ->ArgNames({"engine", "font", "px"})
    ->ArgsProduct({{reference, paddle}, {0, 1}, {12, 14, 16}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortWords)
    ->ArgNames({"engine", "font", "px"})
    ->ArgsProduct({{reference, paddle}, {0, 1}, {12, 14, 16}})
    ->Unit(benchmark::kMillisecond);

// A spreadsheet's grid, its CER order-aware: a reading column by column counts as wrong.
// font: 0 Noto Sans CJK, 1 DejaVu Sans with WenQuanYi Zen Hei, 2 with WenQuanYi Micro Hei.
void BM_Table(benchmark::State& state)
{
    const Typeface typeface = state.range(1) == 0 ? noto() : typefaces()[std::size_t(state.range(1) - 1)];
    run(state, table(typeface, int(state.range(2))), EngineKind(state.range(0)));
}
BENCHMARK(BM_Table)
    ->ArgNames({"engine", "font", "px"})
    ->ArgsProduct({{reference, paddle}, {0, 1, 2}, {12, 14, 16}})
    ->Unit(benchmark::kMillisecond);

// font: 0 DejaVu Sans Mono, 1 Noto Sans Mono CJK SC, 2 Liberation Mono; theme 0 light, 1 dark.
void BM_Terminal(benchmark::State& state)
{
    const QString family = state.range(1) == 0   ? QStringLiteral("DejaVu Sans Mono")
                           : state.range(1) == 1 ? QStringLiteral("Noto Sans Mono CJK SC")
                                                 : QStringLiteral("Liberation Mono");
    run(state, terminal(family, int(state.range(2)), Theme(state.range(3))), EngineKind(state.range(0)));
}
BENCHMARK(BM_Terminal)
    ->ArgNames({"engine", "font", "px", "theme"})
    ->ArgsProduct({{reference, paddle}, {0, 1, 2}, {13, 15}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A fixture in an X core bitmap font, skipped where those fonts are not installed.
void runInCoreFont(benchmark::State& state, const Fixture& fixture)
{
    if (fixture.image.isNull()) {
        state.SkipWithError("the X core fonts are not installed (xfonts-base, xfonts-75dpi)");
        return;
    }
    run(state, fixture, EngineKind(state.range(0)));
}

// A message as xmessage shows it in an X core bitmap font. font: 0 Fixed 6x13 (xterm's "fixed"),
// 1 Fixed 9x15, 2 Adobe Helvetica 12 px (75 dpi), 3 Fixed 7x13 bold (Xt's default font, xmessage's own).
void BM_XCoreFont(benchmark::State& state)
{
    runInCoreFont(state, xmessage(CoreFont(state.range(1))));
}
BENCHMARK(BM_XCoreFont)
    ->ArgNames({"engine", "font"})
    ->ArgsProduct({{reference, paddle}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// Code and a shell session as xterm shows them in an X core bitmap font (fonts as BM_XCoreFont's).
void BM_XCoreCode(benchmark::State& state)
{
    runInCoreFont(state, xtermCode(CoreFont(state.range(1))));
}
BENCHMARK(BM_XCoreCode)
    ->ArgNames({"engine", "font"})
    ->ArgsProduct({{reference, paddle}, {0, 1, 3}})
    ->Unit(benchmark::kMillisecond);

// PP-OCR's time beside the reference's for each picture both were measured on.
void printRatios(const bench::RatioReporter& reporter)
{
    const auto print = [&](const std::string& label, const std::string& benchmark, const std::string& args,
                           const std::string& goal) {
        const std::string figure = benchmark + "/engine:1" + args, reference = benchmark + "/engine:0" + args;
        if (reporter.milliseconds(figure) && reporter.milliseconds(reference))
            reporter.printRatio(label + args, figure, reference, goal);
    };
    for (int theme = 0; theme < 3; ++theme)
        print("Noto window, PP-OCR", "BM_Screenshot", "/theme:" + std::to_string(theme), "at most 500 ms");
    for (int font = 0; font < 2; ++font) {
        for (int px : {13, 15}) {
            for (int theme = 0; theme < 3; ++theme)
                print("Linux window, PP-OCR", "BM_LinuxWindow",
                      "/font:" + std::to_string(font) + "/px:" + std::to_string(px) +
                          "/theme:" + std::to_string(theme),
                      "at most 500 ms");
        }
    }
    print("3840x2160 screen, PP-OCR", "BM_Screen4K", "", "at most 2 s");
    print("1920x1080 screen, PP-OCR", "BM_Screen1080", "", "cpu_s at most 1.5 s");
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, {}, printRatios);
}
