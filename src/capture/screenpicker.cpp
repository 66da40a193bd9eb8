#include "capture/screenpicker.h"

#include "platform/focushandback.h"
#include "platform/x11.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace kelvaro {

namespace {

constexpr int tileMargin = 5;

// Tiles show their pictures as they are: the chosen one is framed in the selection colour
// instead of being painted through it.
class TileDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain = option;
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        QStyledItemDelegate::paint(painter, plain, index);
        if (!(option.state & QStyle::State_Selected))
            return;
        // Where the style put the picture.
        QStyleOptionViewItem laid = plain;
        initStyleOption(&laid, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect frame = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &laid, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight), 3);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(frame).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
        painter->restore();
    }
};

// The picture scaled to fit the thumbnail size, centred on a transparent tile of that size so
// every tile lines up.
QIcon tile(const QImage& picture, double ratio)
{
    const QSize pixels = ScreenPickerWindow::thumbnailSize * ratio;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!picture.isNull()) {
        // A margin all round for the chosen tile's frame.
        const int margin = int(std::lround(tileMargin * ratio));
        const QImage scaled = picture.scaled(pixels - QSize(2 * margin, 2 * margin), Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation);
        QPainter p(&image);
        p.drawImage((pixels.width() - scaled.width()) / 2, (pixels.height() - scaled.height()) / 2, scaled);
    }
    image.setDevicePixelRatio(ratio);
    return QIcon(QPixmap::fromImage(image));
}

SystemPickerAnswer noFrame()
{
    return SystemPickerAnswer::failure(SystemScreenshotError::of(SystemScreenshotError::Code::noFrame));
}

} // namespace

ScreenPickerWindow::ScreenPickerWindow(const std::vector<PickerCandidate>& candidates, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("霁图 · 系统选屏截图"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    auto* prompt = new QLabel(QStringLiteral("选择要截图的窗口或屏幕"), this);
    QFont font = prompt->font();
    font.setPixelSize(13);
    prompt->setFont(font);
    layout->addWidget(prompt);

    list_ = new QListWidget(this);
    list_->setViewMode(QListView::IconMode);
    list_->setResizeMode(QListView::Adjust);
    list_->setMovement(QListView::Static);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(thumbnailSize);
    list_->setGridSize(thumbnailSize + QSize(24, 44));
    list_->setWordWrap(true);
    list_->setUniformItemSizes(true);
    list_->setItemDelegate(new TileDelegate(list_));
    list_->setSpacing(4);
    const double ratio = devicePixelRatioF();
    for (const PickerCandidate& candidate : candidates)
        list_->addItem(new QListWidgetItem(tile(candidate.thumbnail, ratio), candidate.title));
    if (list_->count())
        list_->setCurrentRow(0);
    // Double click or Return.
    connect(list_, &QListWidget::itemActivated, this, [this] { choose(); });
    layout->addWidget(list_, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QPushButton* take = buttons->addButton(QStringLiteral("截图"), QDialogButtonBox::AcceptRole);
    take->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(take, &QPushButton::clicked, this, [this] { choose(); });
    layout->addWidget(buttons);
    resize(720, 480);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ScreenPickerWindow::~ScreenPickerWindow()
{
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool ScreenPickerWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !internalWinId())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY ||
        reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window != xcb_window_t(internalWinId()))
        return false;
    // Destroyed by another program (xkill, a window tool): no close ever comes, so the
    // capture is cancelled here, or it would hold the program's place for the rest of the run.
    if (!answered_) {
        answered_ = true;
        emit cancelled();
    }
    return false;
}

void ScreenPickerWindow::choose()
{
    const int row = list_->currentRow();
    if (answered_ || row < 0 || !list_->currentItem()->isSelected())
        return;
    answered_ = true;
    emit chosen(row);
}

void ScreenPickerWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        choose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScreenPickerWindow::closeEvent(QCloseEvent* event)
{
    if (!answered_) {
        answered_ = true;
        emit cancelled();
    }
    QWidget::closeEvent(event);
}

std::vector<PickerCandidate> OwnScreenPicker::candidates(const std::vector<CaptureBackdrop>& screens,
                                                         const std::vector<SelectableWindow>& windows)
{
    std::vector<PickerCandidate> result;
    int number = 0;
    for (const CaptureBackdrop& screen : screens) {
        ++number;
        if (!screen.screen)
            continue;
        const QSize size = screen.screen->geometry().size();
        result.push_back({QStringLiteral("屏幕 %1（%2 × %3）").arg(number).arg(size.width()).arg(size.height()),
                          screen.image, screen.screen});
    }
    for (const SelectableWindow& window : windows) {
        QImage thumbnail;
        for (const CaptureBackdrop& screen : screens) {
            if (!screen.screen || !screen.screen->geometry().contains(window.frame.center().toQt().toPoint()))
                continue;
            const QRect geometry = screen.screen->geometry();
            const double sx = double(screen.image.width()) / geometry.width();
            const double sy = double(screen.image.height()) / geometry.height();
            const QRect part(std::lround((window.frame.minX() - geometry.x()) * sx),
                             std::lround((window.frame.minY() - geometry.y()) * sy),
                             std::lround(window.frame.width() * sx), std::lround(window.frame.height() * sy));
            thumbnail = screen.image.copy(part.intersected(screen.image.rect()));
            break;
        }
        result.push_back({window.title(), thumbnail, window});
    }
    return result;
}

OwnScreenPicker::OwnScreenPicker()
{
    raisePoll_.setInterval(30);
    connect(&raisePoll_, &QTimer::timeout, this, &OwnScreenPicker::takeWindow);
}

OwnScreenPicker::~OwnScreenPicker()
{
    cancel();
}

void OwnScreenPicker::pick(Answer answer)
{
    answer_ = std::move(answer);
    std::vector<CaptureBackdrop> screens;
    std::vector<SelectableWindow> windows;
    try {
        // One picture per screen, taken before the picker covers any of it.
        screens = ScreenCapture::selectionBackdrops();
        windows = ScreenCapture::windows();
    } catch (const std::exception&) {
        finish(
            SystemPickerAnswer::failure(SystemScreenshotError::of(SystemScreenshotError::Code::unavailable)));
        return;
    }
    candidates_ = candidates(screens, windows);
    window_ = std::make_unique<ScreenPickerWindow>(candidates_);
    connect(window_.get(), &ScreenPickerWindow::chosen, this, &OwnScreenPicker::chosen);
    connect(window_.get(), &ScreenPickerWindow::cancelled, this,
            [this] { finish(SystemPickerAnswer::cancelled()); });
    if (QScreen* screen = ScreenCapture::currentScreen()) {
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OwnScreenPicker::chosen(int index)
{
    const PickerCandidate& candidate = candidates_.at(std::size_t(index));
    const bool composited = x11::compositorRunning(x11::connection());
    if (const auto* window = std::get_if<SelectableWindow>(&candidate.target); window && !composited) {
        // Taken from the window's own pixmap, not the screen: the picker may leave at leisure.
        if (picture_.start(window->frameWindow, [this, size = window->framePixels.size()](
                                                    std::optional<QImage> picture) {
                if (picture && picture->size() != size && !size.isEmpty())
                    picture = picture->copy(QRect(QPoint(0, 0), size));
                takeWindowPicture(std::move(picture));
            })) {
            window_->hide();
            return;
        }
    }
    // The picker leaves the screen before anything is taken from it.
    ScreenCapture::willHide({window_.get()});
    window_->hide();
    if (std::holds_alternative<QPointer<QScreen>>(candidate.target)) {
        finish(SystemPickerAnswer::of(candidate.thumbnail));
        return;
    }
    raising_ = std::get<SelectableWindow>(candidate.target);
    raiseDeadline_ = QDeadlineTimer(raiseTimeoutMs);
    // A server without XComposite: the window must be in front to be taken from the screen.
    if (!composited) {
        FrontApplication front;
        front.window = raising_->windowId;
        X11FocusHandback().activate(front);
    }
    takeWindow();
    if (answer_)
        raisePoll_.start();
}

void OwnScreenPicker::takeWindow()
{
    if (!raising_ || !answer_)
        return;
    bool covered = false;
    if (!x11::compositorRunning(x11::connection())) {
        // Taken from the screen: wait until no window in front of it overlaps it.
        covered = true;
        for (const SelectableWindow& other : ScreenCapture::windows()) {
            if (other.windowId == raising_->windowId) {
                covered = false;
                break;
            }
            if (!other.frame.intersected(raising_->frame).isEmpty())
                break;
        }
    }
    if (covered) {
        if (raiseDeadline_.hasExpired())
            finish(noFrame());
        return;
    }
    QImage picture;
    try {
        picture = ScreenCapture::window(*raising_);
    } catch (const std::exception&) {
    }
    finish(picture.isNull() ? noFrame() : SystemPickerAnswer::of(picture));
}

void OwnScreenPicker::takeWindowPicture(std::optional<QImage> picture)
{
    finish(picture && !picture->isNull() ? SystemPickerAnswer::of(std::move(*picture)) : noFrame());
}

void OwnScreenPicker::finish(SystemPickerAnswer answer)
{
    picture_.cancel();
    raisePoll_.stop();
    raising_.reset();
    Answer receiver = std::exchange(answer_, nullptr);
    if (window_)
        window_->hide();
    if (receiver)
        receiver(std::move(answer));
}

void OwnScreenPicker::cancel()
{
    answer_ = nullptr;
    picture_.cancel();
    raisePoll_.stop();
    raising_.reset();
    if (window_)
        window_->hide();
}

} // namespace kelvaro
