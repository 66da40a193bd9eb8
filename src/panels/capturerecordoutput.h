#pragma once

#include "documents/capturerecord.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThreadPool;

namespace kelvaro {

class Pasteboard;

// Hands a stored record back to the user with its marks burnt in again: onto the clipboard,
// or as the picture of a pin. prepare() does the heavy part on a pool thread; the clipboard
// is written on the GUI thread. Failures come back as their user-facing message, never thrown.
namespace CaptureRecordOutput {

// A copy or a pin made ready to hand out.
struct Prepared {
    // Why it cannot be handed out; nothing else is set then.
    std::optional<QString> error;
    // A pin: the picture with its marks. A GIF copy: the unmarked poster.
    QImage picture;
    // A still's copy: a PNG of the picture with its marks.
    QByteArray png;
    // A GIF's copy: its data.
    std::optional<QByteArray> gif;
};

// Any thread. A pin is `image` with the record's marks drawn on it. A copy of a GIF recording
// is its GIF data with `image` as the unmarked poster ("原始 GIF 文件无法打开。" when `gif` is
// none); a copy of any other record is a PNG of `image` with its marks. No `image` is
// "无法打开这张图片。".
Prepared prepare(const CaptureRecord& record, const std::optional<QImage>& image,
                 const std::optional<QByteArray>& gif, bool asPin);

// GUI thread: hands out what prepare() made, a copy as the clipboard's only item, a pin's
// picture to `pin`. The error message, or none on success; nothing is handed out on an error.
// Without a pasteboard a copy is refused.
std::optional<QString> deliver(const Prepared& prepared, bool asPin, Pasteboard* pasteboard,
                               const std::function<void(const QImage&)>& pin);

// What an output starts from: the record's unmarked picture and, for a GIF copy, its data.
struct Source {
    std::optional<QImage> image;
    std::optional<QByteArray> gif;
};

// The end of an output: its error message, or none on success. Runs on the GUI thread.
using Finish = std::function<void(std::optional<QString> error)>;

// The whole output in one call: `read` and prepare() run on `pool`, then deliver() on the GUI
// thread, then `finish`. `context` carries the job: the output happens as long as it lives
// (a window closing meanwhile does not stop a copy the user asked for).
void run(QThreadPool& pool, QObject* context, const CaptureRecord& record, std::function<Source()> read,
         bool asPin, std::shared_ptr<Pasteboard> pasteboard, std::function<void(const QImage&)> pin,
         Finish finish);

// Writes a record's GIF data to `path` on `pool`, in one atomic step, then `finish`.
void saveGIF(QThreadPool& pool, QObject* context, const QString& path, QByteArray data, Finish finish);

} // namespace CaptureRecordOutput

} // namespace kelvaro
