/*
 * Builds the row of icon buttons and passes presses to whoever owns the row. A press looks up its
 * callback in actions_ at that moment, so the row can be built before setActions is called, and a
 * press with no callback set does nothing. Buttons don't change their own state on a press:
 * highlights and enabled states come back through the setters once the owner has acted.
 */
#include "review/editortoolrow.h"

#include "kit/palette.h"
#include "kit/toolbaricon.h"

#include <QHBoxLayout>
#include <QPainter>

namespace kelvaro {

EditorToolRow::EditorToolRow(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(12);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(4);
    selection_ = new ToolbarIcon(QStringLiteral("选择标注"), QStringLiteral("cursorarrow"), 32, this);
    selection_->setHint(QStringLiteral("拖动标注调整位置，双击文字修改"));
    selection_->setAction([this] {
        if (actions_.choose)
            actions_.choose(std::nullopt);
    });
    tools->addWidget(selection_);
    for (MarkupTool tool : EnumCases<MarkupTool>::all) {
        auto* button =
            new ToolbarIcon(markuptool::title(tool), QString::fromLatin1(markuptool::icon(tool)), 32, this);
        button->setHint(markuptool::toolbarHint(tool));
        // The tool is captured by value, so each button keeps its own one after the loop moves on.
        button->setAction([this, tool] {
            if (actions_.choose)
                actions_.choose(tool);
        });
        tools_[tool] = button;
        tools->addWidget(button);
    }
    row->addLayout(tools);
    // The expanding spacer takes the spare width, which keeps undo, redo and text recognition at
    // the right edge.
    row->addSpacerItem(new QSpacerItem(6, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* history = new QHBoxLayout;
    history->setSpacing(4);
    undo_ = new ToolbarIcon(QStringLiteral("撤销  ⌘Z"), QStringLiteral("arrow.uturn.backward"), 32, this);
    undo_->setAction([this] {
        if (actions_.undo)
            actions_.undo();
    });
    redo_ = new ToolbarIcon(QStringLiteral("重做  ⇧⌘Z"), QStringLiteral("arrow.uturn.forward"), 32, this);
    redo_->setAction([this] {
        if (actions_.redo)
            actions_.redo();
    });
    history->addWidget(undo_);
    history->addWidget(redo_);
    row->addLayout(history);

    ocr_ = new ToolbarIcon(QStringLiteral("识别文字"), QStringLiteral("text.viewfinder"), 32, this);
    ocr_->setAction([this] {
        if (actions_.toggleOCR)
            actions_.toggleOCR();
    });
    row->addWidget(ocr_);
    for (ToolbarIcon* button : {undo_, redo_, ocr_})
        button->setBordered(true);

    setFixedHeight(46);
    // These setters dereference the buttons, so they come after all of them exist. The row starts
    // in selection mode with nothing to undo or redo.
    setTool(std::nullopt);
    setUndoEnabled(false);
    setRedoEnabled(false);
}

void EditorToolRow::setActions(Actions actions)
{
    actions_ = std::move(actions);
}

void EditorToolRow::setTool(std::optional<MarkupTool> tool)
{
    selection_->setActive(!tool);
    // An empty optional equals no tool, so selection mode turns every tool button off, and a
    // chosen tool lights just its own.
    for (const auto& [t, button] : tools_)
        button->setActive(tool == t);
}

void EditorToolRow::setUndoEnabled(bool enabled)
{
    undo_->setEnabled(enabled);
}

void EditorToolRow::setRedoEnabled(bool enabled)
{
    redo_->setEnabled(enabled);
}

void EditorToolRow::setOCRShown(bool shown)
{
    ocr_->setActive(shown);
}

void EditorToolRow::setOCREnabled(bool enabled)
{
    ocr_->setEnabled(enabled);
}

void EditorToolRow::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::chrome());
}

} // namespace kelvaro
