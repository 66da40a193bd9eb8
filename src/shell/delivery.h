#pragma once

#include "documents/capturerecord.h"
#include "documents/capturerecordoutput.h"
#include "documents/markup.h"
#include "review/quickcapturedraft.h"
#include "shell/captureerror.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace kelvaro {

// Where a finished capture goes.
using CaptureDestination = CaptureRecordOutput::Destination;

// What the background step of a delivery hands back: the output made ready (a file is
// already written) and the thumbnail for the preview card.
struct CaptureDelivery {
    CaptureRecordOutput::Prepared prepared;
    std::optional<QImage> thumbnail;
};

// The longer side of a preview card's thumbnail.
inline constexpr int previewThumbnailSide = 384;

// Prepares the output (see CaptureRecordOutput::prepare) and makes the thumbnail; a failed
// thumbnail is no failure. Touches no interface state: runs on any thread.
Attempt<CaptureDelivery> prepareDelivery(const QuickCaptureResult& result,
                                         const CaptureDestination& destination);

// "霁图-2024-05-31": the name a saved capture is offered under, the date in UTC.
QString captureFileName(const QDateTime& now);

// The preview card's message and symbol for a destination.
QString previewMessage(CaptureDestination::Kind kind);
QString previewIcon(CaptureDestination::Kind kind);

} // namespace kelvaro
