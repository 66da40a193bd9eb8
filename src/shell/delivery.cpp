#include "shell/delivery.h"

#include "documents/filewrite.h"
#include "documents/imageerror.h"
#include "documents/imagepipeline.h"

#include <QTimeZone>

namespace kelvaro {

Attempt<CaptureDelivery> prepareDelivery(const QuickCaptureResult& result,
                                         const CaptureDestination& destination)
{
    return attempt([&] {
        CaptureDelivery delivery;
        QImage rendered = ImagePipeline::render(result.capture.image, result.marks);
        switch (destination.kind) {
        case CaptureDestination::Kind::file:
            writeFileAtomically(destination.path, ImagePipeline::png(rendered));
            break;
        case CaptureDestination::Kind::clipboard:
            delivery.png = ImagePipeline::png(rendered);
            break;
        case CaptureDestination::Kind::pin:
            break;
        }
        try {
            delivery.thumbnail = ImagePipeline::thumbnail(rendered, previewThumbnailSide);
        } catch (const std::exception&) {
            // The card is only a confirmation; the delivery stands without it.
        }
        if (destination.kind == CaptureDestination::Kind::pin)
            delivery.rendered = std::move(rendered);
        return delivery;
    });
}

QString captureFileName(const QDateTime& now)
{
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
