/*
 * Keeps the passing state of an editing session: the selected mark, the mark being drawn or moved,
 * and the open text entry. Setters signal their changes, and finished text goes to the EditorModel
 * through add or replace. The model's signals come back here, so a tool change or an edit such as
 * undo clears state that no longer fits.
 */
#include "review/editorinteraction.h"

#include "review/editormodel.h"

namespace kelvaro {

EditorInteraction::EditorInteraction(EditorModel& model, bool showOCR, QObject* parent)
    : QObject(parent), model_(&model), showOCR_(showOCR)
{
    connect(&model, &EditorModel::toolChanged, this, &EditorInteraction::toolChanged);
    connect(&model, &EditorModel::historyChanged, this, &EditorInteraction::marksChanged);
}

void EditorInteraction::setShowOCR(bool shown)
{
    if (showOCR_ == shown)
        return;
    showOCR_ = shown;
    emit showOCRChanged();
}

void EditorInteraction::setInProgress(std::optional<Markup> mark)
{
    // Marks are not compared, so setting an equal mark signals again; only clearing what is
    // already clear is silent.
    if (!mark && !inProgress_)
        return;
    inProgress_ = std::move(mark);
    emit inProgressChanged();
}

void EditorInteraction::appendToInProgress(Point point)
{
    if (!inProgress_)
        return;
    inProgress_->points.push_back(point);
    emit inProgressChanged();
}

void EditorInteraction::setSelectedMark(std::optional<std::size_t> index)
{
    if (selectedMark_ == index)
        return;
    selectedMark_ = index;
    emit selectedMarkChanged();
}

void EditorInteraction::setMoving(std::optional<MarkupSelection> moving)
{
    if (moving_ == moving)
        return;
    moving_ = std::move(moving);
    emit movingChanged();
}

void EditorInteraction::setTextEntry(std::optional<EditorTextEntry> entry)
{
    if (textEntry_ == entry)
        return;
    textEntry_ = std::move(entry);
    emit textEntryChanged();
}

void EditorInteraction::editText(std::size_t index)
{
    const auto& marks = model_->marks();
    if (index >= marks.size())
        return;
    setSelectedMark(index);
    // The entry keeps its own copy of the mark as the original; saveText hands it back so that
    // replace can tell whether the mark has changed since.
    setTextEntry(EditorTextEntry{QUuid::createUuid(), marks[index],
                                 MarkupSelection{index, marks[index], std::nullopt}});
}

void EditorInteraction::saveText(const QString& text)
{
    if (!textEntry_)
        return;
    // Copied before the entry is cleared, which destroys it. Clearing first also means that
    // handlers of the model's historyChanged find no entry open.
    const EditorTextEntry entry = *textEntry_;
    setTextEntry(std::nullopt);
    Markup mark = entry.mark;
    mark.text = text;
    if (entry.selection)
        model_->replace(entry.selection->index, entry.selection->original, std::move(mark));
    else
        model_->add(std::move(mark));
}

void EditorInteraction::toolChanged()
{
    setSelectedMark(std::nullopt);
    stepPath_ = StepPathDrawing{};
    setInProgress(std::nullopt);
    setMoving(std::nullopt);
}

void EditorInteraction::marksChanged()
{
    const auto& marks = model_->marks();
    if (selectedMark_ && *selectedMark_ >= marks.size())
        setSelectedMark(std::nullopt);
    // A move survives an edit only while its index still holds the mark it started from. If undo
    // removes or alters that mark, the preview is dropped together with the move.
    if (moving_) {
        if (moving_->index < marks.size() && marks[moving_->index] == moving_->original)
            return;
        setInProgress(std::nullopt);
        setMoving(std::nullopt);
    }
}

} // namespace kelvaro
