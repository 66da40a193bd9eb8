// Damaged and hostile history files, as the start-up scan and the picture load at launch meet
// them: a record of 60 million characters of text on one line, one of 5 million, a 42 MB
// record with an unknown key holding 3 million small objects, and a 2 MB PNG of 23000 × 23000
// pixels. Each case runs in a child process of its own, so that its peak and what it keeps
// afterwards are its own; the references do the same with an ordinary record and an ordinary
// screenshot, in the same run. Counters: peak_MB (the child's peak resident memory above what
// it started with), kept_MB (resident memory still held after the work), readable (records
// read, or 1 for a picture decoded).
#include "documents/capturedisk.h"
#include "procstatus.h"
#include "ratioreporter.h"

#include "platform/memorypages.h"
#include "platform/processsetup.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvaro;

namespace {

struct Cost {
    double peakMB = 0;
    double keptMB = 0;
    double readable = 0;
};

// Runs `work` in a child process; its result is the number of things it read.
Cost inChild(const std::function<int()>& work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        double figures[3] = {bench::statusMegabytes("VmRSS"), 0, 0};
        figures[2] = work();
        figures[1] = bench::statusMegabytes("VmRSS") - figures[0];
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], figures, sizeof figures);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    double figures[3] = {0, 0, 0};
    [[maybe_unused]] const ssize_t n = ::read(pipeFds[0], figures, sizeof figures);
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {double(usage.ru_maxrss) / 1024.0 - figures[0], figures[1], figures[2]};
}

CaptureRecord ordinaryRecord()
{
    CaptureRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = Timestamp{700000000.0};
    r.width = 1920;
    r.height = 1080;
    r.ocrText = QStringLiteral("Build succeeded 构建成功\nwarning: unused variable");
    r.ocrState = OCRState::ready;
    return r;
}

// One history folder per case, each with one record.
struct Histories {
    QTemporaryDir temp;
    QString ordinary, text5M, text60M, unknownKey, picture;
    QString ordinaryFolder, pictureFolder;

    QString plant(const QString& name, const QByteArray& json, const QByteArray& png,
                  QString* folder = nullptr, const QUuid& id = {})
    {
        const QString root = temp.path() + u'/' + name;
        const QString dir = root + u'/' + CaptureDisk::folderName(id);
        QDir().mkpath(dir);
        QFile f(dir + "/record.json");
        f.open(QIODevice::WriteOnly);
        f.write(json);
        QFile p(dir + "/original.png");
        p.open(QIODevice::WriteOnly);
        p.write(png);
        if (folder)
            *folder = CaptureDisk::folderName(id);
        return root;
    }

    Histories()
    {
        QImage screen(1920, 1080, QImage::Format_RGB32);
        screen.fill(Qt::white);
        QByteArray screenPng;
        {
            QBuffer buffer(&screenPng);
            buffer.open(QIODevice::WriteOnly);
            screen.save(&buffer, "png");
        }
        CaptureRecord r = ordinaryRecord();
        ordinary = plant("ordinary", encodeRecord(r), screenPng, &ordinaryFolder, r.id);
        r = ordinaryRecord();
        r.ocrText = QString(5'000'000, u'a');
        text5M = plant("text5M", encodeRecord(r), screenPng, nullptr, r.id);
        r = ordinaryRecord();
        r.ocrText = QString(60'000'000, u'a');
        text60M = plant("text60M", encodeRecord(r), screenPng, nullptr, r.id);
        r = ordinaryRecord();
        QByteArray json = encodeRecord(r);
        json.insert(1, "\"cache\":[" + QByteArray("{\"k\":123456},").repeated(3'000'000) + "{}],");
        unknownKey = plant("unknownKey", json, screenPng, nullptr, r.id);
        r = ordinaryRecord();
        r.width = r.height = 23000;
        r.ocrState = OCRState::pending;
        picture = plant("picture", encodeRecord(r), {}, &pictureFolder, r.id);
        // One bit per pixel, all black: a few hundred kilobytes.
        QImage huge(23000, 23000, QImage::Format_Mono);
        huge.fill(0);
        huge.save(picture + u'/' + pictureFolder + "/original.png", "png");
    }
};

Histories& histories()
{
    static Histories h;
    return h;
}

void scanCase(benchmark::State& state, const QString& root)
{
    Cost cost;
    for (auto _ : state)
        cost = inChild([&] { return int(CaptureDisk::scan(root).records.size()); });
    state.counters["peak_MB"] = cost.peakMB;
    state.counters["kept_MB"] = cost.keptMB;
    state.counters["readable"] = cost.readable;
}

void loadCase(benchmark::State& state, const QString& root, const QString& folder)
{
    Cost cost;
    for (auto _ : state)
        cost = inChild(
            [&] { return CaptureDisk::loadImage(root, folder, CaptureMode::longshot).has_value() ? 1 : 0; });
    state.counters["peak_MB"] = cost.peakMB;
    state.counters["kept_MB"] = cost.keptMB;
    state.counters["readable"] = cost.readable;
}

void BM_ScanOrdinary(benchmark::State& state)
{
    scanCase(state, histories().ordinary);
}
void BM_ScanText5M(benchmark::State& state)
{
    scanCase(state, histories().text5M);
}
void BM_ScanText60M(benchmark::State& state)
{
    scanCase(state, histories().text60M);
}
void BM_ScanUnknownKey3M(benchmark::State& state)
{
    scanCase(state, histories().unknownKey);
}
void BM_LoadOrdinaryPicture(benchmark::State& state)
{
    loadCase(state, histories().ordinary, histories().ordinaryFolder);
}
void BM_LoadHugePicture(benchmark::State& state)
{
    loadCase(state, histories().picture, histories().pictureFolder);
}

BENCHMARK(BM_ScanOrdinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanText5M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanText60M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScanUnknownKey3M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadOrdinaryPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadHugePicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setUpProcess();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    histories();
    // The fixtures' megabytes, freed, go back before the children start from this process.
    releaseFreeHeap();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_ScanText5M", "BM_ScanText60M", "BM_ScanUnknownKey3M"})
        reporter.printRatio(name, name, "BM_ScanOrdinary",
                            "refused or read within a few times the reference");
    reporter.printRatio("BM_LoadHugePicture", "BM_LoadHugePicture", "BM_LoadOrdinaryPicture",
                        "refused before decoding");
    benchmark::Shutdown();
    return 0;
}
