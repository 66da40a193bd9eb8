// Scrolling the history window's list page by page over a few hundred records whose
// thumbnails are read cold from the disk: a new library (nothing the program read before is
// cached) over folders the library itself wrote, their files dropped from the kernel's page
// cache first. Per page: the GUI frame that scrolls it in (placeholders; the reads start), the
// longest stretch the GUI thread is busy while the thumbnails arrive, the frame that draws them,
// and the time from the scroll until every row of the page shows its thumbnail; each stretch of
// the GUI thread also in its own processor time, which tells work from waiting for a core on a
// busy machine. The heap the program holds after a pass, with the window open and once it has
// closed (the program keeps its library). Then a fling across the whole list at one page a
// frame, and the time until the last page's thumbnails show. The reference is the placeholder
// scroll of the same list in the same run: rows that never get a thumbnail.
#include "documents/capturedisk.h"
#include "documents/capturelibrary.h"
#include "panels/historywindow.h"
#include "panels/capturerecordlist.h"
#include "platform/pasteboard.h"

#include "guimain.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <numeric>
#include <string_view>
#include <unistd.h>

using namespace kelvaro;

namespace {

constexpr int recordCount = 300;
// A page whose thumbnails are not all there by then counts as never shown.
constexpr double giveUpMs = 10000;
constexpr double frameMs = 1000.0 / 60;

struct OnDiskHistory {
    QTemporaryDir temp;
    QString root;
    QStringList files; // every original and thumbnail
};

OnDiskHistory& history()
{
    static OnDiskHistory h;
    return h;
}

// Pictures of the shapes a history holds: screens, windows, regions, a long screenshot.
std::vector<std::pair<QImage, CaptureMode>> pictures()
{
    const QImage desktop = bench::screenshotLikeImage(1440, 900);
    QImage longshot(1440, 5400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&longshot);
    for (int y = 0; y < longshot.height(); y += desktop.height())
        painter.drawImage(0, y, desktop);
    painter.end();
    return {
        {desktop, CaptureMode::display},
        {desktop.copy(200, 120, 960, 640), CaptureMode::window},
        {desktop.copy(40, 300, 520, 260), CaptureMode::region},
        {longshot, CaptureMode::longshot},
        {desktop.copy(700, 80, 300, 700), CaptureMode::region},
    };
}

// Stores the records through the library, as captures are stored.
void buildHistory()
{
    OnDiskHistory& h = history();
    h.root = h.temp.filePath(QStringLiteral("Captures"));
    const auto kinds = pictures();
    const QStringList sources{QStringLiteral("终端"), QStringLiteral("Firefox"), QString()};
    CaptureLibrary library(h.root, {});
    for (int i = 0; i < recordCount; ++i) {
        const auto& [image, mode] = kinds[size_t(i) % kinds.size()];
        const QString& source = sources[i % sources.size()];
        library.addCapture(image, mode, source.isEmpty() ? std::nullopt : std::optional<QString>(source), {});
        // A few writes at a time: each holds its picture until it is on the disk.
        while (library.writing().size() >= 8)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    while (!library.writing().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (const CaptureRecord& r : library.records())
        for (const char* file : {"original.png", "thumbnail.png"})
            h.files << h.root + u'/' + CaptureDisk::folderName(r.id) + u'/' + QLatin1String(file);
}

// The library flushed every file when it wrote it, so the kernel can let go of their pages:
// the next read goes to the disk.
void dropFromPageCache()
{
    for (const QString& path : history().files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double msSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// The GUI thread's own processor time: on a busy machine a stretch of wall time can be mostly
// waiting for a core, which this tells apart from work.
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// What the program holds on the heap, in megabytes; unlike the resident size it falls when
// memory is freed, so a pass's growth is what it keeps.
double heapMegabytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

const QString& coldRoot()
{
    dropFromPageCache();
    return history().root;
}

// The history window over a new library on cold files.
struct ColdWindow {
    ColdWindow()
        : library(coldRoot(), {}), window(library, interaction, {}, std::make_shared<FakePasteboard>())
    {
        window.resize(HistoryWindow::windowSize);
        window.show();
        QCoreApplication::processEvents();
    }
    CaptureRecordList* list() const { return window.recordList(); }
    QScrollBar* bar() const { return list()->verticalScrollBar(); }
    int pageCount() const { return bar()->maximum() / bar()->pageStep() + 1; }

    // Scrolls a page in and paints it at once, as the frame of a scroll does; its wall and
    // processor time.
    std::pair<double, double> scrollTo(int page)
    {
        QElapsedTimer clock;
        clock.start();
        const double cpu = threadCpuMs();
        bar()->setValue(std::min(page * bar()->pageStep(), bar()->maximum()));
        list()->viewport()->repaint();
        return {msSince(clock), threadCpuMs() - cpu};
    }
    std::vector<QUuid> idsInView() const
    {
        std::vector<QUuid> ids;
        for (int i = 0; i < int(list()->rows().size()); ++i)
            if (list()->rowRect(i).intersects(list()->viewport()->rect()))
                ids.push_back(list()->rows()[size_t(i)]->id);
        return ids;
    }
    bool thumbnailsIn(const std::vector<QUuid>& ids)
    {
        return std::all_of(ids.begin(), ids.end(),
                           [this](const QUuid& id) { return library.cachedThumbnail(id).has_value(); });
    }
    // Handles what is pending, as the event loop would between frames; its wall and
    // processor time.
    static std::pair<double, double> handleEvents()
    {
        QElapsedTimer clock;
        clock.start();
        const double cpu = threadCpuMs();
        QCoreApplication::processEvents();
        return {msSince(clock), threadCpuMs() - cpu};
    }

    CaptureLibrary library;
    HistoryState interaction;
    HistoryWindow window;
};

struct Series {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double mean() const
    {
        return values.empty() ? 0
                              : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    double percentile(double p) const
    {
        if (values.empty())
            return 0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
    void print(const char* label, const char* unit = "ms") const
    {
        std::printf("  %-50s mean %7.2f, median %7.2f, p95 %7.2f, max %7.2f %s (%zu", label, mean(),
                    percentile(0.5), percentile(0.95), max(), unit, values.size());
        if (std::string_view(unit) == "ms")
            std::printf(", %ld over a frame", long(std::count_if(values.begin(), values.end(),
                                                                 [](double v) { return v > frameMs; })));
        std::printf(")\n");
    }
};

struct Figures {
    Series scrollFrame;    // the frame that scrolls a cold page in
    Series scrollFrameCpu; // its processor time
    Series busy;           // the longest event handling while its thumbnails arrive
    Series busyCpu;        // the same stretch's processor time
    Series thumbnailFrame; // the frame that draws them
    Series shown;          // scroll until every row shows its thumbnail
    Series firstShown;     // the same for the first page, whose reads share the pool with the
                           // shown record's picture
    int pagesNeverShown = 0;
    Series heapGrowth; // megabytes, over one pass
    Series heapClosed; // megabytes held once the window has closed
    Series heapAfter;  // megabytes held once the window and library are gone
    Series flingFrame;
    Series flingFrameCpu;
    Series flingBusy;
    Series flingBusyCpu;
    Series flingSettle; // fling's end until the last page's thumbnails show
    int flingsNeverSettled = 0;
} figures;

// Waits, handling events as they come, until the rows in view show their thumbnails; the
// longest event handling meanwhile goes to `busy`. False when they never came.
bool waitForThumbnails(ColdWindow& w, const QElapsedTimer& clock, Series& busy, Series& busyCpu)
{
    const std::vector<QUuid> ids = w.idsInView();
    std::pair<double, double> longest{0, 0};
    auto handle = [&] {
        const auto slice = ColdWindow::handleEvents();
        longest = {std::max(longest.first, slice.first), std::max(longest.second, slice.second)};
    };
    bool shown = true;
    while (!w.thumbnailsIn(ids)) {
        if (msSince(clock) > giveUpMs) {
            shown = false;
            break;
        }
        handle();
        QThread::usleep(200);
    }
    if (shown)
        handle();
    busy.add(longest.first);
    busyCpu.add(longest.second);
    return shown;
}

// Every page of the list in turn, each waited for until its thumbnails show; a new library
// and cold files for every pass.
void BM_ColdPages(benchmark::State& state)
{
    int pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double heapBefore = heapMegabytes();
        auto w = std::make_unique<ColdWindow>();
        state.ResumeTiming();
        for (int page = 0; page < w->pageCount(); ++page, ++pages) {
            QElapsedTimer clock;
            clock.start();
            const auto [wall, cpu] = w->scrollTo(page);
            figures.scrollFrame.add(wall);
            figures.scrollFrameCpu.add(cpu);
            if (!waitForThumbnails(*w, clock, figures.busy, figures.busyCpu)) {
                ++figures.pagesNeverShown;
                continue;
            }
            QElapsedTimer paint;
            paint.start();
            w->list()->viewport()->repaint();
            figures.thumbnailFrame.add(msSince(paint));
            (page == 0 ? figures.firstShown : figures.shown).add(msSince(clock));
        }
        state.PauseTiming();
        figures.heapGrowth.add(heapMegabytes() - heapBefore);
        // The program keeps its library when the window closes.
        w->window.close();
        figures.heapClosed.add(heapMegabytes() - heapBefore);
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        figures.heapAfter.add(heapMegabytes() - heapBefore);
        state.ResumeTiming();
    }
    state.counters["pages"] = benchmark::Counter(pages, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ColdPages)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fling from the top to the bottom at one page a frame, then rest until the last page shows
// its thumbnails: reads asked for by the pages flown past must not hold it up for long.
void BM_FlingThenRest(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<ColdWindow>();
        state.ResumeTiming();
        for (int page = 0; page < w->pageCount(); ++page) {
            QElapsedTimer frame;
            frame.start();
            const auto [wall, cpu] = w->scrollTo(page);
            figures.flingFrame.add(wall);
            figures.flingFrameCpu.add(cpu);
            std::pair<double, double> longest{0, 0};
            while (msSince(frame) < frameMs) {
                const auto slice = ColdWindow::handleEvents();
                longest = {std::max(longest.first, slice.first), std::max(longest.second, slice.second)};
                QThread::usleep(200);
            }
            figures.flingBusy.add(longest.first);
            figures.flingBusyCpu.add(longest.second);
        }
        QElapsedTimer clock;
        clock.start();
        Series settle;
        if (waitForThumbnails(*w, clock, settle, settle))
            figures.flingSettle.add(msSince(clock));
        else
            ++figures.flingsNeverSettled;
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FlingThenRest)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same list scrolled a page at a time with rows that never get a
// thumbnail, each frame painting placeholders.
void BM_PlaceholderPage(benchmark::State& state)
{
    ColdWindow w;
    // A library that holds none of these records: every row asks, none gets a thumbnail.
    QTemporaryDir elsewhere;
    CaptureLibrary none(elsewhere.path(), {});
    w.list()->showThumbnailsOf(none);
    int page = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.scrollTo(page++ % w.pageCount()).first);
}
BENCHMARK(BM_PlaceholderPage)->Unit(benchmark::kMillisecond);

// A page whose thumbnails are all in the cache: the frame's cost of drawing them.
void BM_WarmPage(benchmark::State& state)
{
    ColdWindow w;
    // The library keeps 120 thumbnails: the first pages stay warm.
    const int pages = std::max(1, std::min(w.pageCount(), 100 / std::max<int>(1, int(w.idsInView().size()))));
    for (int page = 0; page < pages; ++page) {
        QElapsedTimer clock;
        clock.start();
        w.scrollTo(page);
        Series ignored;
        waitForThumbnails(w, clock, ignored, ignored);
    }
    int page = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.scrollTo(page++ % pages).first);
}
BENCHMARK(BM_WarmPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, buildHistory, [](const bench::RatioReporter& reporter) {
        const double reference = reporter.milliseconds("BM_PlaceholderPage").value_or(0);
        std::printf("history list over %d records on disk, cold thumbnails (goal: no GUI frame over 16 ms)\n",
                    recordCount);
        std::printf("  %-50s %7.2f ms\n", "reference: placeholder page frame", reference);
        if (const auto warm = reporter.milliseconds("BM_WarmPage"))
            std::printf("  %-50s %7.2f ms\n", "page frame with every thumbnail cached", *warm);
        figures.scrollFrame.print("frame scrolling a cold page in");
        figures.scrollFrameCpu.print("  the same, GUI thread processor time");
        figures.busy.print("longest event handling while thumbnails arrive");
        figures.busyCpu.print("  the same, GUI thread processor time");
        figures.thumbnailFrame.print("frame drawing the arrived thumbnails");
        figures.firstShown.print("scroll until the first page's thumbnails show");
        figures.shown.print("scroll until a later page's thumbnails show");
        std::printf("  %-50s %d\n", "pages whose thumbnails never showed", figures.pagesNeverShown);
        figures.heapGrowth.print("heap held at the end of a pass", "MB");
        figures.heapClosed.print("heap held once the window has closed", "MB");
        figures.heapAfter.print("heap held once window and library are gone", "MB");
        figures.flingFrame.print("fling: frame per page");
        figures.flingFrameCpu.print("  the same, GUI thread processor time");
        figures.flingBusy.print("fling: longest event handling per frame");
        figures.flingBusyCpu.print("  the same, GUI thread processor time");
        figures.flingSettle.print("fling: end until the last page's thumbnails show");
        std::printf("  %-50s %d\n", "flings whose last page never showed", figures.flingsNeverSettled);
        if (reference > 0 && !figures.scrollFrame.values.empty())
            std::printf("  cold page frame / placeholder frame: %.2fx (mean)\n",
                        figures.scrollFrame.mean() / reference);
    });
}
