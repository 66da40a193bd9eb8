/*
 * Finds words in text while ignoring case and accents. A table, built on first use, maps each
 * UTF-16 unit to up to three folded units; words are folded ahead of time, while the text is
 * folded unit by unit during the scan, so match positions remain offsets into the original text. A
 * query is split at white space into such words.
 */
#include "documents/textsearch.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kelvaro {

namespace {

struct Folding {
    std::array<char16_t, 3> units{};
    std::uint8_t length = 0;  // 0: ignorable (a combining mark)
};

using FoldTable = std::array<Folding, 0x10000>;

std::unique_ptr<FoldTable> buildTable()
{
    // 65,536 entries of 8 bytes make 512 KiB, too much to place on the stack.
    auto table = std::make_unique<FoldTable>();
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        Folding& f = (*table)[c];
        const QChar ch{char16_t(c)};
        if (c < 0x80) {
            f.units[0] = char16_t((c >= 'A' && c <= 'Z') ? c + 32 : c);
            f.length = 1;
            continue;
        }
        if (ch.isSurrogate()) {
            // Supplementary characters (emoji, rare ideographs) compare exactly.
            f.units[0] = char16_t(c);
            f.length = 1;
            continue;
        }
        // U+00C9 (E with acute) decomposes to E and U+0301; the mark is dropped and E folds to e,
        // which leaves length 1.
        const QString decomposed = QString(ch).normalized(QString::NormalizationForm_D);
        QString stripped;
        for (QChar d : decomposed) {
            if (d.category() != QChar::Mark_NonSpacing && d.category() != QChar::Mark_Enclosing)
                stripped.append(d);
        }
        const QString folded = stripped.toCaseFolded();
        const qsizetype n = std::min<qsizetype>(folded.size(), 3);
        for (qsizetype i = 0; i < n; ++i)
            f.units[std::size_t(i)] = folded[i].unicode();
        f.length = std::uint8_t(n);
    }
    return table;
}

const FoldTable& table()
{
    // Initialisation of a local static is thread-safe, so concurrent first searches build one
    // table.
    static const std::unique_ptr<FoldTable> t = buildTable();
    return *t;
}

} // namespace

FoldedWord::FoldedWord(QStringView word)
{
    const FoldTable& t = table();
    for (QChar c : word) {
        const Folding& f = t[c.unicode()];
        units_.insert(units_.end(), f.units.begin(), f.units.begin() + f.length);
    }
}

std::optional<std::pair<qsizetype, qsizetype>> localizedFind(QStringView text, const FoldedWord& word)
{
    const auto& w = word.units();
    if (w.empty())
        return std::nullopt;
    const FoldTable& t = table();
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.data());
    const char16_t first = w[0];
    for (qsizetype i = 0; i < n; ++i) {
        const Folding& start = t[s[i]];
        // A match cannot begin on a combining mark.
        if (start.length == 0 || start.units[0] != first)
            continue;
        std::size_t k = 0;
        qsizetype j = i;
        bool ok = true;
        while (k < w.size()) {
            if (j >= n) {
                ok = false;
                break;
            }
            const Folding& f = t[s[j]];
            ++j;
            // The word may end inside a character's folding: U+AC00 folds to two units that also
            // begin the three of U+AC01, so it matches there and the range takes in the whole
            // syllable.
            for (std::uint8_t u = 0; u < f.length && k < w.size(); ++u) {
                if (f.units[u] != w[k]) {
                    ok = false;
                    break;
                }
                ++k;
            }
            if (!ok)
                break;
        }
        if (!ok)
            continue;
        // For "cafe" followed by U+0301 this moves the end from 4 to 5, so the accent belongs to
        // the match.
        while (j < n && t[s[j]].length == 0)
            ++j;
        return std::make_pair(i, j);
    }
    return std::nullopt;
}

bool localizedContains(QStringView text, const FoldedWord& word)
{
    return localizedFind(text, word).has_value();
}

SearchQuery::SearchQuery(QStringView query)
{
    qsizetype start = -1;
    // The end of the query counts as a space, which closes the last word.
    for (qsizetype i = 0; i <= query.size(); ++i) {
        const bool space = i == query.size() || query[i].isSpace();
        if (space) {
            if (start >= 0) {
                FoldedWord w(query.mid(start, i - start));
                // A piece made only of combining marks folds to nothing and could never match.
                if (!w.isEmpty())
                    words_.push_back(std::move(w));
            }
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
}

} // namespace kelvaro
