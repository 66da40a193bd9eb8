/*
 * Fixes the stored JSON form of a capture record and the rules for reading it back. sampleRecord
 * supplies a filled-in record for encoding tests, while minimalJson writes the smallest readable
 * text by hand, so that single keys can be added or dropped without going through the encoder.
 * Other tests cover the parts a record is made of: mode names, UUID text and timestamps.
 * Unreadable input and unwritable values must both surface as CodingError.
 */
#include "documents/capturerecord.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaro;

namespace {

// All three optional record fields are set, so the round trip covers their keys. Tests depend on
// the exact id and time, on the line break in the recognised text, and on there being a first mark
// with a first point.
CaptureRecord sampleRecord()
{
    CaptureRecord r;
    r.id = *parseCanonicalUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e");
    r.createdAt = Timestamp{787654321.123456};
    r.mode = CaptureMode::gif;
    r.source = QStringLiteral("终端");
    r.width = 640;
    r.height = 480;
    r.marks.push_back(Markup{MarkupTool::text, InkColor::red, 3, {{5, 6}}, QStringLiteral("你好"), {}, MarkupStyle::text(false)});
    r.ocrText = QStringLiteral("第一行\nsecond line");
    r.ocrState = OCRState::ready;
    r.gifDuration = 4.5;
    r.favorite = true;
    return r;
}

// The extra text is one or more whole members, placed last; without names a required key to leave
// out. For example, ("mode2":1, mode) gives an object with no mode key that ends in "mode2":1.
QByteArray minimalJson(const QByteArray& extra = {}, const QByteArray& without = {})
{
    QList<QByteArray> parts = {
        R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E")", R"("createdAt":100.5)", R"("mode":"region")",
        R"("width":10)", R"("height":20)", R"("marks":[])", R"("ocrText":"")", R"("ocrState":"pending")"};
    QByteArray out = "{";
    bool first = true;
    for (const QByteArray& p : parts) {
        // The closing quote is part of the match, so only the exact key is dropped, not one that
        // merely begins with the same letters.
        if (!without.isEmpty() && p.startsWith("\"" + without + "\""))
            continue;
        out += (first ? "" : ",") + p;
        first = false;
    }
    if (!extra.isEmpty())
        out += "," + extra;
    return out + "}";
}

} // namespace

TEST(CaptureMode, TitlesSymbolsAndStreams)
{
    // Rows must stand in the order of allCases, because the loop pairs the two by index.
    const struct {
        CaptureMode mode;
        const char* raw;
        QString title;
        const char* symbol;
        bool stream;
    } table[] = {
        {CaptureMode::region, "region", "区域截图", "crop", false},
        {CaptureMode::window, "window", "窗口截图", "macwindow", false},
        {CaptureMode::display, "display", "屏幕截图", "display", false},
        {CaptureMode::longshot, "longshot", "滚动长截图", "arrow.up.and.down", true},
        {CaptureMode::gif, "gif", "GIF 录制", "record.circle", true},
        {CaptureMode::video, "video", "视频录屏", "video", true},
    };
    // Stops the test on a length mismatch, before the loop indexes both lists.
    ASSERT_EQ(std::size(allCases<CaptureMode>()), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        EXPECT_EQ(allCases<CaptureMode>()[i], row.mode);
        EXPECT_STREQ(rawValue(row.mode), row.raw);
        EXPECT_EQ(fromRawValue<CaptureMode>(row.raw), row.mode);
        EXPECT_EQ(capturemode::title(row.mode), row.title);
        EXPECT_STREQ(capturemode::symbol(row.mode), row.symbol);
        EXPECT_EQ(capturemode::usesRecordingStream(row.mode), row.stream);
    }
    // Raw names are matched with case, and an unknown name gives no value.
    EXPECT_FALSE(fromRawValue<CaptureMode>("Region"));
    EXPECT_FALSE(fromRawValue<OCRState>("done"));
}

TEST(CanonicalUuid, StrictParsing)
{
    EXPECT_TRUE(parseCanonicalUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(parseCanonicalUuid(u"0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // QUuid itself reads the braced form, but this parser takes only 36 characters with hyphens in
    // place. The others have no hyphens, one digit too few, a letter past f, a plus for a hyphen,
    // a full-width zero, or nothing at all.
    const char16_t* bad[] = {u"{0f8fad5b-d9cb-469f-a165-70867728950e}", u"0f8fad5bd9cb469fa16570867728950e",
                             u"0f8fad5b-d9cb-469f-a165-70867728950", u"0f8fad5b-d9cb-469f-a165-70867728950g",
                             u"0f8fad5b+d9cb-469f-a165-70867728950e", u"０f8fad5b-d9cb-469f-a165-70867728950e", u""};
    for (const char16_t* text : bad)
        EXPECT_FALSE(parseCanonicalUuid(text)) << QString::fromUtf16(text).toStdString();
    // Either letter case is read, but upper case is written.
    EXPECT_EQ(canonicalUuidString(*parseCanonicalUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e")),
              "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(CaptureRecordJson, RoundTripAndForm)
{
    const CaptureRecord r = sampleRecord();
    const QByteArray data = encodeRecord(r);
    EXPECT_EQ(decodeRecord(data), r);
    // The recognised text holds a line break, so this also shows that it is escaped inside the
    // string.
    EXPECT_FALSE(data.contains('\n'));
    EXPECT_TRUE(data.startsWith(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":787654321.123456,"mode":"gif","source":)"));
    EXPECT_TRUE(data.endsWith(R"("ocrState":"ready","gifDuration":4.5,"favorite":true})"));

    CaptureRecord bare = r;
    bare.source.reset();
    bare.gifDuration.reset();
    bare.favorite.reset();
    const QByteArray bareData = encodeRecord(bare);
    // An unset field leaves its key out altogether instead of writing null. The search covers the
    // whole text, so the sample's own strings must not contain these words.
    for (const char* key : {"source", "gifDuration", "favorite"})
        EXPECT_FALSE(bareData.contains(key)) << key;
    EXPECT_EQ(decodeRecord(bareData), bare);
}

TEST(CaptureRecordJson, ReadingRules)
{
    // Optional keys: null is absent; false favourite reads as not a favourite; unknown keys ignored.
    const CaptureRecord r = decodeRecord(minimalJson(R"("source":null,"favorite":false,"zzz":[1,2])"));
    EXPECT_FALSE(r.source);
    EXPECT_FALSE(r.isFavorite());
    EXPECT_EQ(r.createdAt.secondsSinceReference, 100.5);
    EXPECT_FALSE(decodeRecord(minimalJson()).isFavorite());

    // Covers missing keys, a similar key that must not stand in for mode, wrong types, an unknown
    // mode, a fractional width, one too large for 64 bits, an incomplete mark, and input that is
    // empty, cut off, not an object or not UTF-8.
    const QByteArray unreadable[] = {
        minimalJson({}, "ocrState"),
        minimalJson({}, "id"),
        minimalJson({}, "marks"),
        minimalJson(R"("mode2":1)", "mode"),
        minimalJson(R"("gifDuration":"long")"),
        R"({"id":"not-a-uuid","createdAt":1,"mode":"region","width":1,"height":1,"marks":[],"ocrText":"","ocrState":"ready"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":1,"mode":"panorama","width":1,"height":1,"marks":[],"ocrText":"","ocrState":"ready"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":1,"mode":"region","width":1.5,"height":1,"marks":[],"ocrText":"","ocrState":"ready"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":1,"mode":"region","width":1e30,"height":1,"marks":[],"ocrText":"","ocrState":"ready"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":1,"mode":"region","width":1,"height":1,"marks":[{"tool":"pen"}],"ocrText":"","ocrState":"ready"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":1,"mode":"region","width":1,"height":1,"marks":[],"ocrText":7,"ocrState":"ready"})",
        "",
        "{",
        "[]",
        "\xff\xfe",
    };
    for (const QByteArray& data : unreadable)
        EXPECT_THROW(decodeRecord(data), CodingError) << data.toStdString();
}

TEST(CaptureRecordJson, NonFiniteNumbersFailToEncode)
{
    CaptureRecord r = sampleRecord();
    // JSON has no spelling for NaN or infinity, so encoding must throw rather than write something
    // unreadable.
    r.gifDuration = std::nan("");
    EXPECT_THROW(encodeRecord(r), CodingError);
    // Starts from a fresh sample; otherwise the NaN still in gifDuration would cause the throw and
    // the point would go untested.
    r = sampleRecord();
    r.marks[0].points[0].x = INFINITY;
    EXPECT_THROW(encodeRecord(r), CodingError);
}

TEST(Timestamp, ConvertsAgainstTheReferenceDate)
{
    // Zero is the start of 2001 in UTC, so one minute and forty seconds later is 100.
    const QDateTime dt = QDateTime::fromString("2001-01-01T00:01:40Z", Qt::ISODate);
    EXPECT_EQ(Timestamp::fromDateTime(dt).secondsSinceReference, 100.0);
    EXPECT_EQ(Timestamp{100}.toDateTime(), dt);
    // Hostile values do not overflow: they stop at a date hundreds of millennia away.
    const QDateTime far = Timestamp{1e300}.toDateTime();
    const QDateTime early = Timestamp{-1e300}.toDateTime();
    ASSERT_TRUE(far.isValid());
    ASSERT_TRUE(early.isValid());
    EXPECT_GT(far.date().year(), 200000);
    EXPECT_LT(early.date().year(), -200000);
    // In milliseconds 1e308 seconds would pass the range of a double, yet it must stop at the same
    // date as 1e300.
    EXPECT_EQ(Timestamp{1e308}.toDateTime(), far);
}

TEST(CaptureRecordJson, MarksHoldingMorePointsThanTheProgramMakesAreReadCut)
{
    // Stops and stroke points far past what a hand can add, in a small valid record: painting
    // is linear in them, so they are cut as they are read. Up to the limits nothing is lost.
    const auto line = [](std::size_t count) {
        std::vector<Point> points;
        // Points run along rows of 640, so index 1000 gives (360, 1). No two are equal, which lets
        // the checks below notice a wrong or shifted point.
        for (std::size_t i = 0; i < count; ++i)
            points.push_back({double(i % 640), double(i / 640)});
        return points;
    };
    struct Case {
        MarkupTool tool;
        std::size_t stored;
        std::size_t read; // the first points read, and for a shape the last one too
    };
    // Each limit is tried exactly at its value, where nothing may be lost, and well beyond it. A
    // rectangle needs only two points, so 50,000 are cut to the first and the last.
    const Case cases[] = {
        {MarkupTool::stepPath, maxStepPathStops, maxStepPathStops},
        {MarkupTool::stepPath, 10'000, maxStepPathStops},
        {MarkupTool::pen, maxStrokePoints, maxStrokePoints},
        {MarkupTool::highlight, 300'000, maxStrokePoints},
        {MarkupTool::arrow, 2, 2},
        {MarkupTool::rectangle, 50'000, 2},
        {MarkupTool::text, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.tool)) + " " + std::to_string(c.stored));
        CaptureRecord r;
        r.id = QUuid::createUuid();
        r.ocrState = OCRState::ready;
        r.marks.push_back(Markup{c.tool, InkColor::red, 3, line(c.stored), {}, 1, {}});
        // A second mark after the long one shows that the reader finds its place again after the
        // points it dropped.
        r.marks.push_back(Markup{MarkupTool::step, InkColor::blue, 3, {{7, 8}}, {}, 2, {}});
        const QByteArray canonical = encodeRecord(r);
        // The same record in a form only the general reader takes.
        const QByteArray spaced = QByteArray(canonical).replace(",\"ocrText\"", ", \"ocrText\"");
        // The two texts take different readers, and both must cut in the same way.
        for (const QByteArray& json : {canonical, spaced}) {
            const CaptureRecord read = decodeRecord(json);
            ASSERT_EQ(read.marks.size(), 2u);
            const std::vector<Point>& points = read.marks[0].points;
            // Must hold before the checks below, since back() on an empty list is undefined.
            ASSERT_EQ(points.size(), c.read);
            const std::vector<Point> all = line(c.stored);
            // A cut shape keeps its last point, which is not next in the stored list, so it is
            // left out of this comparison. For the rectangle only point 0 is compared here, and
            // back() is then checked against point 49,999.
            EXPECT_TRUE(
                std::equal(points.begin(), points.end() - (c.read == 2 && c.stored > 2), all.begin()));
            EXPECT_EQ(points.back(), c.read == 2 ? all.back() : all[c.read - 1]);
            EXPECT_EQ(read.marks[1], r.marks[1]);
            // When nothing was cut, the whole record must come back equal, not just its points.
            if (c.read == c.stored) {
                EXPECT_EQ(read, r);
            }
        }
    }
}
