#include "capture/screenpicker.h"

#include "platform/focushandback.h"
#include "platform/x11.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace kelvaro {

namespace {

constexpr int tileMargin = 6;
constexpr double framePen = 3;
// Where the picture lies on its tile, in points: the chosen tile's frame hugs it.
constexpr int pictureRectRole = Qt::UserRole + 1;

// Tiles show their pictures as they are: the chosen one is framed in the selection colour
// instead of being painted through it, and the tile under the pointer has a lighter frame. The
// frames lie around the picture, inside the tile's margin, clear of the title below.
class TileDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain = option;
        // No hover, focus or selection look of the style: the frame alone marks the choice.
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
        QStyledItemDelegate::paint(painter, plain, index);
        const bool chosen = option.state & QStyle::State_Selected;
        if (!chosen && !(option.state & QStyle::State_MouseOver))
            return;
        // Where the style put the picture.
        QStyleOptionViewItem laid = plain;
        initStyleOption(&laid, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect tile = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &laid, widget);
        QRectF picture = index.data(pictureRectRole).toRectF();
        picture = picture.isEmpty() ? QRectF(tile).adjusted(tileMargin, tileMargin, -tileMargin, -tileMargin)
                                    : picture.translated(tile.topLeft());
        QColor colour = option.palette.color(QPalette::Active, QPalette::Highlight);
        if (!chosen)
            colour.setAlphaF(0.45);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(colour, framePen));
        painter->setBrush(Qt::NoBrush);
        const double outward = framePen / 2;
        painter->drawRoundedRect(picture.adjusted(-outward, -outward, outward, outward), 4, 4);
        painter->restore();
    }
};

// The picture scaled to fit the thumbnail size, centred on a transparent tile of that size so
// every tile lines up; and where on the tile it lies, in points.
std::pair<QIcon, QRectF> tile(const QImage& picture, double ratio)
{
    const QSize pixels = ScreenPickerWindow::thumbnailSize * ratio;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QRectF placed;
    if (!picture.isNull()) {
        // A margin all round for the chosen tile's frame.
        const int margin = int(std::lround(tileMargin * ratio));
        const QImage scaled = picture.scaled(pixels - QSize(2 * margin, 2 * margin), Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation);
        const QPoint at((pixels.width() - scaled.width()) / 2, (pixels.height() - scaled.height()) / 2);
        QPainter p(&image);
        p.drawImage(at, scaled);
        placed = QRectF(QPointF(at) / ratio, QSizeF(scaled.size()) / ratio);
    }
    image.setDevicePixelRatio(ratio);
    return {QIcon(QPixmap::fromImage(image)), placed};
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
    // The hovered tile follows the pointer itself, not only a drag, and none is hovered once
    // the pointer has left.
    list_->setMouseTracking(true);
    list_->viewport()->setAttribute(Qt::WA_Hover);
    list_->setSpacing(4);
    const double ratio = devicePixelRatioF();
    for (const PickerCandidate& candidate : candidates) {
        const auto [icon, picture] = tile(candidate.thumbnail, ratio);
        auto* item = new QListWidgetItem(icon, candidate.title);
        item->setData(pictureRectRole, picture);
        list_->addItem(item);
    }
    if (list_->count())
        list_->setCurrentRow(0);
    // The chosen tile is the one with the focus: moving the focus (Ctrl with an arrow
    // included) moves the choice, and the focused tile cannot be left unchosen (Ctrl+click),
    // so the frame and Return always mean the same tile.
    QItemSelectionModel* selection = list_->selectionModel();
    const auto keepCurrentChosen = [selection] {
        const QModelIndex current = selection->currentIndex();
        if (current.isValid() && !selection->isSelected(current))
            selection->select(current, QItemSelectionModel::ClearAndSelect);
    };
    connect(selection, &QItemSelectionModel::currentChanged, this, keepCurrentChosen);
    connect(selection, &QItemSelectionModel::selectionChanged, this, keepCurrentChosen);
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
