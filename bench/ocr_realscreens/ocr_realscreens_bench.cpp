// Text recognition of real programs' windows, captured under Xvfb by capture-screens.py (xterm in
// DejaVu Sans Mono, Liberation Mono, Noto Sans Mono and its bitmap font, light and dark, showing ls,
// git log, grep and gcc; a ttk.Treeview, a grid and two forms in Tk), each beside the text a person
// reads there. Every screen is read by the program's engine, PP-OCR (engine:1), and by the
// reference, Tesseract as its command-line tool runs it (engine:0, bench/support/tesseractreference),
// in the same run. Counters per screen and engine:
//   CER_percent     edit distance between the whole texts (lines joined by newlines, runs of spaces
//                   collapsed, blank lines left out) over the reference's length: order-aware, so
//                   columns read top to bottom count as wrong;
//   spaces_lost / spaces_added   gaps between tokens of the reference read without a space, and spaces
//                   read inside its tokens, as percentages of the reference's gaps (measured where
//                   the characters on both sides were aligned);
//   hashes_exact    short hashes (7 hex digits) of the reference read exactly, percent;
//   cpu_s           processor time of the whole process per recognition.
// A table of every screen follows the run. Whole desktops (desktop-*.png, no reference text) are
// read by the same engines for their processor time, wall time and the process's peak resident
// memory (VmHWM, peak_MB, read after each engine's readings), in a second table; PP-OCR reads a
// desktop before Tesseract, so that its peak holds no Tesseract (screens are read from their files
// one at a time).
// KELVARO_OCR_SHOW=1 prints the recognised texts; KELVARO_REALSCREENS names another folder of
// screens.
#include "guimain.h"
#include "ocrfixtures.h"
#include "procstatus.h"
#include "ratioreporter.h"
#include "tesseractreference.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

using namespace kelvaro;

namespace {

enum EngineKind { reference, paddle };

struct Screen {
    QString name;
    QString path; // read when the screen is, so that the process holds one picture at a time
    QSize size;
    QString truth;
    bool desktop = false; // a whole screen without a reference text
};

// What one reading of a screen measured.
struct Reading {
    int edits = 0;
    int length = 0; // of the reference
    int gaps = 0;   // gaps between tokens in the reference
    int lost = 0;
    int added = 0;
    int hashes = 0;
    int hashesExact = 0;
    double processorSeconds = 0;
    int lines = 0;             // read
    double peakMegabytes = -1; // the process's, after the readings
};

std::map<std::pair<QString, EngineKind>, Reading> readings;
double residentBeforeReadings = -1; // megabytes

QString screensFolder()
{
    const QString chosen = qEnvironmentVariable("KELVARO_REALSCREENS");
    return chosen.isEmpty() ? QStringLiteral(KELVARO_REALSCREENS) : chosen;
}

const std::vector<Screen>& screens()
{
    static const std::vector<Screen> all = [] {
        std::vector<Screen> out;
        const QDir folder(screensFolder());
        for (const QString& png : folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
            const QString name = png.chopped(4);
            QFile text(folder.filePath(name + QStringLiteral(".txt")));
            const QString path = folder.filePath(png);
            const QSize size = QImageReader(path).size();
            const bool desktop = name.startsWith(QStringLiteral("desktop-"));
            if (size.isEmpty() || (!desktop && !text.open(QIODevice::ReadOnly)))
                continue;
            out.push_back(
                {name, path, size, desktop ? QString() : QString::fromUtf8(text.readAll()), desktop});
        }
        return out;
    }();
    return all;
}

// A text without its spaces: its characters (newlines kept) and, for each, whether a space or a
// line break came before it.
struct Glyphs {
    QString chars;
    std::vector<bool> gapBefore;
};

Glyphs glyphs(const QString& text)
{
    Glyphs g;
    bool gap = false;
    for (const QChar c : text) {
        if (c == u' ') {
            gap = true;
            continue;
        }
        const bool afterBreak = !g.chars.isEmpty() && g.chars.back() == u'\n';
        g.gapBefore.push_back(gap || afterBreak || c == u'\n');
        g.chars += c;
        gap = false;
    }
    return g;
}

// Spaces lost and added: the two texts' characters (without spaces) aligned by edit distance, and at
// each boundary between two aligned characters of one reference line, whether each text has a gap.
void countSpaces(const QString& recognised, const QString& truth, Reading& r)
{
    const Glyphs a = glyphs(truth), b = glyphs(recognised);
    const auto n = std::size_t(a.chars.size()), m = std::size_t(b.chars.size());
    std::vector<int> d((n + 1) * (m + 1));
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return d[i * (m + 1) + j]; };
    for (std::size_t i = 0; i <= n; ++i)
        at(i, 0) = int(i);
    for (std::size_t j = 0; j <= m; ++j)
        at(0, j) = int(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j)
            at(i, j) = std::min(
                {at(i - 1, j) + 1, at(i, j - 1) + 1,
                 at(i - 1, j - 1) + (a.chars[qsizetype(i - 1)] == b.chars[qsizetype(j - 1)] ? 0 : 1)});
    }
    // Each reference character's partner in the recognised text, or -1.
    std::vector<long> partner(n, -1);
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 &&
            at(i, j) == at(i - 1, j - 1) + (a.chars[qsizetype(i - 1)] == b.chars[qsizetype(j - 1)] ? 0 : 1)) {
            partner[i - 1] = long(j - 1);
            --i;
            --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            --i;
        } else {
            --j;
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        if (a.chars[qsizetype(i)] == u'\n' || a.chars[qsizetype(i - 1)] == u'\n')
            continue;
        const bool truthGap = a.gapBefore[i];
        r.gaps += truthGap ? 1 : 0;
        const long j1 = partner[i - 1], j2 = partner[i];
        if (j1 < 0 || j2 <= j1)
            continue;
        bool readGap = false;
        for (long j = j1 + 1; j <= j2; ++j)
            readGap = readGap || b.gapBefore[std::size_t(j)];
        r.lost += truthGap && !readGap ? 1 : 0;
        r.added += !truthGap && readGap ? 1 : 0;
    }
}

void countHashes(const QString& recognised, const QString& truth, Reading& r)
{
    static const QRegularExpression hash(QStringLiteral("(?<![0-9A-Za-z])[0-9a-f]{7}(?![0-9A-Za-z])"));
    std::map<QString, int> read;
    for (auto it = hash.globalMatch(recognised); it.hasNext();)
        ++read[it.next().captured()];
    for (auto it = hash.globalMatch(truth); it.hasNext();) {
        ++r.hashes;
        int& left = read[it.next().captured()];
        if (left > 0) {
            --left;
            ++r.hashesExact;
        }
    }
}

Reading measure(const QString& recognisedText, const QString& truthText)
{
    const QString recognised = ocrfixtures::normalized(recognisedText),
                  truth = ocrfixtures::normalized(truthText);
    Reading r;
    r.edits = ocrfixtures::editDistance(recognised, truth);
    r.length = int(truth.size());
    countSpaces(recognised, truth, r);
    countHashes(recognised, truth, r);
    return r;
}

OcrEngine& engine(EngineKind kind)
{
    return bench::comparedEngine(kind == paddle);
}

QString recognise(OcrEngine& e, const QImage& image)
{
    const std::atomic_bool cancelled{false};
    const std::vector<QString> lines = e.recognizeLines(image, cancelled);
    return QStringList(lines.begin(), lines.end()).join(u'\n');
}

double processorSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

double percent(int part, int whole)
{
    return whole > 0 ? 100.0 * part / whole : 0.0;
}

void readScreen(benchmark::State& state, const Screen& screen, EngineKind kind)
{
    OcrEngine& e = engine(kind);
    const QImage image =
        QImage(screen.path).convertToFormat(QImage::Format_RGB32); // as a screen grab gives it
    QString text = recognise(e, image);                            // warms the engine as the program keeps it
    const double before = processorSeconds();
    for (auto _ : state)
        text = recognise(e, image);
    const double perReading = (processorSeconds() - before) / double(state.iterations());
    Reading r = screen.desktop ? Reading{} : measure(text, screen.truth);
    r.processorSeconds = perReading;
    r.lines = int(text.split(u'\n', Qt::SkipEmptyParts).size());
    if (screen.desktop) {
        r.peakMegabytes = bench::statusMegabytes("VmHWM");
        state.counters["peak_MB"] = r.peakMegabytes;
        state.counters["lines"] = r.lines;
    } else {
        state.counters["CER_percent"] = percent(r.edits, r.length);
        state.counters["spaces_lost"] = percent(r.lost, r.gaps);
        state.counters["spaces_added"] = percent(r.added, r.gaps);
        if (r.hashes > 0)
            state.counters["hashes_exact"] = percent(r.hashesExact, r.hashes);
    }
    readings[{screen.name, kind}] = r;
    state.counters["cpu_s"] = r.processorSeconds;
    if (qEnvironmentVariableIsSet("KELVARO_OCR_SHOW"))
        std::printf("---- %s, engine %d\n%s\n", qPrintable(screen.name), int(kind), qPrintable(text));
}

std::string benchmarkName(const Screen& screen, EngineKind kind)
{
    return "BM_RealScreen/" + screen.name.toStdString() + "/engine:" + std::to_string(int(kind));
}

void registerScreens()
{
    if (screens().empty()) {
        std::fprintf(stderr, "no screens in %s (bench/ocr_realscreens/capture-screens.py makes them)\n",
                     qPrintable(screensFolder()));
        return;
    }
    for (const Screen& screen : screens()) {
        // On a desktop PP-OCR reads first, so that the peak after its readings has no Tesseract in it.
        const auto kinds = screen.desktop ? std::vector{paddle, reference} : std::vector{reference, paddle};
        for (const EngineKind kind : kinds) {
            benchmark::RegisterBenchmark(
                benchmarkName(screen, kind).c_str(),
                [&screen, kind](benchmark::State& state) { readScreen(state, screen, kind); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(kind == paddle ? 3 : 1);
        }
    }
}

// One markdown row per desktop: each engine's processor and wall time per reading, the lines it
// read and the process's peak resident memory after its readings ("–" where one did not run).
void printDesktops(const bench::RatioReporter& reporter)
{
    bool any = false;
    for (const Screen& screen : screens()) {
        if (!screen.desktop ||
            (!readings.count({screen.name, paddle}) && !readings.count({screen.name, reference})))
            continue;
        QString cells;
        for (const EngineKind kind : {paddle, reference}) {
            const auto r = readings.find({screen.name, kind});
            const auto wall = reporter.milliseconds(benchmarkName(screen, kind));
            cells += r == readings.end() || !wall ? QStringLiteral(" – | – | – | – |")
                                                  : QStringLiteral(" %1 | %2 | %3 | %4 |")
                                                        .arg(r->second.processorSeconds, 0, 'f', 2)
                                                        .arg(*wall / 1000, 0, 'f', 2)
                                                        .arg(r->second.lines)
                                                        .arg(r->second.peakMegabytes, 0, 'f', 0);
        }
        if (!any)
            std::printf(
                "\n| desktop | pixels | PP-OCR processor s | wall s | lines | peak MB | Tesseract "
                "processor s | wall s | lines | peak MB |\n|---|---|---|---|---|---|---|---|---|---|\n");
        any = true;
        std::printf("| %s | %d×%d |%s\n", qPrintable(screen.name), screen.size.width(), screen.size.height(),
                    qPrintable(cells));
    }
    if (any)
        std::printf("(per reading; peak: the whole process's VmHWM after that engine's readings; resident "
                    "before any reading: %.0f MB)\n",
                    residentBeforeReadings);
}

// One markdown row per screen read by both engines, and the terminals' and Tk windows' sums (their
// processor time the mean per screen); then the desktops'.
void printTable(const bench::RatioReporter& reporter)
{
    const auto both = [](double ours, double theirs) {
        return QStringLiteral("%1 / %2").arg(ours, 0, 'f', 1).arg(theirs, 0, 'f', 1);
    };
    const auto row = [&](const QString& name, const Reading& p, const Reading& t, int screens) {
        std::printf("| %s | %s | %s | %s | %s | %.2f / %.2f |\n", qPrintable(name),
                    qPrintable(both(percent(p.edits, p.length), percent(t.edits, t.length))),
                    qPrintable(both(percent(p.lost, p.gaps), percent(t.lost, t.gaps))),
                    qPrintable(both(percent(p.added, p.gaps), percent(t.added, t.gaps))),
                    p.hashes
                        ? qPrintable(both(percent(p.hashesExact, p.hashes), percent(t.hashesExact, t.hashes)))
                        : "",
                    p.processorSeconds / screens, t.processorSeconds / screens);
    };
    std::printf("\n| screen | CER %% | spaces lost %% | spaces added %% | hashes exact %% | processor s |\n"
                "|---|---|---|---|---|---|\n");
    struct Sum {
        Reading ours, theirs;
        int screens = 0;
    };
    std::map<QString, Sum> sums;
    const auto add = [](Reading& sum, const Reading& r) {
        sum.edits += r.edits;
        sum.length += r.length;
        sum.gaps += r.gaps;
        sum.lost += r.lost;
        sum.added += r.added;
        sum.hashes += r.hashes;
        sum.hashesExact += r.hashesExact;
        sum.processorSeconds += r.processorSeconds;
    };
    for (const Screen& screen : screens()) {
        if (screen.desktop)
            continue;
        const auto ours = readings.find({screen.name, paddle}),
                   theirs = readings.find({screen.name, reference});
        if (ours == readings.end() || theirs == readings.end())
            continue;
        row(screen.name, ours->second, theirs->second, 1);
        Sum& sum = sums[screen.name.section(u'-', 0, 0)];
        add(sum.ours, ours->second);
        add(sum.theirs, theirs->second);
        ++sum.screens;
    }
    for (const auto& [group, sum] : sums)
        row(QStringLiteral("all %1 (%2)").arg(group).arg(sum.screens), sum.ours, sum.theirs, sum.screens);
    std::printf("(each cell: PP-OCR / Tesseract)\n");
    printDesktops(reporter);
}

} // namespace

int main(int argc, char** argv)
{
    registerScreens();
    return bench::runWithGui(
        argc, argv, [] { residentBeforeReadings = bench::statusMegabytes("VmRSS"); }, printTable);
}
