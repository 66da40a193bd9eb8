/*
 * Corrects lines of recognized text, judging each doubtful character by what stands around it. The
 * three public functions each take a line and return a new one; they share no changing state and
 * do not call one another. One widens marks in Chinese text, one settles the separators of
 * amounts, one restores digits and redirections in terminal lines.
 */
#include "ocrpaddle/textmending.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace kelvaro::ocr {

// The first pass swaps marks one for one; the second drops spaces, as a space before a mark can be
// judged only once that mark has its final form. "张伟 : 好" becomes "张伟 ： 好", then "张伟：好".
QString withChinesePunctuation(const QString& line, const std::vector<bool>& narrowOpenings)
{
    static const QString ascii = QStringLiteral(":;,!?()");
    static const QString wide = QStringLiteral("：；，！？（）");
    static const QString allWide = wide + QStringLiteral("、。");
    QString marked;
    marked.reserve(line.size());
    QChar previous; // the last character that is not a space
    std::size_t openings = 0;
    std::vector<bool> open; // whether each bracket still open is drawn half-width
    for (QChar c : line) {
        bool narrow = false;
        if (c == u'(') {
            narrow = openings < narrowOpenings.size() && narrowOpenings[openings];
            ++openings;
            open.push_back(narrow);
        } else if (c == u')' && !open.empty()) {
            // A ")" follows the innermost bracket still open; one without a partner falls under
            // the ordinary rule.
            narrow = open.back();
            open.pop_back();
        }
        // `previous` holds the mark as converted, so a run carries on: in "好!?" the "!" widens
        // after 好 and the "?" after "！".
        if (const auto index = ascii.indexOf(c);
            index >= 0 && !narrow && (previous.script() == QChar::Script_Han || allWide.contains(previous)))
            c = wide[index];
        marked += c;
        if (!c.isSpace())
            previous = c;
    }
    QString result;
    result.reserve(marked.size());
    for (qsizetype i = 0; i < marked.size(); ++i) {
        if (marked[i] == u' ') {
            qsizetype next = i;
            while (next < marked.size() && marked[next] == u' ')
                ++next;
            const bool besideMark = (!result.isEmpty() && allWide.contains(result.back())) ||
                                    (next < marked.size() && allWide.contains(marked[next]));
            if (!besideMark)
                result += marked.mid(i, next - i);
            i = next - 1;
            continue;
        }
        result += marked[i];
    }
    return result;
}

namespace {

// Four numbers up to 255 between full stops: an IPv4 address, not an amount.
bool isAddress(const QString& figure)
{
    const QStringList parts = figure.split(u'.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
               bool number = false;
               return part.toInt(&number) <= 255 && number;
           });
}

} // namespace

QString withThousandsCommas(const QString& line)
{
    static const QRegularExpression amount(
        QStringLiteral(R"((?<![\d.,])\d{1,3}((?:[.,]{1,2}\d{3})+)\.\d{2}(?![\d.,]))"));
    static const QRegularExpression mark(QStringLiteral(R"([.,]+(?=\d{3}))"));
    QString result;
    qsizetype done = 0;
    for (auto match = amount.globalMatch(line); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (isAddress(found.captured()))
            continue;
        result += line.mid(done, found.capturedStart(1) - done);
        result += found.captured(1).replace(mark, QStringLiteral(","));
        // The decimal point and last two digits lie past group 1 and are copied with the next
        // stretch, as is a skipped address.
        done = found.capturedEnd(1);
    }
    result += line.mid(done);
    return result;
}

QString withTerminalFigures(const QString& line)
{
    // \w covers only ASCII here, so θ is named in both look-arounds.
    static const QRegularExpression word(
        QStringLiteral(R"((?<![\w\x{03b8}])[0-9a-fA-FoOlIθ]{7,}(?![\w\x{03b8}]))"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]+$"));
    static const QRegularExpression digits(QStringLiteral("[0-9]"));
    QString result = line;
    for (auto match = word.globalMatch(line); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        QString figure = found.captured();
        // Counted before the letters are replaced, so only digits read as such count.
        if (figure.count(digits) < 2)
            continue;
        for (QChar& c : figure) {
            if (c == u'o' || c == u'O' || c == u'θ')
                c = u'0';
            else if (c == u'l' || c == u'I')
                c = u'1';
        }
        // Each replacement is one character for one, so positions found in `line` still hold in
        // `result`.
        if (hex.match(figure).hasMatch())
            result.replace(found.capturedStart(), figure.size(), figure);
    }
    // A θ beside a digit; a redirection's & and descriptor after > or <.
    static const QRegularExpression zero(QStringLiteral(R"(θ(?=\d)|(?<=\d)θ)"));
    static const QRegularExpression ampersand(QStringLiteral(R"((?<=[<>])α(?=[\dlI-]))"));
    static const QRegularExpression descriptor(QStringLiteral(R"((?<=[<>]&)[lI](?![\w]))"));
    result.replace(zero, QStringLiteral("0"));
    // Must come before the descriptor step, which looks for the "&": ">αl" becomes ">&l", then
    // ">&1".
    result.replace(ampersand, QStringLiteral("&"));
    result.replace(descriptor, QStringLiteral("1"));
    return result;
}

} // namespace kelvaro::ocr
