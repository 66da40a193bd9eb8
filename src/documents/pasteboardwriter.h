#pragma once

#include "platform/pasteboard.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QImage>
#include <QString>

#include <exception>

namespace kelvaro {

// The clipboard refused the data; what() is the text shown to users. Thrown by every
// clipboard write of the program.
class PasteboardError : public std::exception {
public:
    enum class Kind { write };

    explicit PasteboardError(Kind kind = Kind::write) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    const char* what() const noexcept override { return "无法写入剪贴板。"; }
    QString description() const { return QString::fromUtf8(what()); }

    bool operator==(const PasteboardError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Every write replaces the whole clipboard with one item and throws PasteboardError when the
// clipboard refuses it. Called on the GUI thread with data prepared in the background.
class PasteboardWriter {
public:
    using PasteboardError = kelvaro::PasteboardError;

    // One animated GIF: the GIF data and a still PNG poster in one item, so applications that
    // cannot paste an animation paste the poster. The poster is encoded first; when that fails
    // ImageError::Kind::encode is thrown and the clipboard is left as it was. The GIF bytes
    // are not checked.
    static void gif(Pasteboard& pasteboard, const QByteArray& gifData, const QImage& poster);
    // PNG data (a marked-up screenshot), as the only representation.
    static void png(Pasteboard& pasteboard, const QByteArray& pngData);
    // Plain text (a colour value, recognised or translated text).
    static void text(Pasteboard& pasteboard, const QString& text);
};

} // namespace kelvaro
