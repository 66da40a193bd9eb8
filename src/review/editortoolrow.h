#pragma once

#include "documents/markup.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace kelvaro {

class ToolbarIcon;

// The row under the editor's header: the selection button and the nine drawing tools on the
// left, undo and redo and the text-recognition toggle on the right. It shows what it is told
// and reports presses; choosing the tool already chosen chooses it again.
class EditorToolRow : public QWidget {
    Q_OBJECT
public:
    explicit EditorToolRow(QWidget* parent = nullptr);

    struct Actions {
        std::function<void(std::optional<MarkupTool>)> choose; // none: selection mode
        std::function<void()> undo;
        std::function<void()> redo;
        std::function<void()> toggleOCR;
    };
    void setActions(Actions actions);

    void setTool(std::optional<MarkupTool> tool);
    void setUndoEnabled(bool enabled);
    void setRedoEnabled(bool enabled);
    void setOCRShown(bool shown);
    void setOCREnabled(bool enabled);

    ToolbarIcon* selectionButton() const { return selection_; }
    ToolbarIcon* toolButton(MarkupTool tool) const { return tools_.at(tool); }
    ToolbarIcon* undoButton() const { return undo_; }
    ToolbarIcon* redoButton() const { return redo_; }
    ToolbarIcon* ocrButton() const { return ocr_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Actions actions_;
    ToolbarIcon* selection_ = nullptr;
    std::map<MarkupTool, ToolbarIcon*> tools_;
    ToolbarIcon* undo_ = nullptr;
    ToolbarIcon* redo_ = nullptr;
    ToolbarIcon* ocr_ = nullptr;
};

} // namespace kelvaro
