#include "documents/markuphistory.h"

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
    const std::size_t before = past_.size();
    past_.push_back(std::move(edit));
    if (undoLimit_) {
        const int limit = *undoLimit_;
        if (limit <= 0)
            past_.clear();
        else if (before >= std::size_t(limit))
            past_.erase(past_.begin(), past_.begin() + std::ptrdiff_t(past_.size() - std::size_t(limit)));
    }
    future_.clear();
}

bool MarkupHistory::undo()
{
    if (past_.empty())
        return false;
    Edit edit = std::move(past_.back());
    past_.pop_back();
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
