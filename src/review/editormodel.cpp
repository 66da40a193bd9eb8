/*
 * Carries the editor's marks from an edit to the library record, and its pictures to the
 * clipboard, a file or the pin. An edit goes into the history, is written back, then signalled.
 * The three picture outputs share one path: busy is raised, a copy of the image and marks is
 * prepared on a pool, and a callback posts the notice and lowers busy.
 */
#include "review/editormodel.h"

#include "documents/capturelibrary.h"
#include "documents/pasteboardwriter.h"
#include "kit/savedialog.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace kelvaro {

EditorModel::EditorModel(const CaptureRecord& record, QImage image, CaptureLibrary& library, Pin onPin,
                         Services services, QObject* parent)
    : QObject(parent), id_(record.id), image_(std::move(image)), mode_(record.mode), source_(record.source),
      toolOptions_(new MarkupOptionsStore(this)), history_(record.marks, undoLimit), library_(&library),
      onPin_(std::move(onPin)), services_(std::move(services))
{
    if (!services_.schedule)
        services_.schedule = timerSchedule();
    // A capture without marks opens ready to draw; with marks the tool stays unset, which is the
    // selection mode.
    if (record.marks.empty())
        tool_ = MarkupTool::arrow;
    stored_ = stored();
    // The last known answer is kept, so a change that leaves this record in place, or still
    // absent, emits no storedChanged.
    connect(&library, &CaptureLibrary::recordsChanged, this, [this] {
        const bool now = stored();
        if (now != stored_) {
            stored_ = now;
            emit storedChanged();
        }
    });
    toolOptions_->updateStepAvailability(history_.marks());
}

EditorModel::~EditorModel() = default;

void EditorModel::setTool(std::optional<MarkupTool> tool)
{
    if (tool_ == tool)
        return;
    tool_ = tool;
    emit toolChanged();
}

void EditorModel::setShiftHeld(bool held)
{
    if (shiftHeld_ == held)
        return;
    shiftHeld_ = held;
    emit shiftHeldChanged();
}

QString EditorModel::dimensions() const
{
    return QStringLiteral("%1 × %2 px").arg(image_.width()).arg(image_.height());
}

bool EditorModel::stored() const
{
    return library_ && library_->record(id_) != nullptr;
}

void EditorModel::historyEdited()
{
    // Written back before the signal, so historyChanged listeners find the step availability
    // already updated.
    persistMarks();
    emit historyChanged();
}

void EditorModel::add(Markup mark)
{
    history_.add(std::move(mark));
    historyEdited();
}

bool EditorModel::replace(std::size_t index, const Markup& original, Markup replacement)
{
    if (!history_.replace(index, original, std::move(replacement)))
        return false;
    historyEdited();
    return true;
}

void EditorModel::undo()
{
    if (history_.undo())
        historyEdited();
}

void EditorModel::redo()
{
    if (history_.redo())
        historyEdited();
}

void EditorModel::persistMarks()
{
    toolOptions_->updateStepAvailability(history_.marks());
    if (library_)
        library_->setMarks(history_.marks(), id_);
}

void EditorModel::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void EditorModel::show(const QString& message, bool isError)
{
    // Compared before the assignments and signalled after both, so a listener of either signal
    // reads the new text with its matching error flag.
    const bool statusDiffers = status_ != message;
    const bool errorDiffers = isError_ != isError;
    status_ = message;
    isError_ = isError;
    // A new token even for the same text: with notices at 0 ms and 2000 ms, the first timer fires
    // at 3000 ms holding an outdated token, so the second notice stays until 5000 ms. An error
    // takes a token too, so an older timer cannot clear it.
    noticeToken_ = QUuid::createUuid();
    if (statusDiffers)
        emit statusChanged();
    if (errorDiffers)
        emit isErrorChanged();
    if (isError)
        return;
    services_.schedule(std::chrono::milliseconds(noticeDuration_), this, [this, token = noticeToken_] {
        if (noticeToken_ != token || !status_)
            return;
        status_.reset();
        emit statusChanged();
    });
}

void EditorModel::output(const CaptureRecordOutput::Destination& destination, Pin pin, QString success)
{
    // Without the library there is no pool of its own to run on, and nothing left to output.
    if (busy_ || (!services_.pool && !library_))
        return;
    setBusy(true);
    QThreadPool& pool = services_.pool ? *services_.pool : library_->userInitiatedPool();
    // The application is the context, not the model: an output outlives its window and
    // still reaches the clipboard or the pin; only the notice needs the model.
    QPointer<EditorModel> self(this);
    // The job takes its own copies of the image and marks, so edits made while it runs do not
    // reach the output.
    CaptureRecordOutput::run(
        pool, QCoreApplication::instance(),
        [image = image_, marks = history_.marks(), destination] {
            return CaptureRecordOutput::prepare(image, marks, destination);
        },
        destination.kind, services_.pasteboard, std::move(pin),
        [self, destination, success = std::move(success)](std::optional<QString> error) {
            // Comes before the check on the model, so a saved file is remembered even when the
            // model is gone by then.
            if (!error && destination.kind == CaptureRecordOutput::Destination::Kind::file)
                rememberSavedFile(destination.path);
            if (!self)
                return;
            self->show(error.value_or(success), error.has_value());
            self->setBusy(false);
        });
}

void EditorModel::copy()
{
    output(CaptureRecordOutput::Destination::clipboard(), nullptr, QStringLiteral("已复制图片，可直接粘贴"));
}

void EditorModel::pin()
{
    output(CaptureRecordOutput::Destination::pin(), onPin_, QStringLiteral("已将图片贴在屏幕上"));
}

void EditorModel::exportPng()
{
    if (busy_ || !window_ || !services_.choosePngLocation)
        return;
    const QDateTime now = services_.now ? services_.now() : QDateTime::currentDateTimeUtc();
    QPointer<EditorModel> self(this);
    // The path may arrive long after this call, hence the guarded pointer. output tests busy
    // again, as another output may have started while the dialog was open.
    services_.choosePngLocation(exportFileName(now), window_, [self](std::optional<QString> path) {
        if (!self || !path || path->isEmpty())
            return;
        self->output(CaptureRecordOutput::Destination::file(*path), nullptr, QStringLiteral("PNG 已保存"));
    });
}

void EditorModel::copyOCR(const QString& text)
{
    try {
        // A missing clipboard is reported through the same error notice as a failed write.
        if (!services_.pasteboard)
            throw PasteboardError();
        PasteboardWriter::text(*services_.pasteboard, text);
    } catch (const PasteboardError& e) {
        show(e.description(), true);
        return;
    }
    show(QStringLiteral("已复制识别文字"), false);
}

QString EditorModel::exportFileName(const QDateTime& now)
{
    // The UTC day can differ from the local one: 01:30 on the 8th at UTC+2 is 23:30 on the 7th in
    // UTC, so the name carries the 7th.
    return QStringLiteral("霁图-") + now.toUTC().date().toString(Qt::ISODate);
}

} // namespace kelvaro
