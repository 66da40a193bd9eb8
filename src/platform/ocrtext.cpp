/*
 * Turns ASCII punctuation that follows Chinese text into its full-width form, in two passes. The
 * first swaps marks character by character, and the second drops the runs of spaces that touch a
 * full-width mark.
 */
#include "platform/ocrtext.h"

namespace kelvaro {

QString withChinesePunctuation(const QString& line)
{
    static const QString ascii = QStringLiteral(":;,!?()");
    static const QString wide = QStringLiteral("：；，！？（）");
    static const QString allWide = wide + QStringLiteral("、。");
    QString marked;
    marked.reserve(line.size());
    QChar previous; // the last character that is not a space
    for (QChar c : line) {
        // `previous` holds the mark after conversion, so a run converts in a chain: in "好?!" the ?
        // follows 好 and the ! follows the new ？, giving "好？！".
        if (const auto index = ascii.indexOf(c);
            index >= 0 && (previous.script() == QChar::Script_Han || allWide.contains(previous)))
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
            // The loop's own ++i then lands on the first character after the run.
            i = next - 1;
            continue;
        }
        result += marked[i];
    }
    return result;
}

} // namespace kelvaro
