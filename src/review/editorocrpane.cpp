/*
 * Shows the recognised text of one record, or a notice in its place, and slides the content in and
 * out. Library and appearance changes both lead to refresh, which reads the record again and picks
 * the widgets to show. setShown runs the animation; its steps go through setProgress, which stores
 * the one progress value that places the content and sets the veil's opacity. The content and the
 * veil are positioned by hand, as the content moves while the veil stays.
 */
#include "review/editorocrpane.h"

#include "documents/capturelibrary.h"
#include "kit/activityindicator.h"
#include "kit/chromeshapes.h"
#include "kit/ocrtextpanel.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "review/editormodel.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

constexpr int slide = 5;

// The pane's own colour over its content, as opaque as the content is not: over a plain
// background this is the content faded, without drawing it offscreen first (whose first
// frame costs more than the whole slide should).
class Veil : public QWidget {
public:
    // Holds a reference to the pane's progress_, so a repaint picks up the current value without
    // being handed it.
    Veil(const double& progress, QWidget* parent) : QWidget(parent), progress_(progress)
    {
        // The veil lies over the content, so without this it would take the clicks meant for the
        // buttons below while a slide runs.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor cover = Palette::chrome();
        // At progress 0.25 the cover is 0.75 opaque, leaving a quarter of the content showing
        // through.
        cover.setAlphaF(float(std::clamp(1 - progress_, 0.0, 1.0)));
        QPainter(this).fillRect(rect(), cover);
    }

private:
    const double& progress_;
};

} // namespace

EditorOCRPane::EditorOCRPane(EditorModel& model, CaptureLibrary& library, std::function<void()> close,
                             QWidget* parent)
    : QWidget(parent), model_(model), library_(library)
{
    setFixedWidth(1 + paneWidth);
    content_ = new QWidget(this);
    // Created after content_, which puts it above its sibling in the stacking order.
    veil_ = new Veil(progress_, this);
    veil_->hide();
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("文字识别"), content_);
    title->setFont(pixelFont(font(), 15, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    close_ = new ToolbarIcon(QStringLiteral("关闭文字识别"), QStringLiteral("xmark"), 28, content_);
    close_->setAction(std::move(close));
    header->addWidget(close_);
    column->addLayout(header);

    noticeRow_ = new QWidget(content_);
    auto* notice = new QHBoxLayout(noticeRow_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(7);
    spinner_ = new ActivityIndicator(16, noticeRow_);
    notice->addWidget(spinner_);
    noticeText_ = new QLabel(noticeRow_);
    noticeText_->setFont(pixelFont(font(), 12));
    noticeText_->setWordWrap(true);
    notice->addWidget(noticeText_, 1);
    column->addWidget(noticeRow_);

    retry_ = new ToolbarIcon(QStringLiteral("重试识别"), QStringLiteral("arrow.clockwise"), 32, content_);
    retry_->setBordered(true);
    retry_->setAction([this] {
        // The editor's own picture: the stored one need not be read again.
        library_.recognize(model_.id(), model_.image());
    });
    column->addWidget(retry_);

    panel_ = new OCRTextPanel(QString(), [this](const QString& text) { model_.copyOCR(text); }, content_);
    column->addWidget(panel_, 1);
    // Takes over the panel's stretch while the panel is hidden, keeping the notice and the retry
    // button at the top.
    filler_ = new QWidget(content_);
    column->addWidget(filler_, 1);

    connect(&library_, &CaptureLibrary::recordsChanged, this, &EditorOCRPane::refresh);
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, &EditorOCRPane::refresh);
    refresh();
}

void EditorOCRPane::refresh()
{
    const CaptureRecord* record = library_.record(model_.id());
    notice_ = recognitionNotice(record);
    const bool showsText = !notice_.has_value();
    panel_->setVisible(showsText);
    filler_->setVisible(!showsText);
    noticeRow_->setVisible(!showsText);
    spinner_->setVisible(notice_ && notice_->kind == RecognitionNotice::Kind::pending);
    retry_->setVisible(notice_ && notice_->kind == RecognitionNotice::Kind::failed);
    // The record is used without a null test here, so recognitionNotice must give a notice
    // whenever the record is gone.
    if (showsText) {
        // Shown exactly as stored.
        panel_->setText(record->ocrText);
    } else {
        noticeText_->setText(notice_->text);
        QPalette colours = noticeText_->palette();
        colours.setColor(QPalette::WindowText, notice_->kind == RecognitionNotice::Kind::failed
                                                   ? Palette::problem()
                                                   : Palette::secondary());
        noticeText_->setPalette(colours);
    }
    // Set again on every refresh so that an appearance change reaches the labels; the notice label
    // keeps the colour set on it directly.
    QPalette colours = content_->palette();
    colours.setColor(QPalette::WindowText, Palette::text());
    content_->setPalette(colours);
}

void EditorOCRPane::setShown(bool shown, bool animated)
{
    const bool wasAnimating = isAnimating();
    // Stopping short of the end does not emit finished, so the old handler neither hides the pane
    // nor signals. progress_ stays where it was: a hide interrupted at 0.6 turns into a show from
    // 0.6 to 1.
    if (animation_) {
        animation_->stop();
        delete animation_;
        animation_ = nullptr;
    }
    const double target = shown ? 1 : 0;
    if (shown && isHidden()) {
        // Set before show, so the first frame is already at the start of the slide or at rest.
        setProgress(animated ? 0 : 1);
        show();
        emit placementChanged();
    }
    if (!animated || progress_ == target) {
        setProgress(target);
        if (!shown && !isHidden()) {
            hide();
            emit placementChanged();
        }
        if (wasAnimating)
            emit animatingChanged();
        return;
    }
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(180);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    animation_->setStartValue(progress_);
    animation_->setEndValue(target);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setProgress(v.toDouble()); });
    connect(animation_, &QVariantAnimation::finished, this, [this, shown] {
        // Deleted later because this runs inside the animation's own signal. The pointer is
        // cleared before the signals below, so their listeners see isAnimating as false.
        animation_->deleteLater();
        animation_ = nullptr;
        setProgress(shown ? 1 : 0);
        if (!shown) {
            hide();
            emit placementChanged();
        }
        emit animatingChanged();
    });
    animation_->start();
    // An animation that replaces a running one leaves isAnimating true as before, so there is no
    // change to signal.
    if (!wasAnimating)
        emit animatingChanged();
}

bool EditorOCRPane::isAnimating() const
{
    return animation_ != nullptr;
}

void EditorOCRPane::setProgress(double progress)
{
    progress_ = progress;
    // At rest the content is drawn as it is, with nothing over it.
    veil_->setVisible(progress < 1);
    veil_->update();
    place();
}

void EditorOCRPane::place()
{
    // Rounded to whole pixels: progress 0 puts the content at x = 6, 0.5 at 1 + 3 = 4, and 1 at
    // its resting x = 1. The pane clips what passes its right edge.
    content_->setGeometry(1 + int(std::lround((1 - progress_) * slide)), 0, paneWidth, height());
    veil_->setGeometry(1, 0, paneWidth, height());
}

void EditorOCRPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void EditorOCRPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Fills the whole pane, including the strip of up to 5 pixels that the shifted content leaves
    // bare on its left.
    p.fillRect(rect(), Palette::chrome());
    // The 1-point line between the stage and the pane.
    p.fillRect(QRect(0, 0, 1, height()), Palette::edge());
}

} // namespace kelvaro
