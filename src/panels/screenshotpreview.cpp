/*
 * Shows a small card with a screenshot and a caption in the bottom right corner of a screen's
 * available area, holds it for a while and takes it away. show() replaces the current card and
 * starts a hold; when that runs out, expire() fades the card or goes straight to dismiss(), which
 * closes it and emits the signal. Since holds and fades end later, their callbacks compare the
 * card they were started for with panel_, and the hold also its token, before they act.
 * showProblem() changes the caption of the current card and starts a new hold.
 */
#include "panels/screenshotpreview.h"

#include "capture/screencapture.h"
#include "kit/frostedbackdrop.h"
#include "kit/interfacesettings.h"
#include "kit/keyglyphs.h"
#include "kit/palette.h"
#include "kit/symbols.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QWidget>

namespace kelvaro {
namespace {

constexpr double kPadding = 7;
constexpr double kBottomPadding = 4;
constexpr double kCaptionHeight = 23;
constexpr double kCaptionInset = 5;
constexpr double kCaptionSpacing = 6;
constexpr double kCaptionFontSize = 11;
constexpr double kPictureRadius = 7;

// The picture and the caption, drawn above the card's frosted backdrop.
class PreviewContent : public QWidget {
public:
    PreviewContent(const QImage& image, const QString& message, const QString& icon, QWidget* parent)
        : QWidget(parent), image_(image), message_(message), icon_(icon)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = QApplication::font();
        f.setPixelSize(int(kCaptionFontSize));
        f.setWeight(QFont::Medium);
        setFont(f);
    }

    const QString& message() const { return message_; }
    const QString& icon() const { return icon_; }
    // The delivery stands, but something after it went wrong: the caption says what, in the
    // problem colour.
    void setProblem(const QString& message)
    {
        message_ = message;
        icon_ = QStringLiteral("exclamationmark.triangle");
        problem_ = true;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);

        // All the height above the caption.
        const QRectF area(kPadding, kPadding, width() - 2 * kPadding,
                          height() - kPadding - kBottomPadding - kCaptionHeight);
        QPainterPath clip;
        clip.addRoundedRect(area, kPictureRadius, kPictureRadius);
        // The clip rounds the picture's corners; restore() lifts it, or the caption below the area
        // would be cut away.
        p.save();
        p.setClipPath(clip);
        p.fillRect(area, Palette::surface());
        if (!image_.isNull() && image_.width() > 0 && image_.height() > 0) {
            // Fitted with its aspect kept, letterboxed on the surface colour, never cropped.
            const double s = std::min(area.width() / image_.width(), area.height() / image_.height());
            // An 800 × 400 image in a 200 × 150 area gets s = min(0.25, 0.375) = 0.25 and is drawn
            // at 200 × 100, with 25 left free above and below. Images smaller than the area are
            // scaled up the same way.
            const QSizeF size(image_.width() * s, image_.height() * s);
            const QRectF target(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
            p.drawImage(target, image_);
        }
        p.restore();

        const QRectF caption(kPadding + kCaptionInset, area.bottom(),
                             width() - 2 * (kPadding + kCaptionInset), kCaptionHeight);
        double x = caption.left();
        // An unknown symbol name leaves no gap: the text then starts at the caption's left edge
        // instead of 17 further right.
        if (Symbols::contains(icon_)) {
            const QRectF symbol(x, caption.center().y() - kCaptionFontSize / 2, kCaptionFontSize,
                                kCaptionFontSize);
            Symbols::paint(p, icon_, symbol, problem_ ? Palette::problem() : Palette::completion());
            x += kCaptionFontSize + kCaptionSpacing;
        }
        p.setPen(problem_ ? Palette::problem() : Palette::text());
        // The message goes through displayKeyText() before eliding, so the width is measured on
        // the text that is drawn.
        p.drawText(
            QRectF(x, caption.top(), caption.right() - x, caption.height()), Qt::AlignVCenter | Qt::AlignLeft,
            fontMetrics().elidedText(displayKeyText(message_), Qt::ElideRight, int(caption.right() - x)));
    }

private:
    QImage image_;
    QString message_;
    QString icon_;
    bool problem_ = false;
};

// The card's window: transparent to clicks and focus, rounded by a mask where no compositor
// could show its corners.
class PreviewCard : public QWidget {
public:
    PreviewCard(const QImage& image, const QString& message, const QString& icon)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint)
    {
        setWindowTitle(QStringLiteral("霁图 · 截图预览"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // dismiss() relies on this: the card has no parent, and closing it is what frees it.
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(message);
        backdrop_ = new FrostedBackdrop(FrostedBackdrop::Kind::preview, this);
        content_ = new PreviewContent(image, message, icon, this);
    }

    PreviewContent* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        backdrop_->setFrame(rect());
        content_->setGeometry(rect());
        // Keeps the picture and caption above the backdrop, which is a sibling given the same
        // rectangle.
        content_->raise();
        QPainterPath path;
        const double r = FrostedBackdrop::cornerRadius(FrostedBackdrop::Kind::preview, height());
        path.addRoundedRect(QRectF(rect()), r, r);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

private:
    FrostedBackdrop* backdrop_ = nullptr;
    PreviewContent* content_ = nullptr;
};

} // namespace

ScreenshotPreview::ScreenshotPreview(QObject* parent)
    : QObject(parent), fallbackScreen_([] { return ScreenCapture::currentScreen(); })
{
}

ScreenshotPreview::~ScreenshotPreview()
{
    // Not closed: the card deletes itself on close, later.
    delete panel_.data();
}

// Adds the width and height to the origin because QRect::right() and bottom() are one less than
// that sum; the origin itself matters on screens that do not start at 0, 0.
QRect ScreenshotPreview::frame(const QRect& available)
{
    return QRect(available.x() + available.width() - cardSize.width() - edgeInset,
                 available.y() + available.height() - cardSize.height() - edgeInset, cardSize.width(),
                 cardSize.height());
}

QString ScreenshotPreview::message() const
{
    const auto* card = static_cast<PreviewCard*>(panel_.data());
    return card ? card->content()->message() : QString();
}

QString ScreenshotPreview::icon() const
{
    const auto* card = static_cast<PreviewCard*>(panel_.data());
    return card ? card->content()->icon() : QString();
}

void ScreenshotPreview::show(const QImage& image, const QString& message, const QString& icon,
                             QScreen* screen)
{
    // Runs before the screen is settled, so the old card goes, with its signal, even when no
    // screen is found and no new card appears.
    dismiss();
    // The pointer is looked up among the live screens by address, without being dereferenced, so
    // one to a screen since unplugged leads to the fallback too.
    if (!screen || !QGuiApplication::screens().contains(screen))
        screen = fallbackScreen_ ? fallbackScreen_() : nullptr;
    if (!screen)
        return;

    auto* card = new PreviewCard(image, message, icon);
    card->setScreen(screen);
    card->setGeometry(frame(screen->availableGeometry()));
    panel_ = card;

    const bool animated = !InterfaceSettings::shared().reduceMotion();
    // Set before show() so that the card does not flash at full opacity ahead of its fade.
    card->setWindowOpacity(animated ? 0.0 : 1.0);
    card->show();
    if (animated) {
        // With no start value given, the fade begins at the current opacity. The card is its
        // parent, so it goes when the card does.
        auto* fade = new QPropertyAnimation(card, "windowOpacity", card);
        fade->setDuration(int(fadeDuration.count()));
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }

    hold(animated);
}

void ScreenshotPreview::hold(bool animated)
{
    // A card replaced, dismissed or held again meanwhile is not the one whose time is up.
    QPointer<QWidget> shown = panel_;
    // If show() took token 1 and showProblem() then takes 2, the first callback finds 2 and leaves
    // the card alone.
    const quint64 token = ++holdToken_;
    schedule_(hold_, this, [this, shown, animated, token] {
        if (shown && panel_ == shown && holdToken_ == token)
            expire(shown, animated);
    });
}

void ScreenshotPreview::showProblem(const QString& message)
{
    auto* card = static_cast<PreviewCard*>(panel_.data());
    if (!card)
        return;
    card->content()->setProblem(message);
    card->setAccessibleName(message);
    // A fresh three seconds to read it.
    hold(!InterfaceSettings::shared().reduceMotion());
}

void ScreenshotPreview::expire(QWidget* card, bool animated)
{
    if (!animated) {
        dismiss();
        return;
    }
    auto* fade = new QPropertyAnimation(card, "windowOpacity", card);
    fade->setDuration(int(fadeDuration.count()));
    fade->setEndValue(0.0);
    QPointer<QWidget> fading = card;
    connect(fade, &QPropertyAnimation::finished, this, [this, fading] {
        // Replaced or dismissed meanwhile: the newer card is not this one's business.
        if (fading && panel_ == fading)
            dismiss();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ScreenshotPreview::dismiss()
{
    if (!panel_)
        return;
    QWidget* card = panel_;
    // Cleared before the signal, so a slot sees no current card and may call show() at once
    // without its new card being lost.
    panel_.clear();
    card->hide();
    card->close(); // deletes it
    emit dismissed();
}

} // namespace kelvaro
