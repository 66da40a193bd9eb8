// Damaged and hostile history files, as the start-up scan and the picture load at launch meet
// them: a record of 60 million characters of text on one line, one of 5 million, a 42 MB
// record with an unknown key holding 3 million small objects, a 2 MB PNG of 23000 × 23000
// pixels, an 818 KB one of 16384 × 16384 (a screen's sides) and a long screenshot of
// 1100 × 65454; and settings files Qt would read whole: one whose hot keys hold 100 MB, and
// 100 MB of random bytes. The *_old cases run the path as it was, in the same run: the picture
// decoded since its sides passed, the settings file read by QSettings unchecked. Each case runs in a child process of its own, so that its peak and what it keeps
// afterwards are its own; the references do the same with an ordinary record and an ordinary
// screenshot, in the same run. Counters: peak_MB (the child's peak resident memory above what
// it started with), kept_MB (resident memory still held after the work), readable (records
// read, or 1 for a picture decoded).
#include "documents/capturedisk.h"
#include "procstatus.h"
#include "ratioreporter.h"

#include "platform/memorypages.h"
#include "platform/processsetup.h"
#include "platform/settingsfile.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QSettings>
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
    QString ordinary, text5M, text60M, unknownKey, picture, square, tall;
    QString ordinaryFolder, pictureFolder, squareFolder, tallFolder;
    QString hotKeysSettings, randomSettings;

    QString plant(const QString& name, const QByteArray& json, const QByteArray& png, QString* folder = nullptr,
                  const QUuid& id = {})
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
        square = plantMono("square", QSize(16384, 16384), CaptureMode::region, &squareFolder);
        tall = plantMono("tall", QSize(1100, 65454), CaptureMode::longshot, &tallFolder);

        hotKeysSettings = temp.path() + "/hotkeys.conf";
        writeSettings(hotKeysSettings, "[General]\nAppearance=dark\nShortcutOverrides=@ByteArray(" +
                                           QByteArray(100 << 20, 'a') + ")\n");
        QByteArray random(100 << 20, '\0');
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        randomSettings = temp.path() + "/random.conf";
        writeSettings(randomSettings, random);
    }

    QString plantMono(const QString& name, QSize size, CaptureMode mode, QString* folder)
    {
        CaptureRecord r = ordinaryRecord();
        r.mode = mode;
        r.width = size.width();
        r.height = size.height();
        r.ocrState = OCRState::pending;
        const QString root = plant(name, encodeRecord(r), {}, folder, r.id);
        QImage mono(size, QImage::Format_Mono);
        mono.fill(0);
        mono.save(root + u'/' + *folder + "/original.png", "png");
        return root;
    }

    static void writeSettings(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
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

// The picture load as it was: a picture whose sides passed was decoded whole.
void oldLoadCase(benchmark::State& state, const QString& root, const QString& folder)
{
    Cost cost;
    for (auto _ : state)
        cost = inChild([&] {
            QImageReader::setAllocationLimit(0);
            QImageReader reader(root + u'/' + folder + "/original.png", "png");
            QImage image;
            if (!reader.read(&image))
                return 0;
            image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            return image.isNull() ? 0 : 1;
        });
    state.counters["peak_MB"] = cost.peakMB;
    state.counters["kept_MB"] = cost.keptMB;
    state.counters["readable"] = cost.readable;
}

void loadModeCase(benchmark::State& state, const QString& root, const QString& folder, CaptureMode mode)
{
    Cost cost;
    for (auto _ : state)
        cost = inChild([&] { return CaptureDisk::loadImage(root, folder, mode).has_value() ? 1 : 0; });
    state.counters["peak_MB"] = cost.peakMB;
    state.counters["kept_MB"] = cost.keptMB;
    state.counters["readable"] = cost.readable;
}

// A settings file read as the program starts: `checked` first as it does now, else as it was.
// readable: 1 when the setting in the file was read.
void settingsCase(benchmark::State& state, const QString& path, bool checked)
{
    Cost cost;
    for (auto _ : state) {
        cost = inChild([&] {
            if (checked)
                settingsfile::check(path);
            QSettings settings(path, QSettings::IniFormat);
            return settings.value("Appearance").toString() == "dark" ? 1 : 0;
        });
        // A refused file is put back for the next run.
        if (QFile::exists(path + ".refused"))
            QFile::rename(path + ".refused", path);
    }
    state.counters["peak_MB"] = cost.peakMB;
    state.counters["kept_MB"] = cost.keptMB;
    state.counters["readable"] = cost.readable;
}

void BM_ScanOrdinary(benchmark::State& state) { scanCase(state, histories().ordinary); }
void BM_ScanText5M(benchmark::State& state) { scanCase(state, histories().text5M); }
void BM_ScanText60M(benchmark::State& state) { scanCase(state, histories().text60M); }
void BM_ScanUnknownKey3M(benchmark::State& state) { scanCase(state, histories().unknownKey); }
void BM_LoadOrdinaryPicture(benchmark::State& state)
{
    loadCase(state, histories().ordinary, histories().ordinaryFolder);
}
void BM_LoadHugePicture(benchmark::State& state)
{
    loadCase(state, histories().picture, histories().pictureFolder);
}

void BM_LoadSquare16384_old(benchmark::State& state)
{
    oldLoadCase(state, histories().square, histories().squareFolder);
}
void BM_LoadSquare16384(benchmark::State& state)
{
    loadModeCase(state, histories().square, histories().squareFolder, CaptureMode::region);
}
void BM_LoadLong65454_old(benchmark::State& state) { oldLoadCase(state, histories().tall, histories().tallFolder); }
void BM_LoadLong65454(benchmark::State& state)
{
    loadModeCase(state, histories().tall, histories().tallFolder, CaptureMode::longshot);
}
void BM_SettingsHotKeys100MB_old(benchmark::State& state) { settingsCase(state, histories().hotKeysSettings, false); }
void BM_SettingsHotKeys100MB(benchmark::State& state) { settingsCase(state, histories().hotKeysSettings, true); }
void BM_SettingsRandom100MB_old(benchmark::State& state) { settingsCase(state, histories().randomSettings, false); }
void BM_SettingsRandom100MB(benchmark::State& state) { settingsCase(state, histories().randomSettings, true); }

BENCHMARK(BM_ScanOrdinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanText5M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanText60M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScanUnknownKey3M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadOrdinaryPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadHugePicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadSquare16384_old)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadSquare16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadLong65454_old)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadLong65454)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SettingsHotKeys100MB_old)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SettingsHotKeys100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SettingsRandom100MB_old)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SettingsRandom100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
        reporter.printRatio(name, name, "BM_ScanOrdinary", "refused or read within a few times the reference");
    for (const char* name : {"BM_LoadHugePicture", "BM_LoadSquare16384", "BM_LoadLong65454"})
        reporter.printRatio(name, name, "BM_LoadOrdinaryPicture", "refused before decoding");
    for (const char* name : {"BM_LoadSquare16384_old", "BM_LoadLong65454_old"})
        reporter.printRatio(name, name, "BM_LoadOrdinaryPicture", "as it was");
    benchmark::Shutdown();
    return 0;
}
