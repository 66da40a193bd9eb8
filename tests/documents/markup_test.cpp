/*
 * Checks the tools' names, titles and hints, the ink colours, and the JSON form of a mark. The
 * JSON tests go through text: encode writes a mark as a compact string and decode parses one back,
 * so key order and number form are compared character by character. decodeError turns a failed
 * decode into its message, which lets one comparison cover both success and failure. The tests
 * share no state and can run in any order.
 */
#include "documents/markup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace kelvaro;
using json = nlohmann::ordered_json;

namespace {

std::string encode(const Markup& m)
{
    // dump() without an indent gives compact text, which is why the expected strings have no
    // spaces between keys and values.
    return toJson(m).dump();
}

Markup decode(const std::string& text)
{
    // Text that is not JSON throws from the parser before markupFromJson runs, so a caller can
    // meet two exception types.
    return markupFromJson(json::parse(text));
}

// Gives the message of the failure, or the word "decoded" when nothing was thrown. An exception of
// another type passes through and fails the test.
std::string decodeError(const std::string& text)
{
    try {
        decode(text);
    } catch (const CodingError& e) {
        return e.what();
    } catch (const json::exception& e) {
        return e.what();  // not even JSON, as with an overflowing number
    }
    return "decoded";
}

} // namespace

TEST(MarkupTool, CasesTitlesAndHints)
{
    ASSERT_EQ(std::size(allCases<MarkupTool>()), 9u);
    std::string raw;
    // The joined string pins the order of the tools as well as their spelling. Each name is
    // followed by a space, hence the one at the end.
    for (MarkupTool t : allCases<MarkupTool>())
        raw += std::string(rawValue(t)) + " ";
    EXPECT_EQ(raw, "rectangle arrow line pen highlight mosaic text step stepPath ");
    EXPECT_EQ(fromRawValue<MarkupTool>("stepPath"), MarkupTool::stepPath);
    // The lookup is case-sensitive: a capital S finds no tool.
    EXPECT_FALSE(fromRawValue<MarkupTool>("StepPath"));

    EXPECT_EQ(markuptool::toolbarHint(MarkupTool::arrow), QStringLiteral("箭头 · 按住 ⇧ 对齐方向"));
    EXPECT_EQ(markuptool::toolbarHint(MarkupTool::line), QStringLiteral("线段 · 按住 ⇧ 对齐方向"));
    EXPECT_EQ(markuptool::toolbarHint(MarkupTool::pen), QStringLiteral("画笔 · 按住 ⇧ 画直线"));
    EXPECT_EQ(markuptool::toolbarHint(MarkupTool::highlight), QStringLiteral("高亮 · 按住 ⇧ 画直线"));
    EXPECT_FALSE(markuptool::toolbarHint(MarkupTool::mosaic));
    EXPECT_FALSE(markuptool::toolbarHint(MarkupTool::step));
    EXPECT_EQ(markuptool::title(MarkupTool::stepPath), QStringLiteral("步骤连线"));

    const auto shortcuts = markuptool::captureShortcuts();
    ASSERT_EQ(shortcuts.size(), 3u);
    EXPECT_EQ(shortcuts[0], MarkupTool::step);
    EXPECT_EQ(shortcuts[1], MarkupTool::stepPath);
    EXPECT_EQ(shortcuts[2], MarkupTool::text);

    // Each bool adds 0 or 1, so the sums count the tools that answer true.
    int followers = 0, constrained = 0;
    for (MarkupTool t : allCases<MarkupTool>()) {
        followers += markuptool::followsPointer(t);
        constrained += markuptool::supportsShiftConstraint(t);
    }
    EXPECT_EQ(followers, 2);
    EXPECT_EQ(constrained, 5);
}

TEST(InkColor, ExactComponents)
{
    // name() writes the colour as #rrggbb, so these compare 8-bit channels and leave alpha out.
    // White and black are compared as whole QColor values.
    EXPECT_EQ(color(InkColor::mint).name(), "#75f2c4");
    EXPECT_EQ(color(InkColor::red).name(), "#ff5e66");
    EXPECT_EQ(color(InkColor::amber).name(), "#ffc74f");
    EXPECT_EQ(color(InkColor::blue).name(), "#59b3ff");
    EXPECT_EQ(color(InkColor::white), QColor(Qt::white));
    EXPECT_EQ(color(InkColor::black), QColor(Qt::black));
}

TEST(MarkupJson, EveryStyleRoundTripsInItsDocumentedForm)
{
    // Each row is checked in both directions. The text fixes the key names, such as "_0" for the
    // shape, head or badge, and the number form: a block size of 12 is a double and is written
    // 12.0.
    const struct {
        MarkupStyle style;
        const char* json;
    } cases[] = {
        {MarkupStyle::shape(MarkupShape::oval, true), R"({"shape":{"_0":"oval","filled":true}})"},
        {MarkupStyle::arrow(ArrowHead::solid), R"({"arrow":{"_0":"solid"}})"},
        {MarkupStyle::arrow(ArrowHead::doubleEnded), R"({"arrow":{"_0":"doubleEnded"}})"},
        {MarkupStyle::line(true), R"({"line":{"dashed":true}})"},
        {MarkupStyle::highlighter(0.34), R"({"highlighter":{"opacity":0.34}})"},
        {MarkupStyle::pixelation(12), R"({"pixelation":{"blockSize":12.0}})"},
        {MarkupStyle::cover(), R"({"cover":{}})"},
        {MarkupStyle::text(true), R"({"text":{"background":true}})"},
        {MarkupStyle::badge(MarkupShape::rectangle), R"({"badge":{"_0":"rectangle"}})"},
    };
    // Writing and reading are each held against the table, so two mistakes that cancel out in a
    // round trip would still show.
    for (const auto& c : cases) {
        EXPECT_EQ(toJson(c.style).dump(), c.json);
        EXPECT_EQ(markupStyleFromJson(json::parse(c.json)), c.style) << c.json;
    }
    // Integers and fractions read alike.
    EXPECT_EQ(markupStyleFromJson(json::parse(R"({"pixelation":{"blockSize":12}})")), MarkupStyle::pixelation(12));
}

TEST(MarkupJson, KeysInOrderAndAbsentValuesOmitted)
{
    // The three empty braces at the end are the optional text, step number and style; none of them
    // may leave a key in the output.
    Markup plain{MarkupTool::pen, InkColor::blue, 2.5, {{1, 2}, {3.25, 4}}, {}, {}, {}};
    EXPECT_EQ(encode(plain), R"({"tool":"pen","ink":"blue","width":2.5,"points":[[1.0,2.0],[3.25,4.0]]})");

    const std::string full =
        R"({"tool":"stepPath","ink":"mint","width":3.0,"points":[[10.0,20.0]],"text":"说明 café","stepNumber":4,"style":{"badge":{"_0":"oval"}}})";
    // The text is already in written form, with 10.0 rather than 10, so decoding and encoding must
    // give it back unchanged. The accented and Chinese letters stay as UTF-8 and are not escaped.
    EXPECT_EQ(encode(decode(full)), full);

    const Markup arrow = decode(R"({"tool":"arrow","ink":"red","width":3,"points":[[10,20],[110,80]],"style":{"arrow":{"_0":"solid"}}})");
    EXPECT_EQ(arrow, (Markup{MarkupTool::arrow, InkColor::red, 3, {{10, 20}, {110, 80}}, {}, {}, MarkupStyle::arrow(ArrowHead::solid)}));
    EXPECT_EQ(decode(encode(arrow)), arrow);

    // Null optional values read as absent; key order does not matter; unknown keys are ignored.
    const Markup m = decode(R"({"points":[],"width":1,"ink":"black","tool":"text","text":null,"stepNumber":null,"style":null,"extra":1})");
    EXPECT_FALSE(m.text);
    EXPECT_FALSE(m.stepNumber);
    EXPECT_FALSE(m.style);
}

TEST(MarkupJson, RejectsWhatItCannotRead)
{
    // One message serves no key, two known keys and a single unknown key alike. Unknown keys are
    // not counted: "unknown" alone amounts to none, while "cover" beside "other" amounts to one
    // and is read.
    const std::string oneKey = "Invalid number of keys found, expected one.";
    const std::string base = R"("tool":"rectangle","ink":"red","width":3,"points":[[0,0],[1,1]])";
    EXPECT_EQ(decodeError("{" + base + R"(,"style":{}})"), oneKey);
    EXPECT_EQ(decodeError("{" + base + R"(,"style":{"cover":{},"line":{"dashed":false}}})"), oneKey);
    EXPECT_EQ(decodeError("{" + base + R"(,"style":{"unknown":{}}})"), oneKey);
    EXPECT_EQ(decode("{" + base + R"(,"style":{"cover":{"anything":1},"other":2}})").style, MarkupStyle::cover());

    // Each entry breaks one rule: a missing part, an unknown name, a wrong type, a point without
    // exactly two numbers, or a number out of range. 1e400 is too large for a double, and
    // 18446744073709551615 fits an unsigned 64-bit integer but not a signed one.
    const char* failing[] = {
        R"({"tool":"rectangle","ink":"red","width":3,"points":[],"style":{"shape":{"_0":"oval"}}})",
        R"({"tool":"rectangle","ink":"purple","width":3,"points":[]})",
        R"({"tool":"brush","ink":"red","width":3,"points":[]})",
        R"({"tool":"rectangle","ink":"red","points":[]})",
        R"({"tool":"rectangle","ink":"red","width":"3","points":[]})",
        R"({"tool":"rectangle","ink":"red","width":1e400,"points":[]})",
        R"({"tool":"rectangle","ink":"red","width":3,"points":[[1]]})",
        R"({"tool":"rectangle","ink":"red","width":3,"points":[[1,2,3]]})",
        R"({"tool":"rectangle","ink":"red","width":3,"points":[[1,"2"]]})",
        R"({"tool":"rectangle","ink":"red","width":3,"points":[[1,-1e999]]})",
        R"({"tool":"step","ink":"red","width":3,"points":[],"stepNumber":1.5})",
        R"({"tool":"step","ink":"red","width":3,"points":[],"stepNumber":1e300})",
        R"({"tool":"step","ink":"red","width":3,"points":[],"stepNumber":18446744073709551615})",
        R"({"tool":"step","ink":"red","width":3,"points":[],"stepNumber":"2"})",
        R"([1,2])",
    };
    // Just the failure is checked, not its wording, because the message may come from the JSON
    // parser.
    for (const char* text : failing)
        EXPECT_NE(decodeError(text), "decoded") << text;

    // A step number written with a fraction of zero still counts as whole, unlike the 1.5 above.
    EXPECT_EQ(decode(R"({"tool":"step","ink":"red","width":3,"points":[],"stepNumber":7.0})").stepNumber, 7);
}

TEST(MarkupJson, NonFiniteNumbersAreNeverWritten)
{
    // JSON has no form for infinity or NaN, and the JSON library's dump() would write null in
    // their place. The throw is therefore expected for a width, a coordinate and a style value
    // alike.
    const double values[] = {std::numeric_limits<double>::infinity(), std::nan("")};
    for (double bad : values) {
        EXPECT_THROW(encode(Markup{MarkupTool::pen, InkColor::red, bad, {}, {}, {}, {}}), CodingError);
        EXPECT_THROW(encode(Markup{MarkupTool::pen, InkColor::red, 1, {{0, bad}}, {}, {}, {}}), CodingError);
        EXPECT_THROW(encode(Markup{MarkupTool::highlight, InkColor::red, 1, {}, {}, {}, MarkupStyle::highlighter(bad)}),
                     CodingError);
    }
}
