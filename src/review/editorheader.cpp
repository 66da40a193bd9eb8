/*
 * Builds and paints the editor's top strip: the brand mark, the title with an optional source line
 * below it, and three buttons. The uncut source stays in sourceText_, and each resize cuts it to
 * the label's current width. The source label exists only when a source was passed, so later code
 * tests source_ first. Colours are set once at construction and again on each appearance change.
 */
#include "review/editorheader.h"

#include "capture/overlaystyle.h"
#include "kit/brandartwork.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kelvaro {

EditorHeader::EditorHeader(CaptureMode mode, std::optional<QString> source, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(10);

    row->addWidget(new BrandMark(this), 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(capturemode::title(mode), this);
    title_->setFont(overlaystyle::interfaceFont(15, QFont::DemiBold));
    title_->setTextFormat(Qt::PlainText);
    titles->addWidget(title_);
    // Only a missing source leaves the line out; an empty string still creates the label.
    if (source) {
        sourceText_ = *source;
        // The source is shown and cut as a single line, so a line break in it becomes a space.
        sourceText_.replace(QLatin1Char('\n'), QLatin1Char(' '));
        source_ = new QLabel(sourceText_, this);
        source_->setFont(overlaystyle::interfaceFont(11, QFont::Normal));
        // Keeps a source with angle brackets from being read as rich text.
        source_->setTextFormat(Qt::PlainText);
        // One line, cut to the room left beside the buttons.
        source_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titles->addWidget(source_);
    }
    // Without a source the title sits in the middle of the header.
    auto* titleBox = new QWidget(this);
    // setLayout() also moves the labels, created as children of the header, over to titleBox.
    titleBox->setLayout(titles);
    titleBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretch gives the box all the width the brand mark and buttons leave. The alignment is
    // vertical only, so the box still fills that width, the room the source is cut to.
    row->addWidget(titleBox, 1, Qt::AlignVCenter);

    pin_ = new ToolbarIcon(QStringLiteral("贴图"), QStringLiteral("pin"), 32, this);
    pin_->setHint(QStringLiteral("窗口置顶贴图"));
    save_ = new ToolbarIcon(QStringLiteral("保存 PNG"), QStringLiteral("square.and.arrow.down"), 32, this);
    save_->setHint(QStringLiteral("保存 PNG  ⌘S"));
    copy_ = new ToolbarIcon(QStringLiteral("复制图片"), QStringLiteral("doc.on.doc"), 32, this);
    copy_->setHint(QStringLiteral("复制图片  ⌘C"));
    copy_->setEmphasis(true);
    // The order in this list is the order from left to right.
    for (ToolbarIcon* button : {pin_, save_, copy_}) {
        button->setBordered(true);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }

    setFixedHeight(58);
    refreshColors();
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { refreshColors(); });
}

void EditorHeader::setActions(std::function<void()> pin, std::function<void()> save,
                              std::function<void()> copy)
{
    pin_->setAction(std::move(pin));
    save_->setAction(std::move(save));
    copy_->setAction(std::move(copy));
}

void EditorHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elideSource();
}

void EditorHeader::elideSource()
{
    if (!source_)
        return;
    const int room = source_->width();
    // Always cuts from sourceText_, not from the label's own text, so a wider window brings back
    // what a narrower one cut off. Without any width yet, the whole text is set.
    source_->setText(room > 0 ? QFontMetrics(source_->font()).elidedText(sourceText_, Qt::ElideRight, room)
                              : sourceText_);
}

void EditorHeader::refreshColors()
{
    // Changing a copy of the label's palette replaces the text colour alone and keeps its other
    // roles.
    QPalette title = title_->palette();
    title.setColor(QPalette::WindowText, Palette::text());
    title_->setPalette(title);
    if (source_) {
        QPalette source = source_->palette();
        source.setColor(QPalette::WindowText, Palette::secondary());
        source_->setPalette(source);
    }
}

void EditorHeader::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::chrome());
}

} // namespace kelvaro
