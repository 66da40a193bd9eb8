/*
 * Stacks a read-only text view in a rounded box above a right-aligned copy button. The panel keeps
 * the text beside the view's own content, and the button hands that stored text to the owner's
 * callback, so a selection in the view has no effect on what is copied.
 */
#include "kit/ocrtextpanel.h"

#include "kit/chromeshapes.h"
#include "kit/palette.h"
#include "kit/readonlytext.h"
#include "kit/toolbaricon.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kelvaro {

OCRTextPanel::OCRTextPanel(const QString& text, Copy copy, QWidget* parent)
    : QWidget(parent), text_(text), copyText_(std::move(copy))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* well = new RoundedWell(&Palette::surface, 10, this);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(8, 8, 8, 8);
    wellLayout->setSpacing(4);
    view_ = new ReadOnlyText(text, well);
    wellLayout->addWidget(view_);
    // The box takes the spare height; the button row keeps its own.
    column->addWidget(well, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    copy_ = new ToolbarIcon(QStringLiteral("复制全部文字"), QStringLiteral("doc.on.doc"), 32, this);
    copy_->setAction([this] {
        // Invoking an empty std::function would throw, so a panel made without a callback ignores
        // the click.
        if (copyText_)
            copyText_(text_);
    });
    buttons->addWidget(copy_);
    column->addLayout(buttons);
}

QString OCRTextPanel::text() const
{
    return text_;
}

void OCRTextPanel::setText(const QString& text)
{
    text_ = text;
    view_->setText(text);
}

} // namespace kelvaro
