/*
 * Shows the recognised text of one record in a strip that expands and collapses. The toggle flips
 * a flag in the shared state and notifies; refresh reads that flag back and decides which of the
 * text box, the state label and the trailing button are visible, after which the strip's height is
 * eased from old to new. The strip keeps the record's id and looks the record up again on each
 * click. The outcome of a copy is posted to the state, for others to show.
 */
#include "panels/historytextstrip.h"

#include "documents/capturelibrary.h"
#include "documents/pasteboardwriter.h"
#include "documents/recognitionnotice.h"
#include "kit/chromeshapes.h"
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "kit/readonlytext.h"
#include "kit/toolbaricon.h"
#include "panels/historychrome.h"
#include "panels/historystate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kelvaro {

HistoryTextStrip::HistoryTextStrip(CaptureLibrary& library, HistoryState& state,
                                   std::shared_ptr<Pasteboard> pasteboard, QWidget* parent)
    : QWidget(parent), library_(library), state_(state), pasteboard_(std::move(pasteboard))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 8, 15, 8);
    column->setSpacing(6);
    auto* row = new QHBoxLayout();
    toggle_ = historychrome::icon(QStringLiteral("图片文字"), "text.viewfinder", 28, this);
    toggle_->setAction([this] {
        // The old height has to be read before the state changes, because a refresh set off by the
        // notification lays the strip out anew and the starting point would be lost.
        const int from = height();
        state_.showsOCR = !state_.showsOCR;
        state_.notify();
        animate(from);
    });
    row->addWidget(toggle_);
    row->addStretch(1);
    trailing_ = historychrome::icon(QStringLiteral("复制识别文字"), "doc.on.doc", 32, this);
    trailing_->setAction([this] {
        // The record may have left the library since the last refresh; the click then does
        // nothing.
        const CaptureRecord* record = recordID_ ? library_.record(*recordID_) : nullptr;
        if (!record)
            return;
        // Text wins over the recognition state: a record that has text is copied even if its state
        // is failed. With no text and any other state the click does nothing.
        if (!record->ocrText.isEmpty())
            copyText();
        else if (record->ocrState == OCRState::failed)
            library_.recognize(record->id);
    });
    row->addWidget(trailing_);
    column->addLayout(row);
    text_ = new ReadOnlyText(QString(), this);
    text_->setFixedHeight(54);
    // Tab leaves the text for the next control: it is read, never typed into.
    text_->setTabChangesFocus(true);
    column->addWidget(text_);
    stateLabel_ = new QLabel(this);
    stateLabel_->setFont(pixelFont(font(), 11));
    // HistoryWindow::applyColors finds labels by this object name, so renaming it would leave the
    // label without its secondary colour.
    stateLabel_->setObjectName(QStringLiteral("secondary"));
    column->addWidget(stateLabel_);
}

void HistoryTextStrip::refresh(const CaptureRecord& record)
{
    recordID_ = record.id;
    const bool expanded = state_.showsOCR;
    toggle_->setActive(expanded);
    toggle_->setAccessibleDescription(expanded ? QStringLiteral("收起识别文字")
                                               : QStringLiteral("展开识别文字"));
    // No notice means there is text to show. The text box and the state label both hang on this,
    // so they are never visible together.
    const auto notice = recognitionNotice(&record);
    const bool hasText = !notice;
    const bool failed = notice && notice->kind == RecognitionNotice::Kind::failed;
    trailing_->setVisible(expanded && (hasText || failed));
    if (hasText) {
        trailing_->setTitle(QStringLiteral("复制识别文字"));
        trailing_->setIconName(QStringLiteral("doc.on.doc"));
        trailing_->setButtonSize(32);
        trailing_->setFixedSize(32, 32);
    } else {
        trailing_->setTitle(QStringLiteral("重试识别"));
        trailing_->setIconName(QStringLiteral("arrow.clockwise"));
        trailing_->setButtonSize(28);
        trailing_->setFixedSize(28, 28);
    }
    text_->setVisible(expanded && hasText);
    if (hasText && record.ocrText.size() > shownCharacters) {
        // Never half a surrogate pair.
        const qsizetype cut =
            shownCharacters - (record.ocrText.at(shownCharacters - 1).isHighSurrogate() ? 1 : 0);
        // The limit counts UTF-16 units. If unit 19999 is a high surrogate, its other half at
        // 20000 would be cut off, so 19999 units are kept instead of 20000.
        text_->setText(record.ocrText.left(cut) + QStringLiteral("…"));
    } else if (hasText) {
        text_->setText(record.ocrText);
    }
    stateLabel_->setVisible(expanded && !hasText);
    stateLabel_->setText(notice ? notice->text : QString());
}

QString HistoryTextStrip::stateText() const
{
    // Visibility is asked relative to the strip, so the answer is right even while the window
    // itself is hidden.
    return stateLabel_->isVisibleTo(this) ? stateLabel_->text() : QString();
}

void HistoryTextStrip::animate(int from)
{
    // A run cut short never reaches its finished handler and leaves the height fixed, so the
    // limits are released here, also for the early return below.
    delete animation_;
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    const int to = sizeHint().height();
    if (InterfaceSettings::shared().reduceMotion() || !isVisible() || from == to)
        return;
    // Expanding and collapsing ease out over 0.18 s; the strip's contents are laid out at once.
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(180);
    // Halfway through, at 90 ms, the curve stands at 1 - 0.5³ = 0.875: going from 40 to 120, the
    // strip is already 110 high.
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    animation_->setStartValue(from);
    animation_->setEndValue(to);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& height) { setFixedHeight(height.toInt()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        // With the limits lifted the layout sets the height again and can follow later changes of
        // content.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        // The animation is still emitting this signal, so it cannot be deleted on the spot.
        animation_->deleteLater();
    });
    // The contents already have their new layout; pinning the old height keeps the strip from
    // jumping before the first step.
    setFixedHeight(from);
    animation_->start();
}

bool HistoryTextStrip::isAnimating() const
{
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void HistoryTextStrip::copyText()
{
    const CaptureRecord* record = recordID_ ? library_.record(*recordID_) : nullptr;
    if (!record || !pasteboard_)
        return;
    // One write replaces the clipboard: clearing it first would lose what the user had when
    // the write is refused.
    try {
        PasteboardWriter::text(*pasteboard_, record->ocrText);
        state_.post(QStringLiteral("已复制识别文字"), false);
    } catch (const PasteboardError& error) {
        state_.post(error.description(), true);
    }
}

void HistoryTextStrip::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::chrome());
}

} // namespace kelvaro
