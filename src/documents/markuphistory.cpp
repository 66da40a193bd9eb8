/*
 * Applies edits to the list of marks and keeps them on two stacks for undo and redo. add() and
 * replace() change the marks first and then pass the edit to record(), which empties the redo
 * stack; undo() and redo() move one edit between the stacks.
 */
#include "documents/markuphistory.h"

#include <algorithm>

namespace kelvaro {

MarkupHistory::MarkupHistory(std::vector<Markup> marks, std::optional<int> undoLimit)
    : marks_(std::move(marks)), undoLimit_(undoLimit)
{
}

void MarkupHistory::add(Markup mark)
{
    marks_.push_back(mark);
    record({Edit::Kind::add, 0, {}, std::move(mark)});
}

bool MarkupHistory::replace(std::size_t index, const Markup& original, Markup replacement)
{
    if (index >= marks_.size() || marks_[index] != original || replacement == original)
        return false;
    marks_[index] = replacement;
    record({Edit::Kind::replace, index, original, std::move(replacement)});
    return true;
}

void MarkupHistory::record(Edit edit)
{
    past_.push_back(std::move(edit));
    if (undoLimit_) {
        // A negative limit counts as 0, which drops even the edit just pushed. With limit 2, a
        // third edit pushes out the oldest.
        const std::size_t limit = std::size_t(std::max(*undoLimit_, 0));
        if (past_.size() > limit)
            past_.erase(past_.begin(), past_.end() - std::ptrdiff_t(limit));
    }
    future_.clear();
}

bool MarkupHistory::undo()
{
    if (past_.empty())
        return false;
    Edit edit = std::move(past_.back());
    past_.pop_back();
    // Later additions have already been undone, so the mark to remove is the last one.
    if (edit.kind == Edit::Kind::add)
        marks_.pop_back();
    else
        marks_[edit.index] = edit.before;
    future_.push_back(std::move(edit));
    return true;
}

bool MarkupHistory::redo()
{
    if (future_.empty())
        return false;
    Edit edit = std::move(future_.back());
    future_.pop_back();
    if (edit.kind == Edit::Kind::add)
        marks_.push_back(edit.after);
    else
        marks_[edit.index] = edit.after;
    past_.push_back(std::move(edit));
    return true;
}

} // namespace kelvaro
