#include "panels/historydetail.h"

#include "documents/capturelibrary.h"
#include "documents/poolwork.h"
#include "kit/activityindicator.h"
#include "kit/chromeshapes.h"
#include "kit/palette.h"
#include "kit/savedialog.h"
#include "kit/toolbaricon.h"
#include "panels/historychrome.h"
#include "panels/historyheader.h"
#include "panels/historystate.h"
#include "panels/historytextstrip.h"
#include "panels/playbackviews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvaro {

// The picture card

HistoryPictureView::HistoryPictureView(QWidget* parent)
    : QWidget(parent), canvas_(PhotoCanvas::Card{7, 0.17, 11, 5})
{
    setAccessibleName(QStringLiteral("截图预览"));
    spinner_ = new ActivityIndicator(16, this);
    spinner_->hide();
}

HistoryPictureView::~HistoryPictureView()
{
    // The job works on a canvas of its own, so it need not be waited for; the stop request only
    // spares the pool useless work.
    stopMaking();
}

void HistoryPictureView::stopMaking()
{
    // `making_` stays set after the request, until the job's result has come back. Until then
    // makeCard() starts no second job.
    if (making_)
        making_->request_stop();
}

void HistoryPictureView::makeCard()
{
    // One job at a time. A paint that needs another card meanwhile leaves it at that, since the
    // update() at the end of the running job leads to a new paint, which can ask again.
    if (making_)
        return;
    making_.emplace();
    auto next = std::make_shared<PhotoCanvas>(canvas_);
    // Size, frame, pixel ratio, marks and colours are all read here, on the GUI thread, and
    // captured by value. The job must not ask the widget for them, as it may be resized or
    // destroyed while the job runs.
    poolwork::runAndApply(
        *QThreadPool::globalInstance(),
        [next, area = Size(width(), height()), frame = cardRect(), dpr = devicePixelRatioF(), marks = marks_,
         colours = PhotoCanvas::Colours::current(), stop = making_->get_token()] {
            next->prepare(area, frame, dpr, marks, colours, stop);
            return next;
        },
        this,
        [this](std::shared_ptr<PhotoCanvas> made) {
            // Reset before anything else, so that the paint requested below can start the next
            // job. After a swap `made` holds the old canvas, and after a refusal the unused one;
            // either way it is what gets dropped.
            making_.reset();
            // Taken unless the picture or its marks changed meanwhile; a card made for an
            // older size still stands in, scaled.
            if (made && hasPicture_ && made->image().cacheKey() == canvas_.image().cacheKey() &&
                made->keepsCard(marks_))
                std::swap(canvas_, *made);
            // What is set aside is freed on the pool, not in the next frame's time.
            if (made)
                QThreadPool::globalInstance()->start(
                    [dropped = std::make_shared<PhotoCanvas>(std::move(*made))] {});
            // Needed for a refused card too: the next paint finds none that fits and asks for a
            // new one.
            update();
        });
}

void HistoryPictureView::showLoading()
{
    // The canvas keeps its old image, but this flag stops it from being painted, and a card that
    // arrives in this state is refused.
    hasPicture_ = false;
    failed_ = false;
    spinner_->show();
    update();
}

void HistoryPictureView::showFailed()
{
    hasPicture_ = false;
    failed_ = true;
    spinner_->hide();
    update();
}

void HistoryPictureView::showPicture(const QImage& image, const std::vector<Markup>& marks)
{
    // The same picture keeps its scaled copy.
    if (!hasPicture_ || canvas_.image().cacheKey() != image.cacheKey()) {
        // A job still running is drawing the previous image, and its card would be turned down on
        // arrival.
        stopMaking();
        canvas_.setImage(image);
    }
    // Compared before the old marks are overwritten. Only the job is stopped here: setImage() is
    // not called for a mere change of marks, so the canvas keeps what it has for this image.
    if (marks_ != marks)
        stopMaking();
    marks_ = marks;
    hasPicture_ = true;
    failed_ = false;
    spinner_->hide();
    update();
}

void HistoryPictureView::clear()
{
    stopMaking();
    // The null image gives up the canvas's hold on the pixels, and showPicture() will set an image
    // afresh next time.
    canvas_.setImage(QImage());
    marks_.clear();
    hasPicture_ = false;
}

QRectF HistoryPictureView::cardRect() const
{
    if (!hasPicture_ || canvas_.image().isNull())
        return {};
    const double w = canvas_.image().width();
    const double h = canvas_.image().height();
    // Fits the picture inside margins of 18 at the sides and 16 above and below. A 1920 × 1080
    // picture in an 836 × 482 widget has 800 × 450 to fill, so the scale is about 0.417. There is
    // no upper limit: a 400 × 225 picture is enlarged to twice its size there. A widget smaller
    // than its margins gives zero, not a negative scale.
    double s = std::min(std::max(0.0, width() - 36.0) / w, std::max(0.0, height() - 32.0) / h);
    if (!(s > 0))
        s = 0;
    const QSizeF size(w * s, h * s);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void HistoryPictureView::resizeEvent(QResizeEvent*)
{
    // Only the spinner needs moving; the card's place is worked out from the current size at each
    // paint.
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void HistoryPictureView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (hasPicture_) {
        const Size area(width(), height());
        const QRectF frame = cardRect();
        const double dpr = devicePixelRatioF();
        // Marks that draw quickly are painted directly at any size. Slow ones are painted here
        // only if the canvas is prepared for exactly this area, frame, pixel ratio and set of
        // marks.
        if (!PhotoCanvas::drawsSlowly(marks_) || canvas_.isPrepared(area, frame, dpr, marks_)) {
            canvas_.paint(painter, area, frame, dpr, marks_, std::nullopt, std::nullopt, event->region());
            return;
        }
        // The card kept at another size stands in, scaled, or else the picture alone.
        makeCard();
        // When there is no card to scale, the empty mark list leaves the marks out of this paint.
        // Drawing them here would hold up the GUI thread with the very work makeCard() has just
        // handed to the pool.
        if (!canvas_.paintScaled(painter, area, frame, dpr, marks_, std::nullopt, event->region()))
            canvas_.paint(painter, area, frame, dpr, {}, std::nullopt, std::nullopt, event->region());
        return;
    }
    // Without a picture the pane is plain background. A failure adds its text, while loading is
    // shown by the spinner, a child widget that paints itself.
    painter.fillRect(rect(), Palette::background());
    if (failed_) {
        painter.setFont(pixelFont(font(), 13));
        painter.setPen(Palette::problem());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("无法打开这张截图。"));
    }
}

// The detail pane

HistoryDetail::HistoryDetail(CaptureLibrary& library, HistoryState& state, const HistoryActions& actions,
                             std::shared_ptr<Pasteboard> pasteboard, QWidget* parent)
    : QWidget(parent), library_(library), state_(state), actions_(actions), pasteboard_(std::move(pasteboard))
{
    using namespace historychrome;
    auto* column = flush<QVBoxLayout>(this);
    auto* header = new Fill(&Palette::chrome, this);
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(15, 0, 15, 0);
    row->setSpacing(8);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    title_ = new QLabel(header);
    title_->setFont(pixelFont(font(), 14, QFont::DemiBold));
    size_ = new QLabel(header);
    QFont mono = pixelFont(font(), 10);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    size_->setFont(mono);
    size_->setObjectName(QStringLiteral("secondary"));
    titles->addStretch(1);
    titles->addWidget(title_);
    titles->addWidget(size_);
    titles->addStretch(1);
    row->addLayout(titles);
    row->addStretch(1);
    markupButton_ = icon(QStringLiteral("标注"), "pencil.tip", 32, header);
    // The loaded picture may still be that of an earlier selection, so its id is checked at the
    // click. Otherwise one record could be opened for editing with another's image.
    markupButton_->setAction([this] {
        const CaptureRecord* record = shownRecord();
        const auto& loaded = state_.loaded();
        if (record && loaded && loaded->id == record->id && actions_.edit)
            actions_.edit(*record, loaded->image);
    });
    copyButton_ = icon(QStringLiteral("复制"), "doc.on.doc", 32, header);
    copyButton_->setEmphasis(true);
    copyButton_->setAction([this] { output(false); });
    favoriteButton_ = icon(QStringLiteral("收藏"), "star", 32, header);
    favoriteButton_->setAction([this] {
        if (const CaptureRecord* record = shownRecord())
            library_.toggleFavorite(record->id);
    });
    recordMenu_ = menu(QStringLiteral("更多记录操作"), "ellipsis", 32, header);
    row->addWidget(markupButton_);
    row->addWidget(copyButton_);
    row->addWidget(favoriteButton_);
    row->addWidget(recordMenu_);
    column->addWidget(header);

    preview_ = new QStackedWidget(this);
    picture_ = new HistoryPictureView(preview_);
    preview_->addWidget(picture_);
    gifPage_ = new Fill(&Palette::background, preview_);
    auto* gifBox = new QVBoxLayout(gifPage_);
    gifBox->setContentsMargins(18, 18, 18, 18);
    gifView_ = new AnimatedGIFView(gifPage_);
    gifBox->addWidget(gifView_);
    preview_->addWidget(gifPage_);
    column->addWidget(preview_, 1);

    // refresh() shows this note only for a GIF recording whose first picture was loaded but whose
    // GIF data was not.
    gifNote_ = new QLabel(QStringLiteral("原始 GIF 无法打开，正在显示首帧。"), this);
    gifNote_->setFont(pixelFont(font(), 11));
    gifNote_->setContentsMargins(8, 8, 8, 8);
    gifNote_->setObjectName(QStringLiteral("problem"));
    column->addWidget(gifNote_);

    strip_ = new HistoryTextStrip(library_, state_, pasteboard_, this);
    column->addWidget(strip_);
}

QWidget* HistoryDetail::previewArea() const
{
    return preview_;
}

const CaptureRecord* HistoryDetail::shownRecord() const
{
    // Only the id is kept between calls, not a pointer that could outlive the record. Callers must
    // expect null, both before the first refresh() and once the library no longer has the record.
    return shownID_ ? library_.record(*shownID_) : nullptr;
}

// Brings every part of the pane in line with `record` and the current state. It can be repeated
// for the same record, for instance when its picture has finished loading or its favourite mark
// has changed.
void HistoryDetail::refresh(const CaptureRecord& record)
{
    shownID_ = record.id;
    const bool gif = record.mode == CaptureMode::gif;
    const auto& loaded = state_.loaded();
    // Loading lags behind the selection, so what is loaded counts only if it carries this record's
    // id.
    const bool pictureLoaded = loaded && loaded->id == record.id;
    const bool gifLoaded = pictureLoaded && loaded->gif.has_value();

    title_->setText(capturemode::title(record.mode));
    size_->setText(QStringLiteral("%1 × %2 px").arg(record.width).arg(record.height));
    markupButton_->setVisible(!gif);
    markupButton_->setEnabled(pictureLoaded);
    copyButton_->setTitle(gif ? QStringLiteral("复制 GIF") : QStringLiteral("复制"));
    // A GIF recording needs its data as well as its picture before it can be copied; a still needs
    // only the picture. `working` blocks both.
    copyButton_->setEnabled(pictureLoaded && (!gif || gifLoaded) && !state_.working);
    const bool favorite = record.isFavorite();
    favoriteButton_->setTitle(favorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏"));
    favoriteButton_->setIconName(favorite ? QStringLiteral("star.fill") : QStringLiteral("star"));
    favoriteButton_->setActive(favorite);
    // Built anew each time, because whether a command is enabled is fixed when its entry is made.
    recordMenu_->setGroups(recordCommands(record));

    if (gifLoaded) {
        // The view gets its data once per record, so a refresh for something else, such as the
        // favourite mark, does not load the same GIF again.
        if (shownGIFData_ != record.id) {
            gifView_->setData(*loaded->gif);
            shownGIFData_ = record.id;
        }
        preview_->setCurrentWidget(gifPage_);
    } else {
        // A GIF recording whose data is missing also ends up here and shows its first picture as a
        // still.
        preview_->setCurrentWidget(picture_);
        if (pictureLoaded)
            picture_->showPicture(loaded->image, record.marks);
        else if (state_.failedID() == record.id)
            picture_->showFailed();
        else
            picture_->showLoading();
    }
    gifNote_->setVisible(gif && pictureLoaded && !gifLoaded);

    strip_->setVisible(!gif);
    if (!gif)
        strip_->refresh(record);
}

void HistoryDetail::letGo()
{
    picture_->clear();
    gifView_->setData(QByteArray());
    // Must go together with emptying the view: with the id still set, the next refresh() of the
    // same record would skip setData() and leave the GIF page blank.
    shownGIFData_.reset();
}

IconCommandGroups HistoryDetail::recordCommands(const CaptureRecord& record)
{
    // The commands are kept by the menu and run later; the guarded pointer turns null if the pane
    // is destroyed first, and they then do nothing.
    QPointer<HistoryDetail> self(this);
    const auto& loaded = state_.loaded();
    const bool pictureLoaded = loaded && loaded->id == record.id;
    QList<IconCommand> commands;
    if (record.mode == CaptureMode::gif)
        commands.append({QStringLiteral("保存 GIF"), QStringLiteral("square.and.arrow.down"), false,
                         pictureLoaded && loaded->gif && !state_.working, false, std::nullopt, [self] {
                             if (self)
                                 self->saveGIF();
                         }});
    else
        commands.append({QStringLiteral("贴到屏幕"), QStringLiteral("pin"), false,
                         pictureLoaded && !state_.working, false, std::nullopt, [self] {
                             if (self)
                                 self->output(true);
                         }});
    // The id is copied because the reference to the record may no longer be valid when the command
    // is chosen. Removal stays disabled while the library is still writing this record.
    const QUuid id = record.id;
    commands.append({QStringLiteral("移到废纸篓"), QStringLiteral("trash"), false,
                     !library_.writing().contains(id), true, std::nullopt, [self, id] {
                         if (self)
                             self->state_.requestRemoval(id);
                     }});
    return {commands};
}

void HistoryDetail::output(bool asPin)
{
    if (const CaptureRecord* shown = shownRecord())
        state_.output(*shown, asPin, library_.userInitiatedPool(), pasteboard_, actions_.pin);
}

void HistoryDetail::saveGIF()
{
    // One dialog at a time: a second request brings the open one forward.
    if (gifDialog_) {
        gifDialog_->raise();
        gifDialog_->activateWindow();
        return;
    }
    const CaptureRecord* shown = shownRecord();
    const auto& loaded = state_.loaded();
    // Checked again although the command was enabled by the same conditions: the selection or the
    // loaded data may have changed since the menu was built.
    if (!shown || !loaded || loaded->id != shown->id || !loaded->gif)
        return;
    // The dialog answers later, when the pane may show another record or be gone. The callback
    // therefore carries its own copy of the GIF data and guarded pointers to the state and the
    // library, and it writes nothing if either has gone or no path was given.
    QPointer<HistoryState> state(&state_);
    QPointer<CaptureLibrary> library(&library_);
    gifDialog_ = openSaveDialog(nullptr, QStringLiteral("保存 GIF"), QStringLiteral("霁图"),
                                QStringLiteral("GIF (*.gif)"), QStringLiteral("gif"),
                                [state, library, data = *loaded->gif](std::optional<QString> path) {
                                    if (path && state && library)
                                        state->saveGIF(*path, data, library->userInitiatedPool());
                                });
}

QString HistoryDetail::title() const
{
    return title_->text();
}

QString HistoryDetail::size() const
{
    return size_->text();
}

} // namespace kelvaro
