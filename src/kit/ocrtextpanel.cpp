#include "kit/ocrtextpanel.h"

#include "kit/palette.h"
#include "kit/readonlytext.h"
#include "kit/toolbaricon.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kelvaro {

namespace {

// The text's well: the surface colour in a rounded rectangle of radius 10 with a 1-point edge.
class TextWell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Palette::edge(), 1));
        p.setBrush(Palette::surface());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

OCRTextPanel::OCRTextPanel(const QString& text, Copy copy, QWidget* parent)
    : QWidget(parent), text_(text), copyText_(std::move(copy))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* well = new TextWell(this);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(8, 8, 8, 8);
    wellLayout->setSpacing(4);
    view_ = new ReadOnlyText(text, well);
    wellLayout->addWidget(view_);
    column->addWidget(well, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    copy_ = new ToolbarIcon(QStringLiteral("复制全部文字"), QStringLiteral("doc.on.doc"), 32, this);
    copy_->setAction([this] {
        if (copyText_)
            copyText_(text_, false);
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
