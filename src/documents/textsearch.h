#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace kelvaro {

// Case- and diacritic-insensitive search that reports ranges in the original text.
// Each UTF-16 unit of both sides is folded (canonical decomposition, combining marks
// dropped, case folded) through a table built once; combining marks in the text are
// skipped, so "cafe" finds "Café" whether the accent is precomposed or not.
class FoldedWord {
public:
    explicit FoldedWord(QStringView word);
    bool isEmpty() const { return units_.empty(); }
    const std::vector<char16_t>& units() const { return units_; }

private:
    std::vector<char16_t> units_;
};

// The first range [start, end) of `text` matching `word`, in UTF-16 offsets; a match ends
// after any combining marks that follow it.
std::optional<std::pair<qsizetype, qsizetype>> localizedFind(QStringView text, const FoldedWord& word);
bool localizedContains(QStringView text, const FoldedWord& word);

// A query cut at every white-space character, empty pieces dropped, in query order.
class SearchQuery {
public:
    explicit SearchQuery(QStringView query);
    bool isBlank() const { return words_.empty(); }
    const std::vector<FoldedWord>& words() const { return words_; }

private:
    std::vector<FoldedWord> words_;
};

} // namespace kelvaro
