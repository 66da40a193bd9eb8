#pragma once

#include "documents/markup.h"

#include <optional>
#include <vector>

namespace kelvaro {

// The marks of a document with undo and redo. Marks are only appended or replaced in
// place, so an edit's index always names the mark it made.
class MarkupHistory {
public:
    struct Edit {
        enum class Kind { add, replace };
        Kind kind = Kind::add;
        std::size_t index = 0;  // replace only
        Markup before;          // replace only
        Markup after;           // the added mark, or the replacement
        bool operator==(const Edit&) const = default;
    };

    // `undoLimit` none keeps every step; 0 or less keeps none.
    explicit MarkupHistory(std::vector<Markup> marks = {}, std::optional<int> undoLimit = std::nullopt);

    const std::vector<Markup>& marks() const { return marks_; }
    std::optional<int> undoLimit() const { return undoLimit_; }
    const std::vector<Edit>& past() const { return past_; }
    const std::vector<Edit>& future() const { return future_; }

    void add(Markup mark);
    // Only when the index is valid, the mark there equals `original` and `replacement`
    // differs from it; otherwise nothing changes, so no empty undo step is recorded.
    bool replace(std::size_t index, const Markup& original, Markup replacement);
    bool undo();
    bool redo();

    bool operator==(const MarkupHistory&) const = default;

private:
    void record(Edit edit);

    std::vector<Markup> marks_;
    std::optional<int> undoLimit_;
    std::vector<Edit> past_;
    std::vector<Edit> future_;
};

} // namespace kelvaro
