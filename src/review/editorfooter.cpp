/*
 * Chooses the text of the editor's bottom strip and draws it. setMessage() stores the full
 * message, refreshText() turns it into one line cut to the label's width, and refreshColors()
 * colours it by the problem flag. Because message_ keeps the uncut text, the event filter can cut
 * it afresh whenever the label is resized. Colours are also renewed on appearance, palette and
 * style changes.
 */
#include "review/editorfooter.h"

#include "capture/overlaystyle.h"
#include "kit/keyglyphs.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kelvaro {

QString editorFooterHint(std::optional<MarkupTool> tool)
{
    if (!tool)
        return QStringLiteral("拖动标注调整位置 · 双击文字修改");
    return markuptool::usageHint(*tool);
}

EditorFooterMessage editorFooterMessage(const std::optional<QString>& status, bool isError,
                                        const std::optional<QString>& saveError, bool busy,
                                        std::optional<MarkupTool> tool)
{
    // isError is not tied to a status: true without one, it marks even the busy text or the tool's
    // hint as a problem.
    const bool problem = isError || saveError.has_value();
    if (status)
        return {*status, problem};
    if (saveError)
        return {*saveError, problem};
    if (busy)
        return {QStringLiteral("正在处理图片…"), problem};
    return {editorFooterHint(tool), problem};
}

EditorFooter::EditorFooter(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(8);

    messageLabel_ = new QLabel(this);
    messageLabel_->setFont(overlaystyle::interfaceFont(11, QFont::Normal));
    // A label guesses the format by default; plain text shows angle brackets in a message as they
    // are.
    messageLabel_->setTextFormat(Qt::PlainText);
    // Cut to the room there is: the label never widens the window.
    messageLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    messageLabel_->setMinimumWidth(0);
    // Cut again whenever the label's room changes, also when the retry button comes or goes.
    messageLabel_->installEventFilter(this);
    row->addWidget(messageLabel_, 1);

    retry_ = new ToolbarIcon(QStringLiteral("重试写入历史"), QStringLiteral("arrow.clockwise"), 24, this);
    retry_->setBordered(true);
    // A hidden widget takes no room in the layout, so the message gets the button's width until
    // setRetryShown(true).
    retry_->hide();
    row->addWidget(retry_);

    dimensions_ = new QLabel(this);
    // Digits of equal width; the Latin monospace first, so the sign and spaces stay narrow.
    QFont digits = overlaystyle::monospacedFont(11, QFont::Normal);
    // family() is read before setFamilies() takes effect, so the font's former family stays on as
    // the fallback.
    digits.setFamilies({QStringLiteral("DejaVu Sans Mono"), digits.family()});
    dimensions_->setFont(digits);
    dimensions_->setTextFormat(Qt::PlainText);
    row->addWidget(dimensions_);

    setFixedHeight(34);
    refreshColors();
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { refreshColors(); });
}

void EditorFooter::setMessage(const EditorFooterMessage& message)
{
    // An unchanged message skips the cutting and colouring, except while the label is still empty,
    // as it is before the first message.
    if (message == message_ && !messageLabel_->text().isEmpty())
        return;
    message_ = message;
    refreshText();
    refreshColors();
}

void EditorFooter::setRetryShown(bool shown)
{
    retry_->setVisible(shown);
}

void EditorFooter::setDimensions(const QString& dimensions)
{
    dimensions_->setText(dimensions);
}

void EditorFooter::setRetryAction(std::function<void()> action)
{
    retry_->setAction(std::move(action));
}

bool EditorFooter::eventFilter(QObject* watched, QEvent* event)
{
    // Setting the text from here starts no resize loop, since the label's Ignored policy keeps its
    // width independent of its text. The event still goes on to the label.
    if (watched == messageLabel_ && event->type() == QEvent::Resize)
        refreshText();
    return QWidget::eventFilter(watched, event);
}

void EditorFooter::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // refreshColors() sets the palettes of the two labels, not of the footer, so it does not bring
    // the footer back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshColors();
}

void EditorFooter::refreshText()
{
    const QFontMetrics metrics(messageLabel_->font());
    // Literal texts name keys by their glyphs; shown, they use this platform's key names.
    QString line = displayKeyText(message_.text);
    // Done before measuring, so that a message of several lines is cut as one.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int room = std::max(0, messageLabel_->width());
    // A label without width yet gets the whole line; cutting to 0 would lose the text. Its first
    // resize cuts it properly.
    messageLabel_->setText(room > 0 ? metrics.elidedText(line, Qt::ElideRight, room) : line);
    // The tooltip gives the whole line only when the label had to cut it.
    messageLabel_->setToolTip(messageLabel_->text() == line ? QString() : line);
}

void EditorFooter::refreshColors()
{
    QPalette message = messageLabel_->palette();
    message.setColor(QPalette::WindowText, message_.problem ? Palette::problem() : Palette::secondary());
    messageLabel_->setPalette(message);
    QPalette dims = dimensions_->palette();
    dims.setColor(QPalette::WindowText, Palette::secondary());
    dimensions_->setPalette(dims);
}

void EditorFooter::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::chrome());
}

} // namespace kelvaro
