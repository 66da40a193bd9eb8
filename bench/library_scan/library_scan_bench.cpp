// Opening the history: the start-up scan of 5,000 record folders whose record.json hold 20
// marks each. The reference is merely reading every record.json and testing each
// original.png in the same run; the scan must stay within twice that.
#include "documents/capturedisk.h"
#include "ratioreporter.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaro;

namespace {

// Sets the number of folders written, the count a scan must return and the label in the report, so
// the three change together.
constexpr int recordCount = 5000;

// Builds the marks from the seed alone, so each run writes the same ones. The kind depends on i %
// 5, which gives four of each of the five kinds per record.
std::vector<Markup> twentyMarks(int seed)
{
    std::vector<Markup> marks;
    for (int i = 0; i < 20; ++i) {
        // Kept within 0 to 899 by the remainder: seed 150 with i = 0 gives 1050 % 900 = 150. Seeds
        // 900 apart give the same marks, so records 0 and 900 differ in id and time but not in
        // marks.
        const double x = (seed * 7 + i * 13) % 900;
        switch (i % 5) {
        case 0:
            marks.push_back(Markup{MarkupTool::rectangle,
                                   InkColor::red,
                                   3,
                                   {{x, 10}, {x + 120, 80}},
                                   {},
                                   {},
                                   MarkupStyle::shape(MarkupShape::rectangle, false)});
            break;
        case 1:
            marks.push_back(Markup{MarkupTool::arrow,
                                   InkColor::amber,
                                   4,
                                   {{x, 40}, {x + 60, 200}},
                                   {},
                                   {},
                                   MarkupStyle::arrow(ArrowHead::solid)});
            break;
        case 2: {
            Markup pen{MarkupTool::pen, InkColor::blue, 3, {}, {}, {}, {}};
            // A shallow zigzag of 24 points: x advances 2.5 a point, 57.5 in all, while y climbs
            // from 300 to 310.5 and drops back after every seventh point.
            for (int p = 0; p < 24; ++p)
                pen.points.push_back({x + p * 2.5, 300 + (p % 7) * 1.75});
            marks.push_back(pen);
            break;
        }
        case 3:
            marks.push_back(Markup{MarkupTool::text,
                                   InkColor::black,
                                   20,
                                   {{x, 400}},
                                   QStringLiteral("这里需要修改 step"),
                                   {},
                                   MarkupStyle::text(true)});
            break;
        default:
            // The one kind that passes i in the sixth field, which the others leave empty; the
            // values are 4, 9, 14 and 19.
            marks.push_back(Markup{MarkupTool::step,
                                   InkColor::mint,
                                   27,
                                   {{x, 500}},
                                   {},
                                   i,
                                   MarkupStyle::badge(MarkupShape::oval)});
            break;
        }
    }
    return marks;
}

// The folder tree both benchmarks read. It owns the temporary directory, which QTemporaryDir
// removes when the object is destroyed, so root is valid only as long as this lives.
struct History {
    QTemporaryDir temp;
    QString root;
    std::int64_t jsonBytes = 0;

    History()
    {
        root = temp.path() + "/Captures";
        // mkdir() in the loop creates a single level, so the parent has to exist first.
        QDir().mkpath(root);
        for (int i = 0; i < recordCount; ++i) {
            CaptureRecord r;
            r.id = QUuid::createUuid();
            // Successive records lie 60 apart, so no two share a creation time.
            r.createdAt = Timestamp{700000000.0 + i * 60.0};
            r.width = 1440;
            r.height = 900;
            r.marks = twentyMarks(i);
            r.ocrText = QStringLiteral("Build succeeded 构建成功\nwarning: unused variable");
            r.ocrState = OCRState::ready;
            const QString dir = root + u'/' + CaptureDisk::folderName(r.id);
            QDir().mkdir(dir);
            const QByteArray json = encodeRecord(r);
            // Adds up the encoded sizes as they are written, so the json_MB counter needs no
            // second pass over the disk.
            jsonBytes += json.size();
            QFile f(dir + "/record.json");
            f.open(QIODevice::WriteOnly);
            f.write(json);
            // Four bytes are enough here, as the reference tests the picture with stat() and never
            // opens it. Both files are closed, and so flushed, when they go out of scope at the
            // end of each pass.
            QFile png(dir + "/original.png");
            png.open(QIODevice::WriteOnly);
            png.write("\x89PNG");
        }
    }
};

// Built on the first call and then shared. Both benchmarks call it before their timed loop, so
// writing the folders is not timed, and either one can run without the other.
History& history()
{
    static History h;
    return h;
}

// The plain way: list the folder, read each record.json, stat each original.png.
void BM_ReferenceReadBytes(benchmark::State& state)
{
    const QByteArray root = QFile::encodeName(history().root);
    // One buffer of 1 MiB serves all the files, which keeps allocation out of the timing.
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::size_t total = 0;
        DIR* dir = ::opendir(root.constData());
        while (const dirent* entry = ::readdir(dir)) {
            // Skips "." and "..", which readdir() also returns, along with any hidden entry.
            if (entry->d_name[0] == '.')
                continue;
            const std::string folder = root.toStdString() + '/' + entry->d_name;
            const int fd = ::open((folder + "/record.json").c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n;
            // A read may return less than the whole file, so it repeats until 0 at the end of the
            // file; a negative result ends the loop too.
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
                total += std::size_t(n);
            ::close(fd);
            struct stat st;
            // Adds 1 when the picture exists. Bytes and pictures share one total, which is handed
            // to DoNotOptimize so that the compiler cannot drop the work.
            total += ::stat((folder + "/original.png").c_str(), &st) == 0;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(total);
    }
    state.counters["json_MB"] = double(history().jsonBytes) / 1e6;
}
BENCHMARK(BM_ReferenceReadBytes)->Unit(benchmark::kMillisecond);

void BM_Scan(benchmark::State& state)
{
    const QString root = history().root;
    for (auto _ : state) {
        const CaptureDisk::ScanResult result = CaptureDisk::scan(root);
        // A scan that skipped folders would look faster than it is, so anything but 5,000 records
        // with none unreadable is reported as an error instead of a time.
        if (result.records.size() != std::size_t(recordCount) || result.unreadableCount != 0)
            state.SkipWithError("the scan lost records");
        benchmark::DoNotOptimize(result.records.data());
    }
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, {}, [](const bench::RatioReporter& reporter) {
        // The two names are those of the functions registered above; renaming a benchmark means
        // changing it here as well.
        reporter.printRatio("scan of " + std::to_string(recordCount) + " folders", "BM_Scan",
                            "BM_ReferenceReadBytes", "at most 2x slower");
    });
}
