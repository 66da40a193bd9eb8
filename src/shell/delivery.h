#pragma once

#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "review/quickcapturedraft.h"
#include "shell/captureerror.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace kelvaro {

// Where a finished capture goes.
struct CaptureDestination {
    enum class Kind { file, clipboard, pin };
    Kind kind = Kind::clipboard;
    QString path; // file only

    static CaptureDestination file(QString path) { return {Kind::file, std::move(path)}; }
    static CaptureDestination clipboard() { return {Kind::clipboard, {}}; }
    static CaptureDestination pin() { return {Kind::pin, {}}; }
    bool operator==(const CaptureDestination&) const = default;
};

// What the background step of a delivery hands back: the PNG for the clipboard, the marked
// picture for a pin (a file is already written), and the thumbnail for the preview card.
struct CaptureDelivery {
    QByteArray png;
    QImage rendered;
    std::optional<QImage> thumbnail;
};

// The longer side of a preview card's thumbnail.
inline constexpr int previewThumbnailSide = 384;

// Renders the marks, then encodes PNG (clipboard), writes the file atomically (file) or keeps
// the picture (pin), and makes the thumbnail; a failed thumbnail is no failure. Touches no
// interface state: runs on any thread.
Attempt<CaptureDelivery> prepareDelivery(const QuickCaptureResult& result,
                                         const CaptureDestination& destination);

// "霁图-2024-05-31": the name a saved capture is offered under, the date in UTC.
QString captureFileName(const QDateTime& now);

// The preview card's message and symbol for a destination.
QString previewMessage(CaptureDestination::Kind kind);
QString previewIcon(CaptureDestination::Kind kind);

} // namespace kelvaro
