#pragma once

#include "documents/capturerecord.h"
#include "documents/markup.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class QObject;
class QThreadPool;

namespace kelvaro {

class Pasteboard;

// Hands a capture out with its marks burnt in: onto the clipboard, into a PNG file, or as the
// picture of a pin. Serves the stored records of the history and the status panel, the
// editor's open capture and a capture fresh from the quick review. prepare() does the heavy
// part on a pool thread; the clipboard and the pin are the GUI thread's (deliver()).
// Failures come back as their user-facing message, never thrown.
namespace CaptureRecordOutput {

// Where an output goes.
struct Destination {
    enum class Kind { file, clipboard, pin };
    Kind kind = Kind::clipboard;
    QString path; // file only

    static Destination file(QString path) { return {Kind::file, std::move(path)}; }
    static Destination clipboard() { return {Kind::clipboard, {}}; }
    static Destination pin() { return {Kind::pin, {}}; }
    // A stored record is copied or pinned.
    static Destination copyOrPin(bool asPin) { return asPin ? pin() : clipboard(); }
    bool operator==(const Destination&) const = default;
};

// An output made ready to hand out.
struct Prepared {
    // Why it cannot be handed out; nothing else is set then.
    std::optional<QString> error;
    // The picture with its marks. A GIF copy: the unmarked poster.
    QImage picture;
    // A still's copy: a PNG of the picture with its marks.
    QByteArray png;
    // A GIF's copy: its data.
    std::optional<QByteArray> gif;
};

// The user-facing message of a failed output step: the program's own errors keep their
// description, memory running out is a failed render, anything else shows its what() text.
QString describe(const std::exception_ptr& failure);

// Any thread. `image` with `marks` drawn on it, then for the clipboard a PNG of it, for a file
// that PNG written in one atomic step; the marked picture is kept for every destination.
Prepared prepare(const QImage& image, std::span<const Markup> marks, const Destination& destination);

// Any thread. A pin is `image` with the record's marks drawn on it. A copy of a GIF recording
// is its GIF data with `image` as the unmarked poster ("原始 GIF 文件无法打开。" when `gif` is
// none); a copy of any other record is a PNG of `image` with its marks. No `image` is
// "无法打开这张图片。".
Prepared prepare(const CaptureRecord& record, const std::optional<QImage>& image,
                 const std::optional<QByteArray>& gif, bool asPin);

// GUI thread: hands out what prepare() made, a copy as the clipboard's only item, a pin's
// picture to `pin` (nothing when `pin` is empty); a file is written already. The error
// message, or none on success; nothing is handed out on an error. Without a pasteboard a copy
// is refused.
std::optional<QString> deliver(const Prepared& prepared, Destination::Kind destination,
                               Pasteboard* pasteboard, const std::function<void(const QImage&)>& pin);

// The end of an output: its error message, or none on success. Runs on the GUI thread.
using Finish = std::function<void(std::optional<QString> error)>;

// The whole output in one call: `prepare` runs on `pool`, then deliver() on the GUI thread,
// then `finish`. `context` carries the job: the output happens as long as it lives (a window
// closing meanwhile does not stop a copy the user asked for).
void run(QThreadPool& pool, QObject* context, std::function<Prepared()> prepare,
         Destination::Kind destination, std::shared_ptr<Pasteboard> pasteboard,
         std::function<void(const QImage&)> pin, Finish finish);

// What a stored record's output starts from: its unmarked picture and, for a GIF copy, its data.
struct Source {
    std::optional<QImage> image;
    std::optional<QByteArray> gif;
};

// The copy or pin of a stored record: `read` and prepare() run on `pool` (see above).
void run(QThreadPool& pool, QObject* context, const CaptureRecord& record, std::function<Source()> read,
         bool asPin, std::shared_ptr<Pasteboard> pasteboard, std::function<void(const QImage&)> pin,
         Finish finish);

// Writes a record's GIF data to `path` on `pool`, in one atomic step, then `finish`.
void saveGIF(QThreadPool& pool, QObject* context, const QString& path, QByteArray data, Finish finish);

} // namespace CaptureRecordOutput

} // namespace kelvaro
