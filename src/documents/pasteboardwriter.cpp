/*
 * Puts a GIF with its poster, PNG bytes or plain text on the clipboard: each call fills one new
 * QMimeData and hands it to a shared helper that turns a refusal into an exception.
 */
#include "documents/pasteboardwriter.h"

#include "documents/pngencoder.h"

namespace kelvaro {

namespace {

// Takes ownership of the item. A false result from write is the refusal signal, so the callers
// need no check of their own.
void writeOrThrow(Pasteboard& pasteboard, std::unique_ptr<QMimeData> item)
{
    if (!pasteboard.write(std::move(item)))
        throw PasteboardError(PasteboardError::Kind::write);
}

} // namespace

void PasteboardWriter::gif(Pasteboard& pasteboard, const QByteArray& gifData, const QImage& poster)
{
    const QByteArray posterPng = encodePng(poster);
    auto item = std::make_unique<QMimeData>();
    item->setData(QString::fromLatin1(pasteboardtype::gif), gifData);
    item->setData(QString::fromLatin1(pasteboardtype::png), posterPng);
    writeOrThrow(pasteboard, std::move(item));
}

void PasteboardWriter::png(Pasteboard& pasteboard, const QByteArray& pngData)
{
    auto item = std::make_unique<QMimeData>();
    item->setData(QString::fromLatin1(pasteboardtype::png), pngData);
    writeOrThrow(pasteboard, std::move(item));
}

void PasteboardWriter::text(Pasteboard& pasteboard, const QString& text)
{
    auto item = std::make_unique<QMimeData>();
    item->setText(text);
    writeOrThrow(pasteboard, std::move(item));
}

} // namespace kelvaro
