/*
 * Holds the editor's transient state and announces changes by signal, mostly skipping a value
 * equal to the current one. The model's tool and history signals lead to toolChanged and
 * marksChanged, which drop state that no longer applies. Text editing runs from editText, which
 * opens an entry, to saveText, which closes it and writes to the model.
 */
#include "review/editorviewstate.h"

#include "review/editormodel.h"

namespace kelvaro {

EditorViewState::EditorViewState(EditorModel& model, bool showOCR, QObject* parent)
    : QObject(parent), model_(&model), showOCR_(showOCR)
{
    connect(&model, &EditorModel::toolChanged, this, &EditorViewState::toolChanged);
    connect(&model, &EditorModel::historyChanged, this, &EditorViewState::marksChanged);
}

void EditorViewState::setShowOCR(bool shown)
{
    if (showOCR_ == shown)
        return;
    showOCR_ = shown;
    emit showOCRChanged();
}

void EditorViewState::setInProgress(std::optional<Markup> mark)
{
    // Only clearing an already empty mark is skipped; a given mark is announced without
    // comparison.
    if (!mark && !inProgress_)
        return;
    inProgress_ = std::move(mark);
    emit inProgressChanged();
}

void EditorViewState::appendToInProgress(Point point)
{
    if (!inProgress_)
        return;
    inProgress_->points.push_back(point);
    emit inProgressChanged();
}

void EditorViewState::setSelectedMark(std::optional<std::size_t> index)
{
    if (selectedMark_ == index)
        return;
    selectedMark_ = index;
    emit selectedMarkChanged();
}

void EditorViewState::setMoving(std::optional<MarkupSelection> moving)
{
    if (moving_ == moving)
        return;
    moving_ = std::move(moving);
    emit movingChanged();
}

void EditorViewState::setTextEntry(std::optional<EditorTextEntry> entry)
{
    if (textEntry_ == entry)
        return;
    textEntry_ = std::move(entry);
    emit textEntryChanged();
}

void EditorViewState::editText(std::size_t index)
{
    const auto& marks = model_->marks();
    if (index >= marks.size())
        return;
    setSelectedMark(index);
    // The fresh id makes this entry differ from a pending one, so setTextEntry announces it even
    // for the same mark.
    setTextEntry(EditorTextEntry{QUuid::createUuid(), marks[index],
                                 MarkupSelection{index, marks[index], std::nullopt}});
}

void EditorViewState::saveText(const QString& text)
{
    if (!textEntry_)
        return;
    // Copied because clearing the entry on the next line would destroy what is still needed below.
    const EditorTextEntry entry = *textEntry_;
    setTextEntry(std::nullopt);
    Markup mark = entry.mark;
    mark.text = text;
    if (entry.selection)
        model_->replace(entry.selection->index, entry.selection->original, std::move(mark));
    else
        model_->add(std::move(mark));
}

void EditorViewState::toolChanged()
{
    setSelectedMark(std::nullopt);
    // The step path has no signal, so it is reset before the setters below can notify listeners.
    stepPath_ = StepPathDrawing{};
    setInProgress(std::nullopt);
    setMoving(std::nullopt);
}

void EditorViewState::marksChanged()
{
    const auto& marks = model_->marks();
    // Only the range is checked: with two marks left, index 2 is dropped and index 1 stays
    // selected.
    if (selectedMark_ && *selectedMark_ >= marks.size())
        setSelectedMark(std::nullopt);
    if (moving_) {
        // A drag survives while its index still holds the original mark. A mark being drawn, with
        // no moving_ set, is left alone.
        if (moving_->index < marks.size() && marks[moving_->index] == moving_->original)
            return;
        setInProgress(std::nullopt);
        setMoving(std::nullopt);
    }
}

} // namespace kelvaro
