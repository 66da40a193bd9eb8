/*
 * Turns a reviewed capture into what the shell hands on: prepareDelivery makes the output first,
 * then a thumbnail from the prepared picture, and returns both in one Attempt. The other functions
 * are plain lookups that supply the offered file name and the preview card's wording and symbol.
 */
#include "shell/delivery.h"

#include "documents/imagepipeline.h"

#include <QTimeZone>

namespace kelvaro {

Attempt<CaptureDelivery> prepareDelivery(const QuickCaptureResult& result,
                                         const CaptureDestination& destination)
{
    CaptureDelivery delivery{CaptureRecordOutput::prepare(result.capture.image, result.marks, destination),
                             std::nullopt};
    // Checked before the thumbnail step, so the picture below is read only from a preparation that
    // reported no error.
    if (delivery.prepared.error)
        return Attempt<CaptureDelivery>::failure(CaptureError::failure(*delivery.prepared.error));
    try {
        delivery.thumbnail = ImagePipeline::thumbnail(delivery.prepared.picture, previewThumbnailSide);
    } catch (const std::exception&) {
        // The card is only a confirmation; the delivery stands without it.
    }
    return Attempt<CaptureDelivery>::success(std::move(delivery));
}

QString captureFileName(const QDateTime& now)
{
    // 01:00 on 1 June at UTC+8 is still 17:00 on 31 May in UTC, so the name ends in 05-31. No
    // suffix is added.
    return QStringLiteral("霁图-") + now.toTimeZone(QTimeZone::utc()).date().toString(Qt::ISODate);
}

QString previewMessage(CaptureDestination::Kind kind)
{
    switch (kind) {
    case CaptureDestination::Kind::file:
        return QStringLiteral("已保存 PNG");
    case CaptureDestination::Kind::clipboard:
        return QStringLiteral("已复制 · ⌘V");
    case CaptureDestination::Kind::pin:
        return QStringLiteral("已贴图");
    }
    return {};
}

QString previewIcon(CaptureDestination::Kind kind)
{
    switch (kind) {
    case CaptureDestination::Kind::file:
        return QStringLiteral("checkmark");
    case CaptureDestination::Kind::clipboard:
        return QStringLiteral("doc.on.doc");
    case CaptureDestination::Kind::pin:
        return QStringLiteral("pin");
    }
    return {};
}

} // namespace kelvaro
