/*
 * Sets up a frameless plain-text view with a transparent background, so that its parent shows
 * through. Its palette stores plain colours, which do not adapt by themselves, so they are set
 * again on each appearance change.
 */
#include "kit/readonlytext.h"

#include "kit/palette.h"

namespace kelvaro {

ReadOnlyText::ReadOnlyText(const QString& text, QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Must follow setReadOnly(), which resets these flags and would drop selection by keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setViewportMargins(1, 4, 1, 4);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setAccessibleName(QStringLiteral("识别出的文字"));
    applyColors();
    // With `this` as context, the connection ends when the view is destroyed.
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { applyColors(); });
    setText(text);
}

void ReadOnlyText::setText(const QString& text)
{
    if (toPlainText() != text)
        setPlainText(text);
}

void ReadOnlyText::applyColors()
{
    // Starts from the current palette to leave the other roles alone.
    QPalette pal = palette();
    pal.setColor(QPalette::Text, Palette::text());
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    setPalette(pal);
}

} // namespace kelvaro
