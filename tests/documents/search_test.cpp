#include "documents/capturerecord.h"

#include <gtest/gtest.h>

using namespace kelvaro;

namespace {

CaptureRecord record(CaptureMode mode = CaptureMode::region, QString ocr = {}, std::optional<QString> source = {},
                     std::vector<QString> markTexts = {})
{
    CaptureRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = Timestamp{700000000};
    r.mode = mode;
    r.source = std::move(source);
    r.ocrText = std::move(ocr);
    for (const QString& t : markTexts)
        r.marks.push_back(Markup{MarkupTool::text, InkColor::red, 2, {{0, 0}}, t, {}, {}});
    return r;
}

QString excerpt(const QString& ocr, const QString& query)
{
    return record(CaptureMode::region, ocr).ocrExcerpt(query).value_or(QStringLiteral("<none>"));
}

} // namespace

TEST(CaptureRecordSearch, Matches)
{
    const CaptureRecord gif = record(CaptureMode::gif);
    const CaptureRecord cafe = record(CaptureMode::region, QStringLiteral("Menu Café du Monde"), QStringLiteral("Safari"),
                                      {QStringLiteral("第一步"), QStringLiteral("price")});
    const CaptureRecord decomposed = record(CaptureMode::region, QStringLiteral("Cafe\u0301 noir"));
    const struct {
        const CaptureRecord* r;
        QString query;
        bool expected;
    } cases[] = {
        {&gif, "", true},
        {&gif, QStringLiteral("  \u3000 "), true},
        {&gif, "GIF", true},
        {&gif, "gif 录制", true},
        {&cafe, "GIF", false},
        {&cafe, "safari", true},
        {&cafe, "cafe", true},
        {&cafe, "CAFE", true},
        {&decomposed, "café", true},
        {&decomposed, "cafe noir", true},
        {&cafe, QStringLiteral("Monde 第一步"), true},   // words in different texts
        {&cafe, QStringLiteral("Monde\t价格"), false},   // second word nowhere
        {&cafe, QStringLiteral("区域"), true},          // the mode's title
        {&cafe, "first", false},
        {&cafe, "PRICE monde", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.r->matches(c.query), c.expected) << c.query.toStdString();

    // The date and time text is searchable too.
    const CaptureRecord dated = record();
    EXPECT_TRUE(dated.matches(searchableDateText(dated.createdAt)));
}

TEST(CaptureRecordSearch, ExcerptWindowAndEllipses)
{
    // A 63-character line; hit at characters 10..12 and at 2..4.
    const QString line = QStringLiteral("abcdefghijXYZklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX");
    ASSERT_EQ(line.size(), 63);
    EXPECT_EQ(excerpt(line, "xyz"), QStringLiteral("…") + line.mid(4, 49) + QStringLiteral("…"));
    const QString early = QStringLiteral("abXYZ") + line.mid(5);
    EXPECT_EQ(excerpt(early, "xyz"), early.left(45) + QStringLiteral("…"));
    // Within six characters of the start: no leading ellipsis; near the end: no trailing one.
    EXPECT_EQ(excerpt(QStringLiteral("123456hit end"), "hit"), QStringLiteral("123456hit end"));
    EXPECT_EQ(excerpt(QStringLiteral("1234567hit"), "hit"), QStringLiteral("…234567hit"));
}

TEST(CaptureRecordSearch, ExcerptLinesAndBlanks)
{
    EXPECT_EQ(excerpt("", "x"), "<none>");
    EXPECT_EQ(excerpt("some text", "  "), "<none>");
    EXPECT_EQ(excerpt("some text", "absent"), "<none>");
    // Lines are trimmed of spaces and tabs; a blank line is never chosen.
    EXPECT_EQ(excerpt(QStringLiteral("   \t\n \u3000 hello world \t"), "world"), QStringLiteral("hello world"));
    // Lines are taken in text order before words.
    EXPECT_EQ(excerpt(QStringLiteral("alpha one\r\nbeta two"), "beta alpha"), QStringLiteral("alpha one"));
    for (const char16_t* sep : {u"\r", u"\u2028", u"\u2029", u"\u0085", u"\v", u"\f"})
        EXPECT_EQ(excerpt(QStringLiteral("first") + QString::fromUtf16(sep) + QStringLiteral("second"), "second"),
                  QStringLiteral("second"));
    // No excerpt from other fields.
    const CaptureRecord gif = record(CaptureMode::gif);
    EXPECT_TRUE(gif.matches("GIF"));
    EXPECT_FALSE(gif.ocrExcerpt("GIF"));
}

TEST(CaptureRecordSearch, ExcerptCountsGraphemeClusters)
{
    // Seven CJK characters before the hit: one is cut and shown as an ellipsis.
    EXPECT_EQ(excerpt(QStringLiteral("一二三四五六七目标"), QStringLiteral("目标")), QStringLiteral("…二三四五六七目标"));
    // Emoji (a surrogate pair, and a family joined by zero-width joiners) count as one character each.
    const QString family = QStringLiteral("👨\u200D👩\u200D👧");
    const QString emojiLine = family + QStringLiteral("😀😀😀😀😀key");
    EXPECT_EQ(excerpt(emojiLine, "key"), emojiLine);
    const QString longer = QStringLiteral("x") + emojiLine;
    EXPECT_EQ(excerpt(longer, "key"), QStringLiteral("…") + emojiLine);
    // A combining accent stays with its letter, inside and at the edge of the window.
    const QString accented = QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301hit");
    EXPECT_EQ(excerpt(accented, "hit"), QStringLiteral("…") + accented.mid(2));
    const QString tail = QStringLiteral("hit") + QString(39, u'.') + QStringLiteral("e\u0301z");
    EXPECT_EQ(excerpt(tail, "hit"), QStringLiteral("hit") + QString(39, u'.') + QStringLiteral("e\u0301…"));
    // The hit's own trailing accent is part of it.
    EXPECT_EQ(excerpt(QStringLiteral("Cafe\u0301"), "cafe"), QStringLiteral("Cafe\u0301"));
}
