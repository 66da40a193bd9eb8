/*
 * Surrounds a screen recording with a coloured ring and a floating control bar, both kept out of
 * the recorded pixels. The panels object makes the windows when they are first needed, passes
 * texts and button states on to the bar, and hands the bar's clicks back through the stop and
 * cancel callbacks. The bar's place is searched for once, against the ring's outer rectangle, so
 * ring and bar rely on the same rounding of the selection. Selections arrive relative to their
 * screen and are moved to global points before a window is placed.
 */
#include "capture/recordingcontrols.h"

#include "capture/captureplacement.h"
#include "kit/frostedbackdrop.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// Floating, on top, never focused and left alone by the window manager: an override-redirect
// window shows on every desktop and over full-screen windows, and clicking it activates nothing.
constexpr Qt::WindowFlags panelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;

// A one-line label that cuts its text with an ellipsis at the end when it does not fit.
class TailLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The bar recolours this palette role when the appearance changes.
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        // Elided anew at each paint, so text() keeps the full string and a new text or width needs
        // no further step.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

// The ellipse fills the widget, so it is a circle only while the geometry is square; the bar gives
// it 8 by 8.
class StatusDot : public QWidget {
public:
    StatusDot(CaptureMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(recordingColor(mode_)); // resolved when painted: the accent follows the appearance
        painter.drawEllipse(QRectF(rect()));
    }

private:
    CaptureMode mode_;
};

// Both windows have no parent, so this object must delete them. QPointer turns null if a window
// goes first, which keeps the destructor from deleting it twice.
class StandardPanels : public RecordingPanels {
public:
    StandardPanels(QScreen* screen, const QRectF& selection, CaptureMode mode, std::function<void()> stop,
                   std::function<void()> cancel)
        : screen_(screen), selection_(selection), mode_(mode), stop_(std::move(stop)),
          cancel_(std::move(cancel))
    {
    }
    // Never from inside the bar's own click: the windows go at once.
    ~StandardPanels() override
    {
        // Null after close() or when no bar was made; deleting null does nothing.
        delete controls_.data();
        delete outline_.data();
    }

    void show() override
    {
        // A screen that is gone gives an empty rectangle: the selection is then not moved, and
        // ring() leaves the ring uncut.
        const QRect screen = screen_ ? screen_->geometry() : QRect();
        if (!outline_)
            outline_ = new RecordingOutline(selection_.translated(screen.topLeft()), screen, mode_);
        // An empty ring has only a one-point placeholder window without a mask, which must stay
        // hidden.
        if (!outline_->isEmpty())
            outline_->show();
        // Null when no screen has room; the recording then runs without a bar.
        if (RecordingControls* bar = controls()) {
            bar->show();
            bar->raise();
        }
    }
    void setTexts(const QString& headline, const QString& detail) override
    {
        // This may make the bar before show() does, but leaves it hidden until then.
        if (RecordingControls* bar = controls()) {
            bar->headline()->setText(headline);
            bar->detail()->setText(detail);
        }
    }
    void setDoneEnabled(bool enabled) override
    {
        if (RecordingControls* bar = controls())
            bar->done()->setEnabled(enabled);
    }
    // Reports only a bar that exists and does not try to make one, so it is false before the first
    // call that needs the bar.
    bool showsControls() const override { return controls_ != nullptr; }
    // The bar may be closed from inside its own button's click: it goes once that is over.
    void close() override
    {
        // close() hides the bar at once; deleteLater() frees it from the event loop, after the
        // click handler has returned.
        if (controls_) {
            controls_->close();
            controls_->deleteLater();
        }
        // Cleared here so that the destructor leaves the pending deletion alone. placed_ stays
        // true, so no later call makes another bar.
        controls_ = nullptr;
        if (outline_) {
            outline_->hide();
            outline_->deleteLater();
        }
        outline_ = nullptr;
    }

    // Made on first use where a screen has room for it; never where the recording would hold it.
    RecordingControls* controls()
    {
        // Set before the search, so a failed one is remembered too and later text updates do not
        // go through the screens again.
        if (!placed_) {
            placed_ = true;
            if (const std::optional<QRect> frame = RecordingControls::placement(screen_, selection_))
                controls_ = new RecordingControls(*frame, mode_, stop_, cancel_);
        }
        return controls_;
    }

private:
    // Becomes null if the screen is unplugged while the panels live.
    QPointer<QScreen> screen_;
    // In points relative to the screen's top left corner, not global.
    QRectF selection_;
    CaptureMode mode_;
    std::function<void()> stop_;
    std::function<void()> cancel_;
    QPointer<RecordingOutline> outline_;
    QPointer<RecordingControls> controls_;
    // Whether a place was looked for, found or not.
    bool placed_ = false;
};

} // namespace

QColor recordingColor(CaptureMode mode)
{
    if (mode == CaptureMode::longshot)
        return Palette::accentColor();
    return QColor::fromRgbF(1.0f, 0.37f, 0.40f);
}

RecordingOutline::RecordingOutline(const QRectF& recorded, const QRect& screen, CaptureMode mode)
    : QWidget(nullptr, panelFlags | Qt::WindowTransparentForInput), mode_(mode)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowTitle(capturemode::title(mode));
    const QRegion shown = ring(recorded, screen);
    empty_ = shown.isEmpty();
    if (empty_) {
        // An empty mask would mean none: the window would cover the screen.
        setGeometry(QRect(innerRect(recorded).topLeft(), QSize(1, 1)));
        return;
    }
    // The bounds of the part left after cutting to the screen. With the screen starting at x 0, a
    // rectangle at x 0 would have its ring start at -2; the left side is cut off and the window
    // starts at 0. The mask counts from the window's corner, hence the shift back.
    const QRect bounds = shown.boundingRect();
    setGeometry(bounds);
    // A ring: the recorded pixels stay outside the window.
    setMask(shown.translated(-bounds.topLeft()));
}

QRegion RecordingOutline::ring(const QRectF& recorded, const QRect& screen)
{
    // An unknown screen keeps the whole ring.
    const QRegion whole = QRegion(outerRect(recorded)).subtracted(QRegion(innerRect(recorded)));
    return screen.isEmpty() ? whole : whole.intersected(QRegion(screen));
}

// Rounds outwards so that partly covered points count as recorded: 10.4 to 20.2 becomes 10 to 21,
// 11 wide. An empty rectangle still gives one point each way.
QRect RecordingOutline::innerRect(const QRectF& recorded)
{
    const int left = int(std::floor(recorded.left()));
    const int top = int(std::floor(recorded.top()));
    const int right = int(std::ceil(recorded.right()));
    const int bottom = int(std::ceil(recorded.bottom()));
    return QRect(QPoint(left, top), QSize(std::max(1, right - left), std::max(1, bottom - top)));
}

QRect RecordingOutline::outerRect(const QRectF& recorded)
{
    return innerRect(recorded).adjusted(-ringWidth, -ringWidth, ringWidth, ringWidth);
}

void RecordingOutline::paintEvent(QPaintEvent*)
{
    // Fills the whole window; the mask set in the constructor leaves only the ring visible.
    QPainter(this).fillRect(rect(), recordingColor(mode_));
}

// The labels, buttons and backdrop are children of the bar and are deleted with it. All positions
// are fixed offsets from `frame`, so the layout does not follow a later resize.
RecordingControls::RecordingControls(const QRect& frame, CaptureMode mode, std::function<void()> stop,
                                     std::function<void()> cancel)
    : QWidget(nullptr, panelFlags), backdrop_(new FrostedBackdrop(FrostedBackdrop::Kind::preview, this)),
      headline_(new TailLabel(QStringLiteral("正在连接屏幕…"), this)), detail_(new TailLabel(this)),
      cancel_(new QPushButton(QStringLiteral("取消"), this)),
      done_(new QPushButton(QStringLiteral("完成"), this)), stopAction_(std::move(stop)),
      cancelAction_(std::move(cancel))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(capturemode::title(mode));
    setGeometry(frame);
    const int w = frame.width();
    const int h = frame.height();
    backdrop_->setFrame(QRect(0, 0, w, h));
    // Without a compositor the corners outside the rounded shape would show black.
    QPainterPath shape;
    const double radius = FrostedBackdrop::cornerRadius(FrostedBackdrop::Kind::preview, h);
    shape.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));

    // Positions from the bar's top edge.
    auto* dot = new StatusDot(mode, this);
    // With a height of 57 the dot's top is at 57 - 34 - 8 = 15.
    dot->setGeometry(13, h - 34 - 8, 8, 8);

    QFont headlineFont = font();
    headlineFont.setPixelSize(13);
    headlineFont.setWeight(QFont::DemiBold);
    headline_->setFont(headlineFont);
    // At 425 wide the text gets 273 points and ends at 302, short of the cancel button at 315.
    headline_->setGeometry(29, h - 30 - 18, w - 152, 18);

    QFont detailFont = font();
    detailFont.setPixelSize(10);
    detailFont.setWeight(QFont::Medium);
    detail_->setFont(detailFont);
    // The palettes hold copies of the colours, so they must be set again after each appearance
    // change. It runs once now for the first look.
    auto applyAppearance = [this] {
        QPalette secondary = detail_->palette();
        secondary.setColor(QPalette::WindowText, Palette::secondary());
        detail_->setPalette(secondary);
        QPalette primary = headline_->palette();
        primary.setColor(QPalette::WindowText, Palette::text());
        headline_->setPalette(primary);
        backdrop_->updateStyle();
    };
    applyAppearance();
    // With `this` as the context the connection ends with the bar, so the lambda never sees
    // deleted labels.
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, applyAppearance);
    detail_->setGeometry(29, h - 13 - 14, w - 152, 14);

    useIcon(cancel_, QStringLiteral("xmark"), QStringLiteral("取消录制"), 14);
    cancel_->setGeometry(w - 110, h - 15 - 27, 47, 27);
    cancel_->setFocusPolicy(Qt::NoFocus);
    connect(cancel_, &QPushButton::clicked, this, &RecordingControls::cancelRecording);

    useIcon(done_, mode == CaptureMode::longshot ? QStringLiteral("checkmark") : QStringLiteral("stop.fill"),
            QStringLiteral("完成录制"), 14);
    done_->setGeometry(w - 58, h - 15 - 27, 47, 27);
    done_->setFocusPolicy(Qt::NoFocus);
    // Stays off until setDoneEnabled(true), which the recording calls once its stream runs;
    // stopping earlier would do nothing.
    done_->setEnabled(false);
    connect(done_, &QPushButton::clicked, this, &RecordingControls::stopRecording);
}

void RecordingControls::stopRecording()
{
    if (stopAction_)
        stopAction_();
}

void RecordingControls::cancelRecording()
{
    // Cancelling closes the panels from inside this call. The bar and the callback stored in it
    // outlive the call because close() defers the deletion.
    if (cancelAction_)
        cancelAction_();
}

// Tries candidates in order and takes the first that passes `fits`. The result has exactly `size`,
// placed at the candidate's origin, even if rounding made the candidate larger.
std::optional<Rect> RecordingControls::placement(Size size, const Rect& recorded,
                                                 const std::vector<Rect>& areas, std::size_t home)
{
    constexpr double inset = 10; // as the toolbar rule keeps from the area's edges
    constexpr double gap = 11;
    // The uncut ring, so the bar also stays clear of sides that the screen's edge hides.
    const QRect outline = RecordingOutline::outerRect(recorded.toQt());
    const Rect keepOut(outline.x(), outline.y(), outline.width(), outline.height());
    // Whole points may round the bar one point wider; it must fit all the same.
    const auto fits = [&](const Rect& bar, const Rect& area) {
        return bar.width() >= size.width && bar.height() >= size.height &&
               area.insetBy(inset, inset).contains(bar) && !bar.intersects(keepOut);
    };
    // An index past the end means the recording's screen is unknown; only the search over the
    // other areas is left.
    if (home < areas.size()) {
        const Rect area = areas[home].standardized();
        if (const Rect r = CapturePlacement::toolbar(size, recorded, area); fits(r, area))
            return Rect(r.origin, size);
        // Beside the rectangle, level with its bottom edge as far as the area allows.
        const Rect a = area.insetBy(inset, inset);
        if (!a.isNull()) {
            // Bottom edges are level unless that leaves the inset area. A recording from y 100 to
            // 300 has its ring end at 302, so the bar's top is 302 - 57 = 245.
            const double y =
                std::max(a.minY(), std::min(a.maxY() - size.height, keepOut.maxY() - size.height));
            // Right side first, then left. For a recording from x 100 to 400 the ring spans 98 to
            // 402: the right candidate starts at 413, the left one at 98 - 11 - 425 = -338.
            for (const double x : {keepOut.maxX() + gap, keepOut.minX() - gap - size.width})
                if (const Rect r = Rect(x, y, size.width, size.height).integral(); fits(r, area))
                    return Rect(r.origin, size);
        }
    }
    // Another screen, the nearest first.
    std::vector<std::pair<double, Rect>> others;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (i == home)
            continue;
        const Rect area = areas[i].standardized();
        // The gap between the two spans, or 0 where they overlap: a recording ending at 1000 and
        // an area starting at 1920 give 920.
        const double dx = std::max({0.0, area.minX() - recorded.maxX(), recorded.minX() - area.maxX()});
        const double dy = std::max({0.0, area.minY() - recorded.maxY(), recorded.minY() - area.maxY()});
        others.emplace_back(dx * dx + dy * dy, area);
    }
    // Squared distances sort like real ones; equal ones keep the order of `areas`.
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, area] : others)
        if (const Rect r = CapturePlacement::toolbar(size, recorded, area); fits(r, area))
            return Rect(r.origin, size);
    return std::nullopt;
}

std::optional<QRect> RecordingControls::placement(QScreen* screen, const QRectF& selection)
{
    if (!screen)
        return std::nullopt;
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<Rect> areas;
    // Past the end until the screen is found in the list, which the other overload takes as no
    // home.
    std::size_t home = screens.size();
    for (QScreen* s : screens) {
        if (s == screen)
            home = areas.size();
        areas.push_back(Rect::fromQt(QRectF(s->availableGeometry())));
    }
    // The selection counts from the screen's full geometry, while the bar may only use the
    // available part.
    const Rect recorded = Rect::fromQt(selection.translated(screen->geometry().topLeft()));
    const std::optional<Rect> r = placement(Size(barWidth, barHeight), recorded, areas, home);
    if (!r)
        return std::nullopt;
    return r->toQt().toRect();
}

// Makes no window yet; the ring and the bar come with the first show(), or the bar with an earlier
// text or button update.
std::unique_ptr<RecordingPanels> makeRecordingPanels(QScreen* screen, const QRectF& selection,
                                                     CaptureMode mode, std::function<void()> stop,
                                                     std::function<void()> cancel)
{
    return std::make_unique<StandardPanels>(screen, selection, mode, std::move(stop), std::move(cancel));
}

} // namespace kelvaro
