#include "review/editorwindow.h"

#include "documents/capturelibrary.h"
#include "kit/chromeshapes.h"
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "kit/savedialog.h"
#include "kit/toolbaricon.h"
#include "kit/toolbartooltip.h"
#include "review/annotationtextsheet.h"
#include "review/editorfooter.h"
#include "review/editorheader.h"
#include "review/editorkeys.h"
#include "review/editorocrpane.h"
#include "review/editorstage.h"
#include "review/editortoolrow.h"
#include "review/editorviewstate.h"
#include "review/markupoptionsbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kelvaro {

const QString EditorWindow::title = QStringLiteral("霁图 · 标注");

namespace {

// A band of the window's chrome: the tool options under the tool row, on the same colour.
class ChromeBand : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::chrome()); }
};

void chooseWithDialog(const QString& suggestedName, QWidget* parent,
                      std::function<void(std::optional<QString>)> done)
{
    openPngSaveDialog(parent, QStringLiteral("保存 PNG"), suggestedName, std::move(done));
}

} // namespace

EditorWindow::EditorWindow(const CaptureRecord& record, const QImage& image, CaptureLibrary& library,
                           bool showsOCR, EditorModel::Pin onPin, EditorModel::Services services,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), library_(library)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setMinimumSize(670, 415);
    resize(910, 640);
    setImmediateToolbarTooltips(this, true);

    if (!services.choosePngLocation)
        services.choosePngLocation = chooseWithDialog;
    // The model is a child: it goes with the window, while an output in flight holds what it
    // needs by itself and still finishes.
    model_ = new EditorModel(record, image, library, std::move(onPin), std::move(services), this);
    model_->setWindow(this);
    viewState_ = new EditorViewState(*model_, showsOCR, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new EditorHeader(model_->mode(), model_->source(), this);
    header_->setActions([this] { model_->pin(); }, [this] { model_->exportPng(); },
                        [this] { model_->copy(); });
    column->addWidget(header_);
    column->addWidget(new Divider(this));

    toolRow_ = new EditorToolRow(this);
    toolRow_->setActions({
        [this](std::optional<MarkupTool> tool) { model_->setTool(tool); },
        [this] { model_->undo(); },
        [this] { model_->redo(); },
        [this] { viewState_->setShowOCR(!viewState_->showOCR()); },
    });
    column->addWidget(toolRow_);

    optionsRow_ = new ChromeBand(this);
    auto* options = new QVBoxLayout(optionsRow_);
    options->setContentsMargins(18, 0, 18, 8);
    column->addWidget(optionsRow_);
    column->addWidget(new Divider(this));

    auto* mainRow = new QHBoxLayout;
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    stage_ = new EditorStage(*model_, *viewState_, this);
    stage_->setAccessibleName(QStringLiteral("截图标注区域"));
    mainRow->addWidget(stage_, 1);
    ocrPane_ = new EditorOCRPane(
        *model_, library_, [this] { viewState_->setShowOCR(false); }, this);
    // Opened by the recognise-text command: there at once, without a transition.
    ocrPane_->setShown(viewState_->showOCR(), false);
    mainRow->addWidget(ocrPane_);
    // The stage keeps its card, scaled, while the pane slides, and makes the exact one after.
    connect(ocrPane_, &EditorOCRPane::animatingChanged, stage_,
            [this] { stage_->holdSettling(ocrPane_->isAnimating()); });
    column->addLayout(mainRow, 1);
    column->addWidget(new Divider(this));

    footer_ = new EditorFooter(this);
    footer_->setDimensions(model_->dimensions());
    const QUuid id = model_->id();
    footer_->setRetryAction([this, id] { library_.retrySave(id); });
    column->addWidget(footer_);

    connect(model_, &EditorModel::toolChanged, this, &EditorWindow::refreshTool);
    connect(model_, &EditorModel::historyChanged, this, &EditorWindow::refreshHistory);
    connect(model_, &EditorModel::busyChanged, this, [this] {
        header_->setBusy(model_->busy());
        refreshFooter();
    });
    connect(model_, &EditorModel::statusChanged, this, &EditorWindow::refreshFooter);
    connect(model_, &EditorModel::isErrorChanged, this, &EditorWindow::refreshFooter);
    connect(model_, &EditorModel::storedChanged, this, [this] { toolRow_->setOCREnabled(model_->stored()); });
    connect(&library_, &CaptureLibrary::saveErrorsChanged, this, &EditorWindow::refreshFooter);
    connect(viewState_, &EditorViewState::showOCRChanged, this, [this] {
        toolRow_->setOCRShown(viewState_->showOCR());
        ocrPane_->setShown(viewState_->showOCR(), !InterfaceSettings::shared().reduceMotion());
    });
    connect(viewState_, &EditorViewState::textEntryChanged, this, &EditorWindow::openTextSheet);

    toolRow_->setOCRShown(viewState_->showOCR());
    toolRow_->setOCREnabled(model_->stored());
    refreshTool();
    refreshHistory();

    // The window opens, and comes back from a sheet, with the stage holding the keyboard and
    // no button focused; a button wears its focus ring once Tab has moved there.
    stage_->setFocus(Qt::OtherFocusReason);

    // Keys go to the focused widget; this filter sees them before it does.
    qApp->installEventFilter(this);
}

EditorWindow::~EditorWindow()
{
    qApp->removeEventFilter(this);
    // The stage works on the model and the view state, which as older children would go first.
    delete stage_;
    stage_ = nullptr;
}

void EditorWindow::refreshTool()
{
    const std::optional<MarkupTool> tool = model_->tool();
    toolRow_->setTool(tool);
    if (!optionsBar_ || !tool || optionsBar_->tool() != *tool) {
        delete optionsBar_;
        optionsBar_ = nullptr;
        if (tool) {
            optionsBar_ = new MarkupOptionsBar(*tool, model_->toolOptions(), false, optionsRow_);
            optionsRow_->layout()->addWidget(optionsBar_);
        }
    }
    optionsRow_->setVisible(tool.has_value());
    refreshFooter();
}

void EditorWindow::refreshHistory()
{
    toolRow_->setUndoEnabled(!model_->history().past().empty());
    toolRow_->setRedoEnabled(!model_->history().future().empty());
}

void EditorWindow::refreshFooter()
{
    const auto& errors = library_.saveErrors();
    const auto error = errors.constFind(model_->id());
    const std::optional<QString> saveError =
        error == errors.constEnd() ? std::nullopt : std::optional<QString>(*error);
    footer_->setMessage(
        editorFooterMessage(model_->status(), model_->isError(), saveError, model_->busy(), model_->tool()));
    footer_->setRetryShown(saveError.has_value());
}

void EditorWindow::openTextSheet()
{
    const std::optional<EditorTextEntry>& entry = viewState_->textEntry();
    if (!entry) {
        // Cleared by a save or from outside: a sheet still showing has nothing left to edit.
        if (sheet_)
            sheet_->reject();
        return;
    }
    if (sheet_ && sheetEntry_ == entry->id)
        return;
    if (sheet_)
        sheet_->reject();
    sheetEntry_ = entry->id;
    auto* sheet = new AnnotationTextSheet(
        entry->mark.text.value_or(QString()), entry->selection.has_value(),
        [this](const QString& text) {
            // The sheet closes itself after the save; the entry's end must not close it first.
            sheet_.clear();
            viewState_->saveText(text);
        },
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid entryId = entry->id;
    connect(sheet, &QDialog::finished, this, [this, entryId] {
        // Cancelled (or saved, which has cleared the entry already): the entry ends with it.
        if (viewState_->textEntry() && viewState_->textEntry()->id == entryId)
            viewState_->setTextEntry(std::nullopt);
    });
    sheet_ = sheet;
    // Under the tool row, over the picture the text goes on.
    sheet->present(stage_);
}

void EditorWindow::noteShift(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // A Shift key's own event reports the state before it on some platforms: its type says it.
        if (key->key() == Qt::Key_Shift)
            model_->setShiftHeld(event->type() == QEvent::KeyPress);
        else
            model_->setShiftHeld(key->modifiers().testFlag(Qt::ShiftModifier));
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        model_->setShiftHeld(static_cast<const QMouseEvent*>(event)->modifiers().testFlag(Qt::ShiftModifier));
        break;
    default:
        break;
    }
}

bool EditorWindow::routeKey(const QKeyEvent* event)
{
    switch (editorKeyCommand(*event, QApplication::focusWidget())) {
    case EditorKeyCommand::none:
        return false;
    case EditorKeyCommand::exportImage:
        model_->exportPng();
        return true;
    case EditorKeyCommand::copy:
        model_->copy();
        return true;
    case EditorKeyCommand::undo:
        model_->undo();
        return true;
    case EditorKeyCommand::redo:
        model_->redo();
        return true;
    }
    return false;
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        break;
    default:
        return false;
    }
    // Only what is delivered to a widget of this window; a sheet or dialog is its own window.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return false;
    noteShift(event);
    if (event->type() == QEvent::KeyPress)
        return routeKey(static_cast<QKeyEvent*>(event));
    return false;
}

void EditorWindow::closeEvent(QCloseEvent* event)
{
    if (sheet_)
        sheet_->reject();
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

void EditorWindow::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::background());
}

} // namespace kelvaro
