#pragma once

#include "documents/capturerecord.h"
#include "documents/recordingerror.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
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
    // A record.json beyond this is not one this program wrote; it counts as unreadable.
    static constexpr std::int64_t maxRecordBytes = 64 * 1024 * 1024;
    // Stored thumbnails are at most 360 pixels a side; a far larger file is not opened.
    static constexpr int maxThumbnailSide = 4096;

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
    // After a failure no folder of the record exists. A GIF record without data throws
    // RecordingError(missingGIF).
    static void writeNew(const QImage& image, const std::optional<QByteArray>& gif,
                         const CaptureRecord& record, const QString& root,
                         const CaptureEncoders& encoders = CaptureEncoders::standard());

    // Replaces record.json of the existing record folder atomically; creates nothing. `folder`
    // empty means the canonical folder name.
    static void update(const CaptureRecord& record, const QString& root, const QString& folder = {});

    // Reads every record folder; throws only when the root cannot be created or listed.
    static ScanResult scan(const QString& root);

    // Stored files of a record folder, read without following links out of the root. None
    // when the file is missing or cannot be decoded.
    static std::optional<QImage> loadImage(const QString& root, const QString& folder);
    static std::optional<QByteArray> loadGif(const QString& root, const QString& folder);
    static std::optional<QImage> loadThumbnail(const QString& root, const QString& folder);
};

} // namespace kelvaro
