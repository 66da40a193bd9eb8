#include "platform/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

namespace kelvaro {

bool SystemPasteboard::write(std::unique_ptr<QMimeData> item)
{
    if (!item || !qGuiApp || QThread::currentThread() != qGuiApp->thread())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    QMimeData* data = item.release();
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // Qt reports no failure. The X11 backend hands back our own data only while we own the
    // selection, and a clipboard that cannot take data deletes it instead of keeping it.
    return clipboard->mimeData(QClipboard::Clipboard) == data;
}

bool FakePasteboard::write(std::unique_ptr<QMimeData> item)
{
    ++m_writeCount;
    m_contents.reset();
    if (m_refusing || !item)
        return false;
    m_contents = std::move(item);
    return true;
}

} // namespace kelvaro
