/*
 * Builds a compact panel over the capture library: a header menu, a strip of capture modes, a
 * search row, the list of records and a line of feedback. Most requests leave as signals for the
 * owner to act on, while copying, pinning and the favourite mark are handled here through the
 * library. The search text and the favourites switch form the filter; a change to either, or to
 * the library's records, runs refresh(), which rebuilds the whole list. Copy and pin share one
 * busy flag, set when the work starts and cleared by its callback. Callbacks that can outlive the
 * panel hold it through QPointer and check it before use.
 */
#include "panels/statuspanel.h"

#include "documents/capturelibrary.h"
#include "documents/capturerecordoutput.h"
#include "kit/brandartwork.h"
#include "kit/chromeshapes.h"
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "kit/toolbartooltip.h"
#include "panels/capturesearchfield.h"
#include "panels/savefailurewatch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kelvaro {

namespace statusutility {

// There is no default case, so a compiler that checks switches over enums can point out a new
// value without a title. The empty string after the switch serves only values outside the enum.
QString title(StatusUtility utility)
{
    switch (utility) {
    case StatusUtility::display:
        return QStringLiteral("屏幕截图");
    case StatusUtility::systemScreenshot:
        return QStringLiteral("系统选屏截图");
    case StatusUtility::folder:
        return QStringLiteral("打开历史文件夹");
    case StatusUtility::closePins:
        return QStringLiteral("关闭全部贴图");
    case StatusUtility::recordingSettings:
        return QStringLiteral("屏幕录制设置");
    case StatusUtility::shortcutSettings:
        return QStringLiteral("快捷键设置");
    case StatusUtility::about:
        return QStringLiteral("关于霁图");
    case StatusUtility::quit:
        return QStringLiteral("退出霁图");
    }
    return {};
}

// The names are literals that live as long as the program. Callers decode them as Latin-1, so keep
// them plain ASCII.
const char* symbol(StatusUtility utility)
{
    switch (utility) {
    case StatusUtility::display:
        return "display";
    case StatusUtility::systemScreenshot:
        return "macwindow.on.rectangle";
    case StatusUtility::folder:
        return "folder";
    case StatusUtility::closePins:
        return "pin.slash";
    case StatusUtility::recordingSettings:
        return "gearshape";
    case StatusUtility::shortcutSettings:
        return "keyboard";
    case StatusUtility::about:
        return "info.circle";
    case StatusUtility::quit:
        return "power";
    }
    return "";
}

// Each inner list becomes one group of the header menu, in this order: groups of two, three and
// two commands.
QList<QList<StatusUtility>> menuGroups()
{
    return {
        {StatusUtility::display, StatusUtility::systemScreenshot},
        {StatusUtility::folder, StatusUtility::closePins, StatusUtility::shortcutSettings},
        {StatusUtility::about, StatusUtility::quit},
    };
}

} // namespace statusutility

namespace {

// A rounded surface behind a row of controls, with an optional inner edge.
class RoundedSurface : public QWidget {
public:
    RoundedSurface(double radius, bool edged, QWidget* parent)
        : QWidget(parent), radius_(radius), edged_(edged)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset puts the 1-pixel edge on whole pixels. On a surface 100 wide the
        // path runs from 0.5 to 99.5, so the stroke covers 0 to 1 and 99 to 100; without the inset
        // its outer half would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        // The colour is read at each paint, so a repaint is enough to follow a new appearance.
        painter.fillPath(shape, Palette::surface());
        if (edged_) {
            painter.setPen(QPen(Palette::edge(), 1));
            painter.drawPath(shape);
        }
    }

private:
    double radius_;
    bool edged_;
};

// The order here is the order of the buttons from left to right.
constexpr CaptureMode stripModes[] = {CaptureMode::region, CaptureMode::window, CaptureMode::longshot,
                                      CaptureMode::gif, CaptureMode::video};

} // namespace

// The panel

StatusPanel::StatusPanel(CaptureLibrary& library, std::map<CaptureMode, QString> keyboardHints,
                         std::shared_ptr<Pasteboard> pasteboard, Pin pin, QWidget* parent)
    : QWidget(parent), library_(library), hints_(std::move(keyboardHints)),
      pasteboard_(std::move(pasteboard)), pin_(std::move(pin))
{
    setFixedSize(panelSize);
    setImmediateToolbarTooltips(this, true);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 14, 14, 14);
    root->setSpacing(10);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(9);
    header->addWidget(new BrandMark(this));
    brandTitle_ = new QLabel(QStringLiteral("霁图"), this);
    brandTitle_->setFont(pixelFont(font(), 15, QFont::DemiBold));
    header->addWidget(brandTitle_);
    header->addStretch(1);
    header->addSpacing(12);
    auto* more =
        new IconMenuTrigger(QStringLiteral("更多霁图操作"), QStringLiteral("ellipsis.circle"), {}, this);
    more->setFixedSize(27, 30);
    // Set once, because these commands carry no state that changes. The menu of a record is built
    // anew each time it is asked for.
    more->setGroups(utilityGroups());
    header->addWidget(more);
    root->addLayout(header);

    // Capture strip.
    auto* strip = new RoundedSurface(14, true, this);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(4, 4, 4, 4);
    stripRow->setSpacing(3);
    for (CaptureMode mode : stripModes) {
        auto* button = new ToolbarIcon(capturemode::title(mode),
                                       QString::fromLatin1(capturemode::symbol(mode)), 36, strip);
        button->setMinimumSize(36, 36);
        // The height stays at 36 while the width is left open, so the equal stretch factors can
        // share the strip's width among the buttons.
        button->setMaximumSize(QWIDGETSIZE_MAX, 36);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setActive(mode == CaptureMode::region);
        button->setHint(captureTooltip(mode));
        button->setAction([this, mode] { emit captureRequested(mode); });
        captureButtons_[mode] = button;
        stripRow->addWidget(button, 1);
    }
    root->addWidget(strip);

    root->addWidget(new Divider(this));

    // Search row.
    auto* searchRow = new QHBoxLayout();
    searchRow->setSpacing(8);
    search_ = new CaptureSearchField(this);
    // Typing into a freshly opened panel searches.
    setFocusProxy(search_->lineEdit());
    searchRow->addWidget(search_, 1);
    auto* filters = new RoundedSurface(10, false, this);
    auto* filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(2, 2, 2, 2);
    filterRow->setSpacing(4);
    recentButton_ = new ToolbarIcon(QStringLiteral("最近"), QStringLiteral("clock"), 27, filters);
    favoritesButton_ = new ToolbarIcon(QStringLiteral("收藏"), QStringLiteral("star"), 27, filters);
    recentButton_->setAction([this] { setFavoritesOnly(false); });
    favoritesButton_->setAction([this] { setFavoritesOnly(true); });
    filterRow->addWidget(recentButton_);
    filterRow->addWidget(favoritesButton_);
    searchRow->addWidget(filters);
    root->addLayout(searchRow);

    // Records heading.
    auto* headingRow = new QHBoxLayout();
    heading_ = new QLabel(this);
    heading_->setFont(pixelFont(font(), 11, QFont::DemiBold));
    headingRow->addWidget(heading_);
    headingRow->addStretch(1);
    auto* all = new ToolbarIcon(QStringLiteral("全部记录"), QStringLiteral("square.stack"), 27, this);
    // The filter is read at the moment of the click, so the history is asked for with the same
    // search text and favourites switch as the panel shows.
    all->setAction([this] { emit openHistoryRequested(query(), favoritesOnly_); });
    headingRow->addWidget(all);
    root->addLayout(headingRow);

    // Records.
    list_ = new CaptureRecordList(this);
    list_->showThumbnailsOf(library_);
    // The list asks the library each time and keeps no copy of its own, so the answer is current
    // whenever it paints.
    list_->setWriting([this](const QUuid& id) { return library_.writing().contains(id); });
    root->addWidget(list_, 1);
    connect(list_, &CaptureRecordList::recordClicked, this,
            [this](const QUuid& id) { emit previewRequested(id); });
    connect(list_, &CaptureRecordList::contextRequested, this, [this](const QUuid& id, const QPoint& at) {
        // The id may belong to a record that has gone since the list was filled; then no menu
        // opens. The pointer is used only within this call, and the commands keep the id instead.
        const CaptureRecord* record = library_.record(id);
        if (!record)
            return;
        // At most one record menu is open: an earlier one is closed before its pointer is
        // replaced.
        if (contextMenu_)
            contextMenu_->close();
        contextMenu_ = iconContextMenu({recordCommands(*record)}, this);
        contextMenu_->popup(at);
    });

    // Feedback line.
    feedbackLabel_ = new QLabel(this);
    feedbackLabel_->setFont(pixelFont(font(), 11, QFont::Normal));
    feedbackLabel_->setWordWrap(true);
    // Room for two wrapped lines: with a line spacing of 14 this is 2 * 14 + 2 = 30 pixels. A
    // longer message is cut off and does not take more height from the list.
    feedbackLabel_->setMaximumHeight(2 * QFontMetrics(feedbackLabel_->font()).lineSpacing() + 2);
    feedbackLabel_->setVisible(false);
    root->addWidget(feedbackLabel_);

    // A capture whose write fails while the panel is open: the user learns it here.
    connect(new SaveFailureWatch(library_, this), &SaveFailureWatch::captureNotKept, this,
            [this](const QUuid&, const QString& message) { setFeedback(message, true); });
    connect(search_, &CaptureSearchField::queryChanged, this, [this] { refresh(); });
    connect(&library_, &CaptureLibrary::recordsChanged, this, [this] { refresh(); });
    // Whether a record is being written does not affect the filter, so repainting the rows is
    // enough and the list is not rebuilt.
    connect(&library_, &CaptureLibrary::writingChanged, this, [this] { list_->viewport()->update(); });
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this, [this] { applyColors(); });
    // These two calls come last because they use the labels, the list and the filter buttons
    // created above.
    applyColors();
    refresh();
}

// The menu may still be open when the panel goes. With no menu the pointer is null, and deleting
// null does nothing.
StatusPanel::~StatusPanel()
{
    // Not closed: the menu deletes itself on close, later.
    delete contextMenu_.data();
}

QString StatusPanel::query() const
{
    return search_->query();
}

void StatusPanel::setQuery(const QString& query)
{
    // The field is the only holder of the text. The list follows through the field's queryChanged
    // signal, not through a call from here.
    search_->setQuery(query);
}

void StatusPanel::setFavoritesOnly(bool on)
{
    // Clicking the filter that is already on does not rebuild the list.
    if (favoritesOnly_ == on)
        return;
    favoritesOnly_ = on;
    refresh();
}

const std::vector<CaptureRecord>& StatusPanel::shownRecords() const
{
    return list_->records();
}

QString StatusPanel::emptyText() const
{
    return list_->emptyText();
}

ToolbarIcon* StatusPanel::captureButton(CaptureMode mode) const
{
    const auto it = captureButtons_.find(mode);
    // Null for a mode that has no button in the strip.
    return it == captureButtons_.end() ? nullptr : it->second;
}

QString StatusPanel::captureTooltip(CaptureMode mode) const
{
    const auto hint = hints_.find(mode);
    if (hint == hints_.end())
        return capturemode::title(mode);
    // Two spaces separate the title from the keys: a title T with the hint "Ctrl+1" reads "T
    // Ctrl+1". A mode without a hint shows its title alone.
    return capturemode::title(mode) + QStringLiteral("  ") + hint->second;
}

IconCommandGroups StatusPanel::utilityGroups()
{
    IconCommandGroups groups;
    for (const auto& group : statusutility::menuGroups()) {
        QList<IconCommand> commands;
        for (StatusUtility utility : group) {
            IconCommand command;
            command.title = statusutility::title(utility);
            command.icon = QString::fromLatin1(statusutility::symbol(utility));
            // The command is stored in a menu and could run after the panel is destroyed, so it
            // holds a guarded pointer and not a bare this.
            QPointer<StatusPanel> self(this);
            command.action = [self, utility] {
                if (self)
                    emit self->utilityRequested(utility);
            };
            commands.append(command);
        }
        groups.append(commands);
    }
    return groups;
}

QList<IconCommand> StatusPanel::recordCommands(const CaptureRecord& record)
{
    QPointer<StatusPanel> self(this);
    // The commands capture the id by value. The record reference belongs to the caller and need
    // not be valid when a command runs.
    const QUuid id = record.id;
    const bool gif = record.mode == CaptureMode::gif;
    QList<IconCommand> commands;
    // The fields are given by position. Of the three flags after the icon, the first follows the
    // favourite state, the second tells whether the command is available now, and the third is set
    // for moving to the trash alone.
    commands.append(
        {QStringLiteral("预览"), QStringLiteral("eye"), false, true, false, std::nullopt, [self, id] {
             if (self)
                 emit self->previewRequested(id);
         }});
    // The record is looked up again when the command runs: it may have changed meanwhile.
    auto outputAction = [self, id](bool asPin) {
        return [self, id, asPin] {
            if (!self)
                return;
            if (const CaptureRecord* current = self->library_.record(id))
                self->output(*current, asPin);
        };
    };
    // The busy flag is read when the menu is built. A menu opened earlier can therefore still
    // offer the command, which is why output() checks the flag again.
    commands.append({gif ? QStringLiteral("复制 GIF") : QStringLiteral("复制图片"),
                     QStringLiteral("doc.on.doc"), false, !working_, false, std::nullopt,
                     outputAction(false)});
    // A GIF record gets the copy command but no pin command.
    if (!gif)
        commands.append({QStringLiteral("贴到屏幕"), QStringLiteral("pin"), false, !working_, false,
                         std::nullopt, outputAction(true)});
    const bool favorite = record.isFavorite();
    commands.append({favorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏"),
                     favorite ? QStringLiteral("star.fill") : QStringLiteral("star"), favorite, true, false,
                     std::nullopt, [self, id] {
                         if (self)
                             self->library_.toggleFavorite(id);
                     }});
    // Unavailable while the record is still being written, judged at the moment the menu is built.
    commands.append({QStringLiteral("移到废纸篓"), QStringLiteral("trash"), false,
                     !library_.writing().contains(id), true, std::nullopt, [self, id] {
                         if (self)
                             emit self->removeRequested(id);
                     }});
    return commands;
}

void StatusPanel::output(const CaptureRecord& record, bool asPin)
{
    // One output at a time: a request made during another is dropped without a message. The flag
    // is cleared only in finishOutput(), so while the panel lives each run has to end in its
    // callback, or copying and pinning stay disabled.
    if (working_)
        return;
    working_ = true;
    // Clears the message of the previous output, so an old error does not stand beside the new
    // attempt.
    setFeedback(std::nullopt, false);
    // The library carries the output, not the panel: the popover may close before the picture
    // has loaded, and the copy or the pin still happens; only the feedback needs the panel.
    // One job reads the picture (and a GIF's data) and renders or encodes it; the clipboard
    // and the pin are the GUI thread's.
    const bool gif = !asPin && record.mode == CaptureMode::gif;
    // The media handle is fetched here, before the job starts, and moved along by value, so the
    // job does not touch the panel or look up the record itself.
    auto read = [media = library_.media(record.id), gif] {
        CaptureRecordOutput::Source source{media.image(), std::nullopt};
        // The GIF data is read only once the image has loaded; a picture that cannot be read
        // leaves it unset.
        if (source.image && gif)
            source.gif = media.gif();
        return source;
    };
    // Only the callback needs the panel. If it has gone by then, the result is not reported
    // anywhere here.
    QPointer<StatusPanel> self(this);
    const QString success = gif ? QStringLiteral("已复制 GIF") : QStringLiteral("已复制图片");
    CaptureRecordOutput::run(library_.userInitiatedPool(), &library_, record, std::move(read), asPin,
                             pasteboard_, pin_, [self, asPin, success](std::optional<QString> error) {
                                 if (self)
                                     self->finishOutput(std::move(error), !asPin, success);
                             });
}

void StatusPanel::finishOutput(std::optional<QString> error, bool showSuccess, const QString& success)
{
    // Three outcomes: an error is shown as a problem, a finished copy is confirmed, and a finished
    // pin says nothing, leaving the line empty as output() left it.
    if (error)
        setFeedback(error, true);
    else if (showSuccess)
        setFeedback(success, false);
    // Cleared before the signal, so that a listener can start the next output straight away.
    working_ = false;
    emit outputFinished();
}

// No text hides the line, and the layout gives its space back to the list. The error flag is
// stored before applyColors(), which picks the colour from it.
void StatusPanel::setFeedback(std::optional<QString> text, bool isError)
{
    feedback_ = std::move(text);
    feedbackIsError_ = isError;
    feedbackLabel_->setText(feedback_.value_or(QString()));
    feedbackLabel_->setVisible(feedback_.has_value());
    applyColors();
}

void StatusPanel::refresh()
{
    const QString text = query();
    // The search text is prepared once and then matched against each record.
    const RecordQuery prepared(text);
    std::vector<CaptureRecord> shown;
    // Records are taken in the library's own order; filtering only leaves some out.
    for (const CaptureRecord& record : library_.records()) {
        if (favoritesOnly_ && !record.isFavorite())
            continue;
        if (!record.matches(prepared))
            continue;
        shown.push_back(record);
    }
    // A search decides the wording before the favourites switch does. A query of "abc" with no
    // hits says "没有匹配的截图" even among favourites, while a query of blanks alone counts as no
    // search.
    if (!text.trimmed().isEmpty())
        list_->setEmptyText(QStringLiteral("没有匹配的截图"));
    else if (favoritesOnly_)
        list_->setEmptyText(QStringLiteral("还没有收藏"));
    else
        list_->setEmptyText(QStringLiteral("还没有截图"));
    list_->setRecords(std::move(shown), text);
    heading_->setText(favoritesOnly_ ? QStringLiteral("收藏截图") : QStringLiteral("最近截图"));
    recentButton_->setActive(!favoritesOnly_);
    favoritesButton_->setActive(favoritesOnly_);
}

void StatusPanel::applyColors()
{
    setTextColor(*brandTitle_, Palette::text());
    setTextColor(*heading_, Palette::secondary());
    setTextColor(*feedbackLabel_, feedbackIsError_ ? Palette::problem() : Palette::completion());
    // The panel paints its own background from the palette, so new label colours alone would leave
    // the old background in place.
    update();
}

void StatusPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Translucent only where something beneath can show through.
    const bool translucent = window()->testAttribute(Qt::WA_TranslucentBackground) &&
                             !InterfaceSettings::shared().reduceTransparency();
    QColor chrome = Palette::chrome();
    chrome.setAlphaF(translucent ? 0.94f : 1.0f);
    painter.fillRect(rect(), chrome);
}

} // namespace kelvaro
