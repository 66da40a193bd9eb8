#include "capture/screencapture.h"

#include "platform/numeric.h"
#include "platform/ownwindows.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace kelvaro {
namespace {

constexpr double kMinimumWindowWidth = 48;
constexpr double kMinimumWindowHeight = 40;

X11ScreenGrabber& grabberOrThrow()
{
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    if (!grabber)
        throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
    return *grabber;
}

// The monitor that shows `screen`: by name first (Qt names screens after RandR monitors),
// then by origin and pixel size.
std::optional<Monitor> monitorFor(QScreen* screen, const std::vector<Monitor>& monitors)
{
    if (!screen)
        return std::nullopt;
    const QByteArray name = screen->name().toUtf8();
    for (const Monitor& m : monitors) {
        if (!name.isEmpty() && m.name == name)
            return m;
    }
    const QRect g = screen->geometry();
    const double dpr = screen->devicePixelRatio();
    for (const Monitor& m : monitors) {
        if (m.pixels.topLeft() == g.topLeft() && std::abs(m.pixels.width() - g.width() * dpr) <= 1 &&
            std::abs(m.pixels.height() - g.height() * dpr) <= 1)
            return m;
    }
    if (monitors.size() == 1 && QGuiApplication::screens().size() == 1)
        return monitors.front();
    return std::nullopt;
}

bool isTrayIcon(const QWidget* w)
{
    return w->inherits("QSystemTrayIconSys");
}

// The program's own top-level windows on the screen, but for the tray icon: it is embedded in
// the desktop's panel, which would not take it back once hidden; grabs paint it over instead.
std::vector<QWidget*> ownWindowsShown()
{
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (isTrayIcon(w))
            continue;
        if (w->isVisible() && w->windowType() != Qt::Desktop && !w->isMinimized())
            shown.push_back(w);
    }
    return shown;
}

std::vector<quintptr> windowIds(const std::vector<QWidget*>& windows)
{
    std::vector<quintptr> ids;
    for (QWidget* w : windows)
        ids.push_back(quintptr(w->winId()));
    return ids;
}

// While it lives, the program's own windows that would show in a grab of `rects` are off the
// screen (X11 cannot leave them out of a grab any other way) and the windows below have painted
// what they covered; then they come back where they were, on the same desktop, in the same
// place of the stacking order, the focus where it was. With `keeping`, the program's windows
// stay in the picture and only what windows hidden before left behind is waited for.
class OwnWindowsHidden {
public:
    OwnWindowsHidden(ScreenGrabber& grabber, const std::vector<QRect>& rects, bool keeping = false)
        : grabber_(grabber)
    {
        grabber.setEmbedded(keeping ? std::vector<quintptr>{} : ScreenCapture::embeddedWindows());
        const std::vector<QWidget*> shown = ownWindowsShown();
        const std::vector<quintptr> ids = windowIds(shown);
        const std::vector<quintptr> inPicture =
            keeping ? std::vector<quintptr>{} : ownwindows::inPicture(ids, rects);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (std::find(inPicture.begin(), inPicture.end(), ids[i]) != inPicture.end())
                hidden_.push_back(shown[i]);
        }
        if (!hidden_.empty()) {
            // Hiding ends a keyboard grab; the overlay that held it gets it back afterwards.
            keyboardGrabber_ = QWidget::keyboardGrabber();
            places_ = std::make_unique<ownwindows::Places>(inPicture);
            grabber.willHide(inPicture);
            // Popups go through the toolkit, which ends their grabs; the others are unmapped
            // behind its back, so they return without painting again.
            std::vector<quintptr> unmapped;
            for (const QPointer<QWidget>& w : hidden_) {
                if (w->windowType() == Qt::Popup)
                    w->hide();
                else
                    unmapped.push_back(quintptr(w->winId()));
            }
            places_->withdraw(unmapped);
        }
        // A window of ours kept in the picture may lie under one that went before, and the wait
        // below holds up the event loop that would paint it.
        if (keeping) {
            for (QWidget* w : shown)
                w->repaint();
        }
        grabber.waitUntilHidden(rects);
    }

    ~OwnWindowsHidden()
    {
        grabber_.setEmbedded({});
        for (const QPointer<QWidget>& w : hidden_) {
            if (!w || w->windowType() != Qt::Popup)
                continue;
            places_->beforeShow(quintptr(w->winId()));
            // Qt reads the widget attribute only when it creates the native window.
            QWindow* window = w->windowHandle();
            const QVariant keep = window ? window->property(kShowWithoutActivating) : QVariant();
            if (window)
                window->setProperty(kShowWithoutActivating, true);
            w->show();
            if (window)
                window->setProperty(kShowWithoutActivating, keep);
        }
        if (places_) {
            // Only those still there and shown for the toolkit.
            std::vector<quintptr> back;
            for (const QPointer<QWidget>& w : hidden_)
                if (w && w->windowType() != Qt::Popup && w->isVisible() && w->internalWinId())
                    back.push_back(quintptr(w->internalWinId()));
            places_->show(back);
            places_->afterShow();
        }
        if (keyboardGrabber_ && keyboardGrabber_->isVisible())
            keyboardGrabber_->grabKeyboard();
    }

    OwnWindowsHidden(const OwnWindowsHidden&) = delete;
    OwnWindowsHidden& operator=(const OwnWindowsHidden&) = delete;

private:
    static constexpr const char* kShowWithoutActivating = "_q_showWithoutActivating";

    ScreenGrabber& grabber_;
    std::vector<QPointer<QWidget>> hidden_;
    std::unique_ptr<ownwindows::Places> places_;
    QPointer<QWidget> keyboardGrabber_;
};

// The rectangle of root pixels that `size` points of a display starting at `origin` (points,
// relative to the screen) cover.
QRect displayPixels(const DisplayFilter& filter, Size size, double scale, Point origin)
{
    const QSize pixels = ScreenCapture::pixelSize(size, scale);
    const int dx = clampToInt(std::round(origin.x * scale), -1 << 24, 1 << 24);
    const int dy = clampToInt(std::round(origin.y * scale), -1 << 24, 1 << 24);
    return QRect(filter.pixels.topLeft() + QPoint(dx, dy), pixels);
}

} // namespace

QString SelectableWindow::title() const
{
    const QString trimmed = ownTitle.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    if (applicationName)
        return *applicationName;
    return QStringLiteral("窗口");
}

ScreenCaptureError::ScreenCaptureError(Code code) : std::runtime_error("screen capture"), code_(code) {}

QString ScreenCaptureError::description() const
{
    switch (code_) {
    case Code::displayUnavailable:
        return QStringLiteral("找不到当前显示器。请连接显示器后重试。");
    case Code::selectionOverlayUnavailable:
        return QStringLiteral("暂时无法读取十字线下的屏幕颜色。");
    }
    return {};
}

int ScreenCapture::pixelLength(double points, double scale)
{
    // Clamped in floating point; the largest X drawable side is 32767.
    const double pixels = std::round(clampFinite(points * scale, 0, 32767));
    return std::max(1, int(pixels));
}

QSize ScreenCapture::pixelSize(Size points, double scale)
{
    return {pixelLength(points.width, scale), pixelLength(points.height, scale)};
}

std::vector<SelectableWindow> ScreenCapture::selectWindows(const WindowListing& listing, std::uint32_t ownPid,
                                                           const std::function<Rect(QRect)>& toPoints)
{
    std::vector<SelectableWindow> candidates;
    std::map<std::uint32_t, std::size_t> byId;
    for (const WindowRecord& r : listing.windows) {
        if (r.kind == WindowRecord::Kind::other || !r.viewable || !r.onCurrentDesktop)
            continue;
        if (r.pid && *r.pid == ownPid)
            continue;
        const Rect frame = toPoints(r.frameRect);
        if (!(frame.width() >= kMinimumWindowWidth && frame.height() >= kMinimumWindowHeight))
            continue;
        SelectableWindow w;
        w.windowId = r.id;
        w.frame = frame;
        const bool netNameBlank = !r.netWmName || r.netWmName->trimmed().isEmpty();
        w.ownTitle = netNameBlank ? r.wmName.value_or(r.netWmName.value_or(QString())) : *r.netWmName;
        if (r.wmClass)
            w.applicationName = *r.wmClass;
        else if (r.pid)
            w.applicationName = QString(); // an owner without a name
        w.pid = r.pid;
        w.frameWindow = r.frame;
        w.framePixels = r.frameRect;
        w.depth = r.depth;
        // The first record with an id wins.
        if (byId.emplace(w.windowId, candidates.size()).second)
            candidates.push_back(std::move(w));
    }
    if (!listing.frontToBack)
        return candidates;
    std::vector<SelectableWindow> ordered;
    std::vector<bool> taken(candidates.size(), false);
    for (std::uint32_t id : *listing.frontToBack) {
        const auto it = byId.find(id);
        if (it == byId.end() || taken[it->second])
            continue;
        taken[it->second] = true;
        ordered.push_back(candidates[it->second]);
    }
    return ordered;
}

namespace {

// Root pixels to global points through the screen whose monitor holds the rectangle's centre.
Rect pointsFromPixels(const QRect& pixels, const std::vector<Monitor>& monitors)
{
    const QPoint centre = pixels.center();
    QScreen* chosen = nullptr;
    QRect chosenPixels;
    for (QScreen* s : QGuiApplication::screens()) {
        const auto m = monitorFor(s, monitors);
        const QRect px =
            m ? m->pixels : QRect(s->geometry().topLeft(), s->geometry().size() * s->devicePixelRatio());
        if (!chosen || px.contains(centre)) {
            chosen = s;
            chosenPixels = px;
            if (px.contains(centre))
                break;
        }
    }
    if (!chosen)
        return Rect::fromQt(pixels);
    const double dpr = chosen->devicePixelRatio();
    const QPoint origin = chosen->geometry().topLeft();
    return Rect(origin.x() + (pixels.x() - chosenPixels.x()) / dpr,
                origin.y() + (pixels.y() - chosenPixels.y()) / dpr, pixels.width() / dpr,
                pixels.height() / dpr);
}

} // namespace

void ScreenCapture::willHide(const std::vector<QWidget*>& windows)
{
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    std::vector<QWidget*> shown;
    for (QWidget* w : windows) {
        if (w && w->isVisible())
            shown.push_back(w);
    }
    if (grabber && !shown.empty())
        grabber->willHide(windowIds(shown));
}

std::vector<quintptr> ScreenCapture::embeddedWindows()
{
    std::vector<quintptr> ids;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isTrayIcon(w) && w->isVisible() && w->internalWinId())
            ids.push_back(quintptr(w->internalWinId()));
    return ids;
}

Rect ScreenCapture::pointsFromPixels(const QRect& pixels)
{
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    return kelvaro::pointsFromPixels(pixels, grabber ? grabber->monitors() : std::vector<Monitor>{});
}

std::vector<SelectableWindow> ScreenCapture::windows()
{
    X11ScreenGrabber& grabber = grabberOrThrow();
    const std::vector<Monitor> monitors = grabber.monitors();
    return selectWindows(grabber.windows(), std::uint32_t(::getpid()),
                         [&](const QRect& r) { return kelvaro::pointsFromPixels(r, monitors); });
}

std::optional<std::uint32_t> ScreenCapture::displayID(QScreen* screen)
{
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    if (!grabber)
        return std::nullopt;
    const auto m = monitorFor(screen, grabber->monitors());
    if (!m)
        return std::nullopt;
    return m->nameAtom;
}

DisplayFilter ScreenCapture::displayFilter(QScreen* screen, bool includesOwnWindows)
{
    const auto m = monitorFor(screen, grabberOrThrow().monitors());
    if (!m)
        throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
    return DisplayFilter{screen, m->pixels, screen->devicePixelRatio(), includesOwnWindows};
}

QScreen* ScreenCapture::screenAt(Point global)
{
    for (QScreen* s : QGuiApplication::screens()) {
        if (Rect::fromQt(s->geometry()).contains(global))
            return s;
    }
    return QGuiApplication::primaryScreen();
}

QScreen* ScreenCapture::currentScreen()
{
    return screenAt(Point::fromQt(QCursor::pos()));
}

std::vector<CaptureBackdrop> ScreenCapture::selectionBackdrops()
{
    return selectionBackdrops(grabberOrThrow());
}

std::vector<CaptureBackdrop> ScreenCapture::selectionBackdrops(ScreenGrabber& grabber)
{
    const std::vector<Monitor> monitors = grabber.monitors();
    std::vector<QPointer<QScreen>> screens;
    std::vector<QRect> rects;
    for (QScreen* s : QGuiApplication::screens()) {
        const auto m = monitorFor(s, monitors);
        if (!m)
            continue; // no display for this screen: skipped
        const DisplayFilter filter{s, m->pixels, s->devicePixelRatio(), false};
        screens.push_back(s);
        rects.push_back(displayPixels(filter, Size::fromQt(s->geometry().size()), filter.scale, Point()));
    }
    std::vector<CaptureBackdrop> backdrops;
    std::optional<ScreenGrabError> firstError;
    if (!rects.empty()) {
        std::vector<GrabResult> grabs;
        {
            OwnWindowsHidden hidden(grabber, rects);
            grabs = grabber.grabRootEach(rects);
        }
        // A screen that failed is left out; the others still get their pictures.
        for (std::size_t i = 0; i < grabs.size() && i < screens.size(); ++i) {
            if (grabs[i].error) {
                if (!firstError)
                    firstError = grabs[i].error;
                continue;
            }
            if (!screens[i])
                continue;
            const QSize points = screens[i]->geometry().size();
            backdrops.push_back(CaptureBackdrop{screens[i], std::move(grabs[i].image),
                                                Rect(0, 0, points.width(), points.height())});
        }
    }
    if (backdrops.empty()) {
        if (firstError)
            throw *firstError;
        throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
    }
    return backdrops;
}

QImage ScreenCapture::snapshot(const DisplayFilter& filter, Size size, double fallbackScale,
                               std::optional<Rect> sourceRect)
{
    X11ScreenGrabber& grabber = grabberOrThrow();
    const double scale = filter.scale > 0 ? filter.scale : fallbackScale;
    const QRect r =
        displayPixels(filter, size, scale, sourceRect ? sourceRect->standardized().origin : Point());
    OwnWindowsHidden hidden(grabber, {r}, filter.includesOwnWindows);
    return grabber.grabRegion(r);
}

QImage ScreenCapture::window(const SelectableWindow& window)
{
    X11ScreenGrabber& grabber = grabberOrThrow();
    QScreen* screen = screenAt(window.frame.center());
    const double scale = screen ? screen->devicePixelRatio() : 1;
    const QSize size = pixelSize(window.frame.size, scale > 0 ? scale : 1);
    // Without a compositing manager, or when the window went away meanwhile: from the root.
    if (auto image = grabber.compositedWindow(window.frameWindow, window.framePixels.size(), window.depth))
        return image->size() == size ? *image : image->copy(QRect(QPoint(0, 0), size));
    const QRect r(window.framePixels.topLeft(), size);
    OwnWindowsHidden hidden(grabber, {r});
    return grabber.grabRegion(r);
}

} // namespace kelvaro
