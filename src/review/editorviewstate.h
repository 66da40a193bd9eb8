#pragma once

#include "documents/markup.h"
#include "documents/markupediting.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace kelvaro {

class EditorModel;

// A pending text edit of the editor: a new text mark (no selection) or a copy of an existing
// one with its index and original. Every entry has a fresh id, so each opens a fresh sheet.
struct EditorTextEntry {
    QUuid id = QUuid::createUuid();
    Markup mark;
    std::optional<MarkupSelection> selection;

    bool operator==(const EditorTextEntry&) const = default;
};

// What the editor's view shows beyond the model: the mark being drawn or moved, the selected
// mark, the text being entered, the step path under construction and whether the text pane
// is open. It keeps itself consistent with the model: a change of tool ends a selection, a
// step path and any unfinished drag; a change of the marks drops a selection or a drag whose
// mark is gone. GUI thread only; each published member has its <name>Changed signal.
class EditorViewState : public QObject {
    Q_OBJECT

public:
    EditorViewState(EditorModel& model, bool showOCR, QObject* parent = nullptr);

    EditorModel& model() const { return *model_; }

    bool showOCR() const { return showOCR_; }
    void setShowOCR(bool shown);

    // The mark being drawn by the current drag, or the moved copy of the grabbed mark.
    const std::optional<Markup>& inProgress() const { return inProgress_; }
    void setInProgress(std::optional<Markup> mark);
    // Appends a point to the mark in progress in place, so a long stroke is never copied.
    void appendToInProgress(Point point);

    std::optional<std::size_t> selectedMark() const { return selectedMark_; }
    void setSelectedMark(std::optional<std::size_t> index);

    const std::optional<MarkupSelection>& moving() const { return moving_; }
    void setMoving(std::optional<MarkupSelection> moving);

    // The subject of the text sheet; the sheet is open while it is set and clears it when
    // dismissed.
    const std::optional<EditorTextEntry>& textEntry() const { return textEntry_; }
    void setTextEntry(std::optional<EditorTextEntry> entry);

    // Not published: only the drawing gesture reads it.
    StepPathDrawing& stepPath() { return stepPath_; }
    const StepPathDrawing& stepPath() const { return stepPath_; }

    // Starts editing the text of the mark at `index`: the mark is selected and a text entry
    // with the mark, its index and original opens the sheet. Nothing for an invalid index.
    void editText(std::size_t index);

    // Saves the text of the entry being shown: an edit replaces its mark (nothing when the
    // text is unchanged or the mark changed meanwhile), a new text adds its mark. `text` is
    // already normalized. Clears the entry.
    void saveText(const QString& text);

signals:
    void showOCRChanged();
    void inProgressChanged();
    void selectedMarkChanged();
    void movingChanged();
    void textEntryChanged();

private:
    void toolChanged();
    void marksChanged();

    EditorModel* model_;
    bool showOCR_ = false;
    std::optional<Markup> inProgress_;
    std::optional<std::size_t> selectedMark_;
    std::optional<MarkupSelection> moving_;
    std::optional<EditorTextEntry> textEntry_;
    StepPathDrawing stepPath_;
};

} // namespace kelvaro
