/*
 * Builds a search box out of a frameless line edit, a glyph and a clear button, and paints the
 * frame around them itself. Typing, setQuery() and the clear button all change the edit's text,
 * and its textChanged signal is the one place that shows or hides the button and emits
 * queryChanged. Colours are set by applyColors(), once at the end of the constructor and again at
 * each appearance change. It uses the edit and the button, so both must exist before it runs.
 */
#include "panels/capturesearchfield.h"

#include "kit/palette.h"
#include "kit/toolbaricon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kelvaro {

CaptureSearchField::CaptureSearchField(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(33);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);

    auto* magnifier = new ToolbarGlyph(QStringLiteral("magnifyingglass"), 12, this);
    magnifier->setColor(std::nullopt);
    // applyColors() finds the glyph again by this name, as no member keeps it.
    magnifier->setObjectName(QStringLiteral("magnifier"));
    row->addWidget(magnifier);

    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(QStringLiteral("搜索截图"));
    edit_->setAccessibleName(QStringLiteral("搜索截图或图片文字"));
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = edit_->font();
    font.setPixelSize(12);
    edit_->setFont(font);
    // The focus goes to the edit, but the frame that shows it belongs to this widget, which would
    // otherwise not learn of the change.
    edit_->installEventFilter(this);
    row->addWidget(edit_, 1);

    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    // Clicking the button leaves the keyboard focus in the edit, so the user can type on at once.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setCursor(Qt::ArrowCursor);
    clear_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    clear_->setVisible(false);
    row->addWidget(clear_);

    connect(clear_, &QToolButton::clicked, this, [this] { setQuery(QString()); });
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        emit queryChanged(text);
    });
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { applyColors(); });
    applyColors();
}

QString CaptureSearchField::query() const
{
    return edit_->text();
}

void CaptureSearchField::setQuery(const QString& query)
{
    // QLineEdit stays silent when the text is the same, so setting an unchanged query emits no
    // queryChanged.
    edit_->setText(query);
}

void CaptureSearchField::applyColors()
{
    if (auto* magnifier = findChild<ToolbarGlyph*>(QStringLiteral("magnifier")))
        magnifier->setColor(Palette::secondary());
    useIcon(clear_, QStringLiteral("xmark.circle.fill"), QStringLiteral("清除搜索"), 13,
            Palette::secondary());
    QPalette colors = edit_->palette();
    // A transparent base lets the rounded surface from paintEvent() show through the edit.
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, Palette::text());
    colors.setColor(QPalette::PlaceholderText, Palette::secondary());
    colors.setColor(QPalette::Highlight, Palette::accent());
    edit_->setPalette(colors);
    update();
}

void CaptureSearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    painter.fillPath(shape, Palette::surface());
    painter.setPen(QPen(edit_->hasFocus() ? Palette::selectionEdge() : Palette::edge(), 1));
    painter.drawPath(shape);
}

bool CaptureSearchField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update(); // the edge shows the focus
    // The event is only observed: passing it on lets the edit handle its own focus change.
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvaro
