/*
 * Lets the user look over a recording in a floating panel and then save it, copy it or cancel.
 * RecordingReview creates the panel, puts the view inside it and hands both the same callback, so
 * a button and its key end in the same actionRequested() signal; the work itself is left to
 * whoever receives that. Progress and errors come back through RecordingReviewState, whose signals
 * make the view refresh its buttons and message line. hide() and show() may alternate, and show()
 * finds a new place when the panel no longer lies on a screen.
 */
#include "panels/recordingreview.h"

#include "capture/captureplacement.h"
#include "capture/overlaystyle.h"
#include "capture/screencapture.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "panels/playbackviews.h"
#include "platform/windowstate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kelvaro {

namespace {

// Shared by the window mask and the painted outline, which must agree or the edge line would be
// cut at the corners.
constexpr double kCornerRadius = 14;
constexpr double kMediaRadius = 8;
constexpr int kPadding = 13;
constexpr int kSpacing = 10;
constexpr int kHeaderHeight = 24;
constexpr int kButtonSize = 32;
constexpr int kScreenInset = 10;

// The one-line failure text, cut with an ellipsis where it does not fit.
class MessageLine : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Shortened at paint time, so the cut follows the current width while text() keeps the whole
    // message.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(Palette::problem());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// The rounded well the media plays in.
class MediaFrame : public QWidget {
public:
    explicit MediaFrame(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::background());
        painter.drawRoundedRect(QRectF(rect()), kMediaRadius, kMediaRadius);
    }
};

bool isReturn(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

// A GIF is measured by its poster image. Anything else must hold a video, as that pointer is used
// without a test; its 64-bit sides are limited to what an int can hold.
QSize RecordingMedia::pixelSize() const
{
    if (const CapturedGIF* g = gif())
        return g->poster.size();
    const CapturedVideo* v = video();
    return QSize(int(std::clamp<std::int64_t>(v->width, 0, std::numeric_limits<int>::max())),
                 int(std::clamp<std::int64_t>(v->height, 0, std::numeric_limits<int>::max())));
}

double RecordingMedia::duration() const
{
    if (const CapturedGIF* g = gif())
        return g->duration;
    return video()->duration;
}

QString RecordingMedia::summary() const
{
    const QSize size = pixelSize();
    // A duration that is infinite or not a number is shown as 0.0. A recording of 3.26 seconds at
    // 640 × 360 reads "3.3 秒 · 640 × 360".
    const double seconds = std::isfinite(duration()) ? duration() : 0.0;
    return QString::asprintf("%.1f 秒 · %d × %d", seconds, size.width(), size.height());
}

void RecordingReviewState::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    // Stored before the signal goes out, because the view reads busy() again from its slot.
    busy_ = busy;
    emit busyChanged(busy_);
}

void RecordingReviewState::setMessage(std::optional<QString> message)
{
    if (message_ == message)
        return;
    message_ = std::move(message);
    emit messageChanged();
}

// MARK: - Panel

RecordingReviewPanel::RecordingReviewPanel(const QRect& frame, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Hidden, not destroyed, while a save dialog is up; the review owns its lifetime.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    // The buttons take no focus, so the panel itself has to accept it for keys to arrive here.
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(frame);
}

bool RecordingReviewPanel::handleKey(const QKeyEvent* event)
{
    // Other flags, such as the one for the keypad, are dropped so they cannot spoil the comparison
    // with Ctrl alone.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    auto send = [this](RecordingReviewAction a) {
        if (action)
            action(a);
        return true;
    };
    if (mods == Qt::ControlModifier) {
        // Ctrl+C means copy only where there is something to copy; an MP4 leaves it alone.
        if (event->key() == Qt::Key_C && canCopy)
            return send(RecordingReviewAction::copy);
        if (event->key() == Qt::Key_S)
            return send(RecordingReviewAction::save);
    }
    // Escape and Return work with any modifier held, unlike the two combinations above, which need
    // Ctrl and none of the other three.
    if (event->key() == Qt::Key_Escape)
        return send(RecordingReviewAction::cancel);
    if (isReturn(event))
        return send(canCopy ? RecordingReviewAction::copy : RecordingReviewAction::save);
    return false;
}

bool RecordingReviewPanel::event(QEvent* event)
{
    // Claim the panel's own combinations before any application shortcut sees them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // Has to name the same keys as handleKey(). Accepting the override makes Qt deliver the
        // key as an ordinary press, which keyPressEvent() then passes to handleKey().
        const bool ours = (mods == Qt::ControlModifier &&
                           (key->key() == Qt::Key_S || (key->key() == Qt::Key_C && canCopy))) ||
                          key->key() == Qt::Key_Escape || isReturn(key);
        if (ours) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void RecordingReviewPanel::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void RecordingReviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Rounded by a mask: without a compositing manager the corners cannot be transparent.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// MARK: - Drag handle

RecordingPreviewDragView::RecordingPreviewDragView(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(QString());
}

void RecordingPreviewDragView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Kept in global coordinates, because this widget moves with the window and local ones would
    // shift under the pointer.
    dragStart = DragStart{event->globalPosition().toPoint(), window()->geometry()};
}

void RecordingPreviewDragView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    QWidget* win = window();
    if (!dragStart || !win)
        return;
    const QPoint p = event->globalPosition().toPoint();
    // The screen under the pointer sets the limits, so a drag can carry the panel to another
    // screen. Where no screen lies under it, the window's present one is used.
    QScreen* screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = win->screen();
    if (!screen)
        return;
    const QRect area =
        screen->availableGeometry().adjusted(kScreenInset, kScreenInset, -kScreenInset, -kScreenInset);
    // Taken from the size at the press, so a panel cut down to fit a small screen gets its full
    // size back when the same drag returns to a larger one.
    const QSize size(std::min(dragStart->frame.width(), area.width()),
                     std::min(dragStart->frame.height(), area.height()));
    // Works from the frame at the press and the whole travel since then, so rounding and limits
    // met on the way do not add up.
    const Rect moved =
        CapturePlacement::moved(Rect(dragStart->frame.x(), dragStart->frame.y(), size.width(), size.height()),
                                Size(p.x() - dragStart->point.x(), p.y() - dragStart->point.y()),
                                Rect(area.x(), area.y(), area.width(), area.height()));
    const QRect frame = moved.toQt().toRect();
    if (frame != win->geometry())
        win->setGeometry(frame);
}

void RecordingPreviewDragView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    dragStart.reset();
}

// MARK: - Content

RecordingReviewView::RecordingReviewView(const RecordingMedia& media, RecordingReviewState* state,
                                         std::function<void(RecordingReviewAction)> action, QWidget* parent)
    : QWidget(parent), state_(state), action_(std::move(action))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    // Header: kind and symbol, then the size line; the whole row is the panel's grip.
    header_ = new QWidget(this);
    header_->setMinimumHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(2, 0, 2, 0);
    headerRow->setSpacing(6);
    auto* glyph = new ToolbarGlyph(media.isGIF() ? QStringLiteral("record.circle") : QStringLiteral("video"),
                                   14, header_);
    glyph->setFixedSize(16, 16);
    headerRow->addWidget(glyph);
    title_ = new QLabel(media.kind() + QStringLiteral(" 预览"), header_);
    title_->setFont(overlaystyle::interfaceFont(13, QFont::DemiBold));
    headerRow->addWidget(title_);
    headerRow->addStretch(1);
    summary_ = new QLabel(media.summary(), header_);
    summary_->setFont(overlaystyle::monospacedFont(10, QFont::Medium));
    headerRow->addWidget(summary_);
    // Lies over the whole header without being in its layout, so presses on the labels land on it
    // too. resizeEvent() gives it its size.
    drag_ = new RecordingPreviewDragView(header_);
    column->addWidget(header_);

    auto* frame = new MediaFrame(this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    if (const CapturedGIF* gif = media.gif()) {
        auto* view = new AnimatedGIFView(frame);
        view->setData(gif->data);
        mediaView_ = view;
    } else {
        const CapturedVideo* video = media.video();
        mediaView_ = new VideoPlaybackView(video->file ? video->file->path() : QString(), frame);
    }
    frameLayout->addWidget(mediaView_);
    // The only row that stretches, so it takes the spare height and gives some up when the message
    // line appears.
    column->addWidget(frame, 1);

    message_ = new MessageLine(this);
    message_->setFont(overlaystyle::interfaceFont(11, QFont::Normal));
    message_->setFixedHeight(QFontMetrics(message_->font()).height());
    message_->hide();
    column->addWidget(message_);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto makeButton = [this](const QString& title, const QString& icon, bool emphasis,
                             RecordingReviewAction a) {
        auto* button = new ToolbarIcon(title, icon, kButtonSize, this);
        button->setBordered(true);
        button->setEmphasis(emphasis);
        // The panel keeps the keyboard, so Return and Escape always reach its key table.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAction([this, a] {
            if (action_)
                action_(a);
        });
        return button;
    };
    cancel_ =
        makeButton(QStringLiteral("取消"), QStringLiteral("xmark"), false, RecordingReviewAction::cancel);
    buttons->addWidget(cancel_);
    buttons->addSpacing(5);
    buttons->addStretch(1);
    // The emphasised button is the one Return triggers in handleKey(): save for an MP4, copy for a
    // GIF.
    save_ = makeButton(QStringLiteral("保存 ") + media.kind(), QStringLiteral("square.and.arrow.down"),
                       !media.isGIF(), RecordingReviewAction::save);
    buttons->addWidget(save_);
    // copy_ stays null for an MP4, so applyState() tests it before use.
    if (media.isGIF()) {
        copy_ = makeButton(QStringLiteral("复制 GIF"), QStringLiteral("doc.on.doc"), true,
                           RecordingReviewAction::copy);
        buttons->addWidget(copy_);
    }
    column->addLayout(buttons);

    if (state_) {
        connect(state_, &RecordingReviewState::busyChanged, this, [this] { applyState(); });
        connect(state_, &RecordingReviewState::messageChanged, this, [this] { applyState(); });
    }
    // The labels carry fixed colours in their palettes, so a change of appearance has to set them
    // anew.
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { applyState(); });
    applyState();
}

void RecordingReviewView::applyState()
{
    // Reads the whole state each time, so one method serves every signal. Without a state object
    // the view counts as idle. Cancel is left alone and stays enabled while busy.
    const bool busy = state_ && state_->busy();
    save_->setEnabled(!busy);
    if (copy_)
        copy_->setEnabled(!busy);
    const std::optional<QString> message = state_ ? state_->message() : std::nullopt;
    message_->setText(message.value_or(QString()));
    message_->setVisible(message.has_value());

    QPalette text = title_->palette();
    text.setColor(QPalette::WindowText, Palette::text());
    title_->setPalette(text);
    QPalette secondary = summary_->palette();
    secondary.setColor(QPalette::WindowText, Palette::secondary());
    summary_->setPalette(secondary);
    update();
}

void RecordingReviewView::stopPlayback()
{
    // The video is only paused and keeps its position. For a GIF the cast gives null and the
    // animation goes on.
    if (auto* video = qobject_cast<VideoPlaybackView*>(mediaView_))
        video->pause();
}

void RecordingReviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::chrome());
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    // A 1-point edge drawn inside the shape.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Palette::edge(), 1));
    // The pen covers half a point on each side of its path. Moved in by 0.5 the line fills just
    // the outermost point, and the radius drops to 13.5 so the curve stays concentric with the
    // shape.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
}

void RecordingReviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    drag_->setGeometry(header_->rect());
    drag_->raise();
}

// MARK: - Review

RecordingReview::RecordingReview(RecordingMedia media, std::optional<QString> source,
                                 QScreen* recordingScreen, Rect selection, QObject* parent)
    : QObject(parent), media_(std::move(media)), source_(std::move(source)),
      recordingScreen_(recordingScreen),
      recordingScreenName_(recordingScreen ? recordingScreen->name() : QString()), selection_(selection),
      state_(new RecordingReviewState(this))
{
    // Without a recording screen the current one is used; without either, the panel starts at the
    // origin in its standard size.
    QScreen* screen = recordingScreen ? recordingScreen : ScreenCapture::currentScreen();
    panel_ = new RecordingReviewPanel(screen ? frame(screen, selection_) : QRect(QPoint(), panelSize));
    panel_->setWindowTitle(QStringLiteral("霁图 · ") + media_.kind() + QStringLiteral(" 预览"));
    panel_->canCopy = media_.isGIF();
    // The callback is copied into the panel and the view, so it holds a guarded pointer and does
    // nothing once the review is gone.
    QPointer<RecordingReview> self = this;
    auto report = [self](RecordingReviewAction action) {
        if (self)
            emit self->actionRequested(action);
    };
    panel_->action = report;
    view_ = new RecordingReviewView(media_, state_, report, panel_);
    auto* fill = new QVBoxLayout(panel_);
    fill->setContentsMargins(0, 0, 0, 0);
    // The content never sizes the panel: a drag onto a small screen may shrink it below the
    // content's own minimum.
    fill->setSizeConstraint(QLayout::SetNoConstraint);
    fill->addWidget(view_);
}

RecordingReview::~RecordingReview()
{
    if (!panel_)
        return;
    if (view_)
        view_->stopPlayback();
    // A key that still arrives during the teardown must not call back into this object.
    panel_->action = nullptr;
    // The panel goes with the review: its owner lets it go only once no event of the panel is
    // being delivered.
    delete panel_.data();
}

QRect RecordingReview::frame(const QRect& screenGeometry, const QRect& available, const Rect& selection)
{
    // The available area in the screen's own coordinates, where the selection lives.
    const Rect area(available.x() - screenGeometry.x(), available.y() - screenGeometry.y(), available.width(),
                    available.height());
    const Rect bar = CapturePlacement::toolbar(Size(panelSize.width(), panelSize.height()), selection, area);
    // Back to global coordinates. On a screen at x = 1920 whose available area also starts at
    // 1920, the local area starts at 0, and a bar placed at 300 ends at 2220. Fractions are cut
    // off.
    return QRect(int(screenGeometry.x() + bar.minX()), int(screenGeometry.y() + bar.minY()), int(bar.width()),
                 int(bar.height()));
}

QRect RecordingReview::frame(QScreen* screen, const Rect& selection)
{
    return frame(screen->geometry(), screen->availableGeometry(), selection);
}

void RecordingReview::show()
{
    if (!panel_)
        return;
    const QRect current = panel_->geometry();
    bool inside = false;
    for (QScreen* screen : QGuiApplication::screens()) {
        // The panel must lie wholly in one screen's available area. If it does, it keeps the place
        // the user dragged it to; if it straddles two screens, or its screen is gone, it is placed
        // anew.
        if (screen->availableGeometry().contains(current)) {
            inside = true;
            break;
        }
    }
    if (!inside) {
        QScreen* target = nullptr;
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (recordingScreen_ && screens.contains(recordingScreen_.data()))
            target = recordingScreen_;
        for (QScreen* screen : screens) {
            // A screen that was unplugged and came back may be a new object, so it is looked up by
            // name as well. Testing target keeps the first match.
            if (!target && !recordingScreenName_.isEmpty() && screen->name() == recordingScreenName_)
                target = screen;
        }
        if (!target)
            target = ScreenCapture::currentScreen();
        // Computed from the selection again, as at the start. With no screen at all the old
        // geometry stays.
        if (target)
            panel_->setGeometry(frame(target, selection_));
    }
    // A floating panel shows on every desktop.
    keepAboveOnAllDesktops(panel_->winId());
    panel_->show();
    // Raised, activated and focused once it is shown, so Return and Escape work at once without a
    // click on the panel.
    panel_->raise();
    panel_->activateWindow();
    panel_->setFocus(Qt::ActiveWindowFocusReason);
}

void RecordingReview::hide()
{
    if (!panel_)
        return;
    // A video would otherwise go on playing unseen. Since it is only paused, it can go on from the
    // same place after the next show().
    if (view_)
        view_->stopPlayback();
    panel_->hide();
}

} // namespace kelvaro
