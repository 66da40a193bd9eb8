#include "panels/historywindow.h"

#include "documents/capturelibrary.h"
#include "documents/filewrite.h"
#include "documents/pasteboardwriter.h"
#include "documents/poolwork.h"
#include "documents/recognitionnotice.h"
#include "kit/activityindicator.h"
#include "kit/brandartwork.h"
#include "kit/chromeshapes.h"
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "kit/readonlytext.h"
#include "kit/savedialog.h"
#include "kit/toolbaricon.h"
#include "kit/toolbartooltip.h"
#include "panels/capturerecordoutput.h"
#include "panels/capturesearchfield.h"
#include "panels/playbackviews.h"
#include "panels/statuspanel.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

// A widget filled with one palette colour, which follows the appearance.
class Fill : public QWidget {
public:
    Fill(QColor (*color)(Appearance), QWidget* parent) : QWidget(parent), color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_(Palette::appearance())); }

private:
    QColor (*color_)(Appearance);
};

QWidget* line(bool horizontal, QWidget* parent)
{
    auto* w = new Fill(&Palette::edge, parent);
    if (horizontal)
        w->setFixedHeight(1);
    else
        w->setFixedWidth(1);
    return w;
}

ToolbarIcon* icon(const QString& title, const char* symbol, double size, QWidget* parent)
{
    auto* button = new ToolbarIcon(title, QString::fromLatin1(symbol), size, parent);
    button->setBordered(true);
    button->setFixedSize(int(size), int(size));
    return button;
}

ToolbarMenu* menu(const QString& title, const char* symbol, double size, QWidget* parent)
{
    auto* button = new ToolbarMenu(title, QString::fromLatin1(symbol), size, {}, parent);
    button->setBordered(true);
    button->setFixedSize(int(size), int(size));
    return button;
}

// A layout without margins or spacing.
template <class Layout> Layout* flush(QWidget* parent)
{
    auto* layout = new Layout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The page shown when there is nothing to list or nothing matches.
QWidget* unavailable(const QString& title, const char* symbol, const QString& description, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* glyph = new ToolbarGlyph(QString::fromLatin1(symbol), 34, page);
    glyph->setColor(Palette::secondary());
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* heading = new QLabel(title, page);
    heading->setFont(pixelFont(page->font(), 17, QFont::DemiBold));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto* text = new QLabel(description, page);
    text->setFont(pixelFont(page->font(), 13));
    text->setObjectName(QStringLiteral("secondary"));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

constexpr CaptureMode filterModes[] = {CaptureMode::region, CaptureMode::window, CaptureMode::display,
                                       CaptureMode::longshot, CaptureMode::gif};
constexpr CaptureMode menuModes[] = {CaptureMode::window, CaptureMode::display, CaptureMode::longshot,
                                     CaptureMode::gif, CaptureMode::video};

} // namespace

// The picture card

HistoryPictureView::HistoryPictureView(QWidget* parent)
    : QWidget(parent), canvas_(PhotoCanvas::Card{7, 0.17, 11, 5})
{
    setAccessibleName(QStringLiteral("截图预览"));
    spinner_ = new ActivityIndicator(16, this);
    spinner_->hide();
}

void HistoryPictureView::showLoading()
{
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
    if (!hasPicture_ || canvas_.image().cacheKey() != image.cacheKey())
        canvas_.setImage(image);
    marks_ = marks;
    hasPicture_ = true;
    failed_ = false;
    spinner_->hide();
    update();
}

void HistoryPictureView::clear()
{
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
    double s = std::min(std::max(0.0, width() - 36.0) / w, std::max(0.0, height() - 32.0) / h);
    if (!(s > 0))
        s = 0;
    const QSizeF size(w * s, h * s);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void HistoryPictureView::resizeEvent(QResizeEvent*)
{
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void HistoryPictureView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (hasPicture_) {
        canvas_.paint(painter, Size(width(), height()), cardRect(), devicePixelRatioF(), marks_, std::nullopt,
                      std::nullopt, event->region());
        return;
    }
    painter.fillRect(rect(), Palette::background());
    if (failed_) {
        painter.setFont(pixelFont(font(), 13));
        painter.setPen(Palette::problem());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("无法打开这张截图。"));
    }
}

// The window

HistoryWindow::HistoryWindow(CaptureLibrary& library, HistoryInteraction& interaction, Actions actions,
                             std::shared_ptr<Pasteboard> pasteboard, QWidget* parent)
    : QWidget(parent), library_(library), interaction_(interaction), actions_(std::move(actions)),
      pasteboard_(std::move(pasteboard))
{
    setWindowTitle(QStringLiteral("霁图 · 截图历史"));
    setMinimumSize(minimumContentSize);
    setImmediateToolbarTooltips(this, true);
    auto* root = flush<QVBoxLayout>(this);

    // Header.
    auto* header = new Fill(&Palette::chrome, this);
    header->setFixedHeight(53);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 0, 18, 0);
    headerRow->setSpacing(9);
    headerRow->addWidget(new BrandMark(header));
    title_ = new QLabel(QStringLiteral("截图历史"), header);
    title_->setFont(pixelFont(font(), 15, QFont::DemiBold));
    headerRow->addWidget(title_);
    headerRow->addStretch(1);
    auto* captureButton = icon(QStringLiteral("截图"), "crop", 32, header);
    captureButton->setEmphasis(true);
    captureButton->setAction([this] {
        if (actions_.capture)
            actions_.capture(CaptureMode::region);
    });
    headerRow->addWidget(captureButton);
    captureMenu_ = menu(QStringLiteral("更多截图与工具"), "ellipsis", 32, header);
    captureMenu_->setGroups(captureCommands());
    headerRow->addWidget(captureMenu_);
    root->addWidget(header);
    root->addWidget(line(true, this));

    content_ = new QStackedWidget(this);
    content_->addWidget(unavailable(QStringLiteral("还没有截图"), "photo.on.rectangle",
                                    QStringLiteral("点右上角的「截图」开始。"), content_));
    auto* main = new QWidget(content_);
    auto* mainRow = flush<QHBoxLayout>(main);

    // Sidebar.
    auto* sidebar = new Fill(&Palette::sidebar, main);
    sidebar->setFixedWidth(248);
    auto* sideColumn = flush<QVBoxLayout>(sidebar);
    search_ = new CaptureSearchField(sidebar);
    auto* searchBox = new QVBoxLayout();
    searchBox->setContentsMargins(12, 12, 12, 7);
    searchBox->addWidget(search_);
    sideColumn->addLayout(searchBox);
    auto* filterRow = new QHBoxLayout();
    filterRow->setContentsMargins(12, 0, 12, 7);
    filterRow->setSpacing(6);
    typeMenu_ = menu(QStringLiteral("全部类型"), "line.3.horizontal.decrease", 28, sidebar);
    filterRow->addWidget(typeMenu_);
    filterRow->addStretch(1);
    favoritesButton_ = icon(QStringLiteral("只看收藏"), "star", 32, sidebar);
    favoritesButton_->setAction([this] {
        interaction_.favoritesOnly = !interaction_.favoritesOnly;
        interaction_.notify();
    });
    filterRow->addWidget(favoritesButton_);
    sideColumn->addLayout(filterRow);
    list_ = new StatusRecordList(sidebar);
    list_->setAccessibleName(QStringLiteral("截图记录"));
    list_->setRowLook(72, 5);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->showThumbnailsOf(library_);
    list_->setWriting([this](const QUuid& id) { return library_.writing().contains(id); });
    list_->setEmptyText(QString());
    auto* listBox = new QVBoxLayout();
    listBox->setContentsMargins(8, 0, 8, 10);
    listBox->addWidget(list_);
    sideColumn->addLayout(listBox, 1);
    mainRow->addWidget(sidebar);
    mainRow->addWidget(line(false, main));

    // Detail area.
    detailArea_ = new QStackedWidget(main);
    auto* detail = new QWidget(detailArea_);
    auto* detailColumn = flush<QVBoxLayout>(detail);
    auto* detailHeader = new Fill(&Palette::chrome, detail);
    detailHeader->setFixedHeight(54);
    auto* detailRow = new QHBoxLayout(detailHeader);
    detailRow->setContentsMargins(15, 0, 15, 0);
    detailRow->setSpacing(8);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    detailTitle_ = new QLabel(detailHeader);
    detailTitle_->setFont(pixelFont(font(), 14, QFont::DemiBold));
    detailSize_ = new QLabel(detailHeader);
    QFont mono = pixelFont(font(), 10);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    detailSize_->setFont(mono);
    detailSize_->setObjectName(QStringLiteral("secondary"));
    titles->addStretch(1);
    titles->addWidget(detailTitle_);
    titles->addWidget(detailSize_);
    titles->addStretch(1);
    detailRow->addLayout(titles);
    detailRow->addStretch(1);
    markupButton_ = icon(QStringLiteral("标注"), "pencil.tip", 32, detailHeader);
    markupButton_->setAction([this] {
        const CaptureRecord* record = shownRecord();
        const auto& loaded = interaction_.loaded();
        if (record && loaded && loaded->id == record->id && actions_.edit)
            actions_.edit(*record, loaded->image);
    });
    copyButton_ = icon(QStringLiteral("复制"), "doc.on.doc", 32, detailHeader);
    copyButton_->setEmphasis(true);
    copyButton_->setAction([this] { output(false); });
    favoriteButton_ = icon(QStringLiteral("收藏"), "star", 32, detailHeader);
    favoriteButton_->setAction([this] {
        if (const CaptureRecord* record = shownRecord())
            library_.toggleFavorite(record->id);
    });
    recordMenu_ = menu(QStringLiteral("更多记录操作"), "ellipsis", 32, detailHeader);
    detailRow->addWidget(markupButton_);
    detailRow->addWidget(copyButton_);
    detailRow->addWidget(favoriteButton_);
    detailRow->addWidget(recordMenu_);
    detailColumn->addWidget(detailHeader);

    preview_ = new QStackedWidget(detail);
    picture_ = new HistoryPictureView(preview_);
    preview_->addWidget(picture_);
    gifPage_ = new Fill(&Palette::background, preview_);
    auto* gifBox = new QVBoxLayout(gifPage_);
    gifBox->setContentsMargins(18, 18, 18, 18);
    gifView_ = new AnimatedGIFView(gifPage_);
    gifBox->addWidget(gifView_);
    preview_->addWidget(gifPage_);
    detailColumn->addWidget(preview_, 1);

    gifNote_ = new QLabel(QStringLiteral("原始 GIF 无法打开，正在显示首帧。"), detail);
    gifNote_->setFont(pixelFont(font(), 11));
    gifNote_->setContentsMargins(8, 8, 8, 8);
    gifNote_->setObjectName(QStringLiteral("problem"));
    detailColumn->addWidget(gifNote_);

    // The recognised-text strip.
    ocrStrip_ = new Fill(&Palette::chrome, detail);
    auto* strip = new QVBoxLayout(ocrStrip_);
    strip->setContentsMargins(15, 8, 15, 8);
    strip->setSpacing(6);
    auto* stripRow = new QHBoxLayout();
    ocrToggle_ = icon(QStringLiteral("图片文字"), "text.viewfinder", 28, ocrStrip_);
    ocrToggle_->setAction([this] {
        const int from = ocrStrip_->height();
        interaction_.showsOCR = !interaction_.showsOCR;
        interaction_.notify();
        animateStrip(from);
    });
    stripRow->addWidget(ocrToggle_);
    stripRow->addStretch(1);
    ocrTrailing_ = icon(QStringLiteral("复制识别文字"), "doc.on.doc", 32, ocrStrip_);
    ocrTrailing_->setAction([this] {
        const CaptureRecord* record = shownRecord();
        if (!record)
            return;
        if (!record->ocrText.isEmpty())
            copyOCRText();
        else if (record->ocrState == OCRState::failed)
            library_.recognize(record->id);
    });
    stripRow->addWidget(ocrTrailing_);
    strip->addLayout(stripRow);
    ocrTextView_ = new ReadOnlyText(QString(), ocrStrip_);
    ocrTextView_->setFixedHeight(54);
    strip->addWidget(ocrTextView_);
    ocrState_ = new QLabel(ocrStrip_);
    ocrState_->setFont(pixelFont(font(), 11));
    ocrState_->setObjectName(QStringLiteral("secondary"));
    strip->addWidget(ocrState_);
    detailColumn->addWidget(ocrStrip_);

    detailArea_->addWidget(detail);
    detailArea_->addWidget(unavailable(QStringLiteral("没有匹配的截图"), "magnifyingglass",
                                       QStringLiteral("试试图片里的短词、应用名称或标注文字。"),
                                       detailArea_));
    mainRow->addWidget(detailArea_, 1);
    content_->addWidget(main);
    root->addWidget(content_, 1);

    // Status bar.
    statusBar_ = new QWidget(this);
    auto* statusColumn = flush<QVBoxLayout>(statusBar_);
    statusColumn->addWidget(line(true, statusBar_));
    auto* statusRowWidget = new Fill(&Palette::chrome, statusBar_);
    statusRowWidget->setFixedHeight(31);
    auto* statusRow = new QHBoxLayout(statusRowWidget);
    statusRow->setContentsMargins(16, 0, 16, 0);
    statusRow->setSpacing(7);
    statusLabel_ = new QLabel(statusRowWidget);
    statusLabel_->setFont(pixelFont(font(), 11));
    statusRow->addWidget(statusLabel_);
    retrySave_ = icon(QStringLiteral("重试写入历史"), "arrow.clockwise", 24, statusRowWidget);
    retrySave_->setAction([this] {
        if (const CaptureRecord* record = shownRecord())
            library_.retrySave(record->id);
    });
    statusRow->addWidget(retrySave_);
    statusRow->addStretch(1);
    statusColumn->addWidget(statusRowWidget);
    root->addWidget(statusBar_);

    connect(search_, &CaptureSearchField::queryChanged, this, [this](const QString& query) {
        if (interaction_.search == query)
            return;
        interaction_.search = query;
        interaction_.notify();
    });
    connect(list_, &StatusRecordList::recordClicked, this,
            [this](const QUuid& id) { interaction_.pick(id); });
    connect(&interaction_, &HistoryInteraction::changed, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::recordsChanged, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::writingChanged, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::saveErrorsChanged, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::archiveNoticeChanged, this, [this] { refresh(); });
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { applyColors(); });
    // Typing into the opened window searches.
    search_->lineEdit()->setFocus();
    applyColors();
    refresh();
}

HistoryWindow::~HistoryWindow()
{
    interaction_.hidden();
}

const CaptureRecord* HistoryWindow::shownRecord() const
{
    return HistoryInteraction::selected(matching_, interaction_.selectedID);
}

const std::vector<const CaptureRecord*>& HistoryWindow::listedRecords() const
{
    return list_->rows();
}

IconCommandGroups HistoryWindow::captureCommands()
{
    QPointer<HistoryWindow> self(this);
    auto guarded = [self](auto call) {
        return [self, call] {
            if (self)
                call(self->actions_);
        };
    };
    QList<IconCommand> modes;
    for (CaptureMode mode : menuModes)
        modes.append({capturemode::title(mode), QString::fromLatin1(capturemode::symbol(mode)), false, true,
                      false, std::nullopt, guarded([mode](Actions& a) {
                          if (a.capture)
                              a.capture(mode);
                      })});
    modes.append({QStringLiteral("拾色"), QStringLiteral("eyedropper"), false, true, false, std::nullopt,
                  guarded([](Actions& a) {
                      if (a.pickColor)
                          a.pickColor();
                  })});
    QList<IconCommand> tools;
    for (MarkupTool tool : markuptool::captureShortcuts())
        tools.append({markuptool::title(tool), QString::fromLatin1(markuptool::icon(tool)), false, true,
                      false, std::nullopt, guarded([tool](Actions& a) {
                          if (a.captureForMarkup)
                              a.captureForMarkup(tool);
                      })});
    tools.append({QStringLiteral("识别文字"), QStringLiteral("text.viewfinder"), false, true, false,
                  std::nullopt, guarded([](Actions& a) {
                      if (a.captureText)
                          a.captureText();
                  })});
    tools.append({QStringLiteral("打开历史文件夹"), QStringLiteral("folder"), false, true, false,
                  std::nullopt, guarded([](Actions& a) {
                      if (a.openFolder)
                          a.openFolder();
                  })});
    return {modes, tools};
}

IconCommandGroups HistoryWindow::typeCommands()
{
    QPointer<HistoryWindow> self(this);
    auto setMode = [self](std::optional<CaptureMode> mode) {
        return [self, mode] {
            if (!self)
                return;
            self->interaction_.mode = mode;
            self->interaction_.notify();
        };
    };
    QList<IconCommand> commands;
    commands.append({QStringLiteral("全部类型"), QStringLiteral("line.3.horizontal.decrease"),
                     !interaction_.mode, true, false, std::nullopt, setMode(std::nullopt)});
    for (CaptureMode mode : filterModes)
        commands.append({capturemode::title(mode), QString::fromLatin1(capturemode::symbol(mode)),
                         interaction_.mode == mode, true, false, std::nullopt, setMode(mode)});
    return {commands};
}

IconCommandGroups HistoryWindow::recordCommands(const CaptureRecord& record)
{
    QPointer<HistoryWindow> self(this);
    const auto& loaded = interaction_.loaded();
    const bool pictureLoaded = loaded && loaded->id == record.id;
    QList<IconCommand> commands;
    if (record.mode == CaptureMode::gif)
        commands.append({QStringLiteral("保存 GIF"), QStringLiteral("square.and.arrow.down"), false,
                         pictureLoaded && loaded->gif && !interaction_.working, false, std::nullopt, [self] {
                             if (self)
                                 self->saveGIF();
                         }});
    else
        commands.append({QStringLiteral("贴到屏幕"), QStringLiteral("pin"), false,
                         pictureLoaded && !interaction_.working, false, std::nullopt, [self] {
                             if (self)
                                 self->output(true);
                         }});
    const QUuid id = record.id;
    commands.append({QStringLiteral("移到废纸篓"), QStringLiteral("trash"), false,
                     !library_.writing().contains(id), true, std::nullopt, [self, id] {
                         if (self)
                             self->interaction_.requestRemoval(id);
                     }});
    return {commands};
}

QString HistoryWindow::detailTitle() const
{
    return detailTitle_->text();
}

QString HistoryWindow::detailSize() const
{
    return detailSize_->text();
}

QString HistoryWindow::ocrStateText() const
{
    return ocrState_->isVisibleTo(ocrStrip_) ? ocrState_->text() : QString();
}

void HistoryWindow::load(const QUuid& id, bool withGIF, HistoryInteraction::Answer answer)
{
    poolwork::runAndApply(
        library_.userInitiatedPool(),
        [media = library_.media(id), withGIF] {
            std::optional<QImage> image = media.image();
            std::optional<QByteArray> gif = image && withGIF ? media.gif() : std::nullopt;
            return std::pair(std::move(image), std::move(gif));
        },
        this,
        [answer = std::move(answer)](std::pair<std::optional<QImage>, std::optional<QByteArray>> loaded) {
            answer(std::move(loaded.first), std::move(loaded.second));
        });
}

void HistoryWindow::refresh()
{
    const auto& records = library_.records();
    matching_ = interaction_.matching(records);
    content_->setCurrentIndex(records.empty() ? 0 : 1);
    if (search_->query() != interaction_.search)
        search_->setQuery(interaction_.search);
    // The rows point into the library's records: this runs again whenever they change.
    list_->setRecordRows(matching_, interaction_.search);
    const CaptureRecord* record = shownRecord();
    list_->setActive(record ? std::optional<QUuid>(record->id) : std::nullopt);

    typeMenu_->setTitle(interaction_.mode ? capturemode::title(*interaction_.mode)
                                          : QStringLiteral("全部类型"));
    typeMenu_->setIconName(interaction_.mode ? QString::fromLatin1(capturemode::symbol(*interaction_.mode))
                                             : QStringLiteral("line.3.horizontal.decrease"));
    typeMenu_->setGroups(typeCommands());
    favoritesButton_->setActive(interaction_.favoritesOnly);

    if (isVisible() && !closing_)
        interaction_.show(record, [this](const QUuid& id, bool withGIF, HistoryInteraction::Answer answer) {
            load(id, withGIF, std::move(answer));
        });
    refreshDetail(record);
    refreshStatusBar(record);
    refreshSheet();
}

void HistoryWindow::refreshDetail(const CaptureRecord* record)
{
    detailArea_->setCurrentIndex(record ? 0 : 1);
    if (!record)
        return;
    const bool gif = record->mode == CaptureMode::gif;
    const auto& loaded = interaction_.loaded();
    const bool pictureLoaded = loaded && loaded->id == record->id;
    const bool gifLoaded = pictureLoaded && loaded->gif.has_value();

    detailTitle_->setText(capturemode::title(record->mode));
    detailSize_->setText(QStringLiteral("%1 × %2 px").arg(record->width).arg(record->height));
    markupButton_->setVisible(!gif);
    markupButton_->setEnabled(pictureLoaded);
    copyButton_->setTitle(gif ? QStringLiteral("复制 GIF") : QStringLiteral("复制"));
    copyButton_->setEnabled(pictureLoaded && (!gif || gifLoaded) && !interaction_.working);
    const bool favorite = record->isFavorite();
    favoriteButton_->setTitle(favorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏"));
    favoriteButton_->setIconName(favorite ? QStringLiteral("star.fill") : QStringLiteral("star"));
    favoriteButton_->setActive(favorite);
    recordMenu_->setGroups(recordCommands(*record));

    if (gifLoaded) {
        if (shownGIFData_ != record->id) {
            gifView_->setData(*loaded->gif);
            shownGIFData_ = record->id;
        }
        preview_->setCurrentWidget(gifPage_);
    } else {
        preview_->setCurrentWidget(picture_);
        if (pictureLoaded)
            picture_->showPicture(loaded->image, record->marks);
        else if (interaction_.failedID() == record->id)
            picture_->showFailed();
        else
            picture_->showLoading();
    }
    gifNote_->setVisible(gif && pictureLoaded && !gifLoaded);

    ocrStrip_->setVisible(!gif);
    if (gif)
        return;
    const bool expanded = interaction_.showsOCR;
    ocrToggle_->setActive(expanded);
    ocrToggle_->setAccessibleDescription(expanded ? QStringLiteral("收起识别文字")
                                                  : QStringLiteral("展开识别文字"));
    const auto notice = recognitionNotice(record);
    const bool hasText = !notice;
    const bool failed = notice && notice->kind == RecognitionNotice::Kind::failed;
    ocrTrailing_->setVisible(expanded && (hasText || failed));
    if (hasText) {
        ocrTrailing_->setTitle(QStringLiteral("复制识别文字"));
        ocrTrailing_->setIconName(QStringLiteral("doc.on.doc"));
        ocrTrailing_->setButtonSize(32);
        ocrTrailing_->setFixedSize(32, 32);
    } else {
        ocrTrailing_->setTitle(QStringLiteral("重试识别"));
        ocrTrailing_->setIconName(QStringLiteral("arrow.clockwise"));
        ocrTrailing_->setButtonSize(28);
        ocrTrailing_->setFixedSize(28, 28);
    }
    ocrTextView_->setVisible(expanded && hasText);
    if (hasText)
        ocrTextView_->setText(record->ocrText);
    ocrState_->setVisible(expanded && !hasText);
    ocrState_->setText(notice ? notice->text : QString());
}

void HistoryWindow::animateStrip(int from)
{
    delete stripAnimation_;
    ocrStrip_->setMinimumHeight(0);
    ocrStrip_->setMaximumHeight(QWIDGETSIZE_MAX);
    const int to = ocrStrip_->sizeHint().height();
    if (InterfaceSettings::shared().reduceMotion() || !ocrStrip_->isVisible() || from == to)
        return;
    // Expanding and collapsing ease out over 0.18 s; the strip's contents are laid out at once.
    stripAnimation_ = new QVariantAnimation(this);
    stripAnimation_->setDuration(180);
    stripAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    stripAnimation_->setStartValue(from);
    stripAnimation_->setEndValue(to);
    connect(stripAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& height) { ocrStrip_->setFixedHeight(height.toInt()); });
    connect(stripAnimation_, &QVariantAnimation::finished, this, [this] {
        ocrStrip_->setMinimumHeight(0);
        ocrStrip_->setMaximumHeight(QWIDGETSIZE_MAX);
        stripAnimation_->deleteLater();
    });
    ocrStrip_->setFixedHeight(from);
    stripAnimation_->start();
}

bool HistoryWindow::isStripAnimating() const
{
    return stripAnimation_ && stripAnimation_->state() == QAbstractAnimation::Running;
}

void HistoryWindow::refreshStatusBar(const CaptureRecord* record)
{
    std::optional<QString> saveError;
    if (record)
        if (const auto it = library_.saveErrors().find(record->id); it != library_.saveErrors().end())
            saveError = *it;
    const auto& notice = library_.archiveNotice();
    const std::optional<QString> message = interaction_.status()   ? interaction_.status()
                                           : saveError.has_value() ? saveError
                                                                   : notice;
    statusBar_->setVisible(message.has_value());
    if (!message)
        return;
    statusLabel_->setText(*message);
    // The colour follows the conditions, not the line shown.
    const bool problem = interaction_.statusIsError() || saveError || notice;
    setTextColor(*statusLabel_, problem ? Palette::problem() : Palette::secondary());
    retrySave_->setVisible(saveError.has_value());
}

void HistoryWindow::refreshSheet()
{
    if (!interaction_.confirmingRemoval() || !isVisible() || closing_) {
        if (sheet_)
            sheet_->close();
        return;
    }
    if (sheet_)
        return;
    auto* sheet = new QDialog(this, Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("移到废纸篓"));
    QPalette colors = sheet->palette();
    colors.setColor(QPalette::Window, Palette::chrome());
    colors.setColor(QPalette::WindowText, Palette::text());
    sheet->setPalette(colors);
    sheet->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("将这张截图移到废纸篓？"), sheet);
    heading->setFont(pixelFont(font(), 13, QFont::DemiBold));
    column->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("截图、标注和识别文字会从历史中移除。"), sheet);
    setTextColor(*text, Palette::secondary());
    column->addWidget(text);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    // Icon buttons, never a default button: Return does not remove.
    auto* cancel = icon(QStringLiteral("取消"), "xmark", 32, sheet);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAction([sheet] { sheet->reject(); });
    auto* remove = icon(QStringLiteral("移到废纸篓"), "trash", 32, sheet);
    remove->setObjectName(QStringLiteral("remove"));
    remove->setDestructive(true);
    QPointer<HistoryWindow> self(this);
    remove->setAction([self] {
        if (self)
            self->interaction_.confirmRemoval([self](const QUuid& id) { self->library_.remove(id); });
    });
    row->addWidget(cancel);
    row->addWidget(remove);
    column->addLayout(row);
    // Escape rejects; whatever closes the sheet clears the request.
    connect(sheet, &QDialog::finished, this, [self] {
        if (self)
            self->interaction_.dismissRemoval();
    });
    sheet_ = sheet;
    // X11 has no sheets: the dialog comes down from the middle of the window's top.
    sheet->adjustSize();
    sheet->move(mapToGlobal(QPoint((width() - sheet->width()) / 2, 54)));
    sheet->open();
}

void HistoryWindow::output(bool asPin)
{
    const CaptureRecord* shown = shownRecord();
    const auto& loaded = interaction_.loaded();
    if (!shown || !loaded || loaded->id != shown->id || interaction_.working)
        return;
    const CaptureRecord record = *shown;
    const QImage image = loaded->image;
    const auto gif = loaded->gif;
    interaction_.working = true;
    interaction_.notify();
    // The state outlives the window: the line is posted whether or not the window is open.
    QPointer<HistoryInteraction> state(&interaction_);
    QPointer<HistoryWindow> self(this);
    auto finish = [state, self](std::optional<QString> error, const QString& success) {
        if (!state)
            return;
        state->working = false;
        if (error)
            state->post(*error, true);
        else
            state->post(success, false);
        if (self)
            emit self->outputFinished();
    };
    const QString success = asPin                             ? QStringLiteral("已将图片贴在屏幕上")
                            : record.mode == CaptureMode::gif ? QStringLiteral("已复制 GIF")
                                                              : QStringLiteral("已复制图片，可直接粘贴");
    poolwork::runAndApply(
        library_.userInitiatedPool(),
        [record, image, gif, asPin] { return CaptureRecordOutput::prepare(record, image, gif, asPin); },
        &interaction_,
        [finish, success, asPin, pin = actions_.pin,
         pasteboard = pasteboard_](const CaptureRecordOutput::Prepared& prepared) {
            finish(CaptureRecordOutput::deliver(prepared, asPin, *pasteboard, pin), success);
        });
}

void HistoryWindow::saveGIF()
{
    // One dialog at a time: a second request brings the open one forward.
    if (gifDialog_) {
        gifDialog_->raise();
        gifDialog_->activateWindow();
        return;
    }
    const CaptureRecord* shown = shownRecord();
    const auto& loaded = interaction_.loaded();
    if (!shown || !loaded || loaded->id != shown->id || !loaded->gif)
        return;
    const QByteArray data = *loaded->gif;
    QPointer<HistoryInteraction> state(&interaction_);
    QPointer<HistoryWindow> self(this);
    QPointer<CaptureLibrary> library(&library_);
    gifDialog_ = openSaveDialog(nullptr, QStringLiteral("保存 GIF"), QStringLiteral("霁图"),
                                QStringLiteral("GIF (*.gif)"), QStringLiteral("gif"),
                                [state, self, library, data](std::optional<QString> path) {
                                    // A save confirmed while another output runs would overlap it.
                                    if (!path || !state || state->working || !library)
                                        return;
                                    state->working = true;
                                    state->notify();
                                    poolwork::runAndApply(
                                        library->userInitiatedPool(),
                                        [path = *path, data]() -> std::optional<QString> {
                                            try {
                                                writeFileAtomically(path, data);
                                                return std::nullopt;
                                            } catch (const FileWriteError& error) {
                                                return error.description();
                                            }
                                        },
                                        state.data(),
                                        [state, self](std::optional<QString> error) {
                                            state->working = false;
                                            if (error)
                                                state->post(*error, true);
                                            else
                                                state->post(QStringLiteral("GIF 已保存"), false);
                                            if (self)
                                                emit self->outputFinished();
                                        });
                                });
}

void HistoryWindow::copyOCRText()
{
    const CaptureRecord* record = shownRecord();
    if (!record || !pasteboard_)
        return;
    // One write replaces the clipboard: clearing it first would lose what the user had when
    // the write is refused.
    try {
        PasteboardWriter::text(*pasteboard_, record->ocrText);
        interaction_.post(QStringLiteral("已复制识别文字"), false);
    } catch (const PasteboardError& error) {
        interaction_.post(error.description(), true);
    }
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void HistoryWindow::closeEvent(QCloseEvent* event)
{
    // The state changes below must not start a load for a window on its way out.
    closing_ = true;
    // A sheet left up would come back with the next opening.
    interaction_.dismissRemoval();
    if (sheet_)
        sheet_->close();
    interaction_.hidden();
    // Nothing large stays behind a closed window.
    picture_->clear();
    gifView_->setData(QByteArray());
    shownGIFData_.reset();
    // The rows scrolled past filled the library's thumbnail cache; the next opening reads them
    // again off the GUI thread.
    library_.forgetThumbnails();
    QWidget::closeEvent(event);
    closing_ = false;
    if (event->isAccepted())
        emit closed();
}

void HistoryWindow::applyColors()
{
    const Appearance a = Palette::appearance();
    setTextColor(*this, Palette::text(a));
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->objectName() == QStringLiteral("secondary"))
            setTextColor(*label, Palette::secondary(a));
        else if (label->objectName() == QStringLiteral("problem"))
            setTextColor(*label, Palette::problem(a));
    }
    refresh();
    update();
}

void HistoryWindow::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::background());
}

} // namespace kelvaro
