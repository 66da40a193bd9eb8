#pragma once

#include "documents/capturerecord.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

class Pasteboard;

// A picture, or the message of why it could not be made.
struct OutputImage {
    QImage image;
    std::optional<QString> error;
};

// Hands a stored record back to the user with its marks burnt in again: onto the clipboard,
// or as the picture of a pin. Heavy work runs off the GUI thread; the clipboard is written
// on the GUI thread. Failures come back as their user-facing message, never thrown.
namespace CaptureRecordOutput {

// Copies the record: a GIF recording as its GIF data with `image` as the unmarked poster
// (none when the data is missing: "原始 GIF 文件无法打开。", the clipboard untouched); any
// other record as a PNG of `image` with its marks. The future holds the error message, or
// none on success.
QFuture<std::optional<QString>> copy(const CaptureRecord& record, const QImage& image,
                                     const std::optional<QByteArray>& gif,
                                     std::shared_ptr<Pasteboard> pasteboard);

// `image` with `marks` drawn on it.
QFuture<OutputImage> pinImage(const QImage& image, std::vector<Markup> marks);

} // namespace CaptureRecordOutput

} // namespace kelvaro
