#include "panels/historyremovalsheet.h"

#include "documents/capturelibrary.h"
#include "kit/chromeshapes.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "panels/historychrome.h"
#include "panels/historystate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kelvaro {

HistoryRemovalSheet::HistoryRemovalSheet(CaptureLibrary& library, HistoryState& state, QWidget* window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("移到废纸篓"));
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Palette::chrome());
    colors.setColor(QPalette::WindowText, Palette::text());
    setPalette(colors);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("将这张截图移到废纸篓？"), this);
    heading->setFont(pixelFont(font(), 13, QFont::DemiBold));
    column->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("截图、标注和识别文字会从历史中移除。"), this);
    setTextColor(*text, Palette::secondary());
    column->addWidget(text);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = historychrome::icon(QStringLiteral("取消"), "xmark", 32, this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAction([this] { reject(); });
    auto* remove = historychrome::icon(QStringLiteral("移到废纸篓"), "trash", 32, this);
    remove->setObjectName(QStringLiteral("remove"));
    remove->setDestructive(true);
    QPointer<HistoryState> guardedState(&state);
    QPointer<CaptureLibrary> guardedLibrary(&library);
    remove->setAction([guardedState, guardedLibrary] {
        if (guardedState && guardedLibrary)
            guardedState->confirmRemoval([guardedLibrary](const QUuid& id) { guardedLibrary->remove(id); });
    });
    row->addWidget(cancel);
    row->addWidget(remove);
    column->addLayout(row);
    connect(this, &QDialog::finished, this, [guardedState] {
        if (guardedState)
            guardedState->dismissRemoval();
    });
}

void HistoryRemovalSheet::present()
{
    adjustSize();
    place();
    parentWidget()->installEventFilter(this);
    open();
}

void HistoryRemovalSheet::place()
{
    QWidget* window = parentWidget();
    // Under the window's title bar, centred, as a sheet slides out of it.
    move(window->mapToGlobal(QPoint((window->width() - width()) / 2, 0)));
}

bool HistoryRemovalSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place();
    return QDialog::eventFilter(watched, event);
}

void HistoryRemovalSheet::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Without a frame, an edge sets the sheet off the window beneath.
    QPainter painter(this);
    painter.setPen(Palette::edge());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace kelvaro
