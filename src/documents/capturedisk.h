#pragma once

#include "documents/capturerecord.h"
#include "documents/recordingerror.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kelvaro {

// The image encoders a folder write uses; tests swap in ones that fail. Both throw on failure
// and may run on any thread.
struct CaptureEncoders {
    std::function<QByteArray(const QImage&)> png;
    // The image scaled so that its longer side is at most `maxSide`; smaller images unchanged.
    std::function<QImage(const QImage&, int maxSide)> thumbnail;

    static const CaptureEncoders& standard();
};

// The history folder on disk: one folder per record, named by its id in upper case, holding
// original.png, thumbnail.png, record.json and, for a GIF recording, recording.gif. New folders
// are written under a hidden ".<id>.staging" name and renamed into place, so a record folder
// is complete or absent. Stateless; every call runs on the calling thread. Folder-system
// failures throw std::system_error; encoder failures pass through as thrown.
class CaptureDisk {
public:
    CaptureDisk() = delete;

    static constexpr int thumbnailMaxSide = 360;
    // Records the program writes are kilobytes: a few hundred marks and at most
    // maxOcrTextLength characters of text. A larger record.json is refused unparsed (it
    // counts as unreadable), and one that would encode larger is not written.
    static constexpr std::int64_t maxRecordBytes = 16 * 1024 * 1024;
    // Stored thumbnails are at most 360 pixels a side; a far larger file is not opened.
    static constexpr int maxThumbnailSide = 4096;
    // GIF recordings are at most 960 pixels a side.
    static constexpr int maxGifSide = 4096;
    // The largest pictures the program takes. A capture of a screen, a window or a region is
    // cut from the X screen, which drivers set up at most 16384 pixels a side, and holds at
    // most the pixels of the desktop it was taken on: this machine's, or at least an 8K
    // monitor's (7680 × 4320) for a capture taken on a larger set-up before. A long
    // screenshot stops growing at 36 million pixels and 30,000 rows (LongshotAssembler).
    static constexpr int maxScreenSide = 16384;
    static constexpr std::int64_t minScreenPixels = std::int64_t(7680) * 4320;
    static constexpr std::int64_t maxLongPixels = 36'000'000;
    static constexpr int maxLongRows = 30'000;
    // The pixels of the largest capture of this machine's screens: the desktop spanning them
    // all, in device pixels, and at least minScreenPixels. Reads the screens: GUI thread only.
    static std::int64_t largestCapturePixels();
    // Whether a stored picture of this size could be one the program took in `mode` on a
    // desktop of `screenPixels`; a larger one is refused before it is decoded.
    static bool isPlausiblePicture(QSize size, CaptureMode mode, std::int64_t screenPixels = minScreenPixels);

    struct ScanResult {
        std::vector<CaptureRecord> records; // newest first
        int unreadableCount = 0;
        // The folder of each record whose folder name is not its canonical upper-case id.
        QHash<QUuid, QString> folderNames;
    };

    // $XDG_DATA_HOME/Kelvaro/Captures (~/.local/share/Kelvaro/Captures by default).
    static QString defaultRoot();
    // The canonical folder name of a record.
    static QString folderName(const QUuid& id);

    // Creates the record's folder with the image, its thumbnail, the GIF data of a GIF record
    // and the record's JSON, each flushed to the disk before the folder is renamed into place.
    // The staging folder is locked (flock) while it is written, so that a scan in another
    // instance leaves it alone. After a failure no folder of the record exists. A GIF record
    // without data throws RecordingError(missingGIF).
    static void writeNew(const QImage& image, const std::optional<QByteArray>& gif,
                         const CaptureRecord& record, const QString& root,
                         const CaptureEncoders& encoders = CaptureEncoders::standard());

    // Replaces record.json of the existing record folder atomically; creates nothing. `folder`
    // empty means the canonical folder name.
    static void update(const CaptureRecord& record, const QString& root, const QString& folder = {});

    // Reads every record folder; throws only when the root cannot be created or listed.
    // Staging folders and staged record.json rewrites that no running write holds (left by a
    // process that ended during a write) are removed: their records or changes were never
    // reported as stored.
    static ScanResult scan(const QString& root);

    // Stored files of a record folder, read without following links out of the root. None
    // when the file is missing, cannot be decoded or is larger than the program makes.
    // The picture is refused unless isPlausiblePicture(size, mode, screenPixels).
    static std::optional<QImage> loadImage(const QString& root, const QString& folder, CaptureMode mode,
                                           std::int64_t screenPixels = minScreenPixels);
    static std::optional<QByteArray> loadGif(const QString& root, const QString& folder);
    static std::optional<QImage> loadThumbnail(const QString& root, const QString& folder);
};

} // namespace kelvaro
