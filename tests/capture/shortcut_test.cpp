/*
 * Pins down how a shortcut binding, made of a key code, the character it types and modifier flags,
 * is labelled, validated, converted and stored. The larger tests walk a table of inputs and
 * expected results and print the row's text on failure, so a new case is usually one more row.
 * Small helpers build the bindings and turn a thrown validation error into a value that a table
 * can hold. The tests share no mutable state, and the last ones cover the JSON in which overrides
 * are written and read back.
 */
#include "capture/shortcut.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace kelvaro;

namespace {

// Bit masks to be joined with |: shift and command give 0x120000, which is the 1179648 in the JSON
// below, and control and shift give 0x60000.
constexpr std::uint64_t kShift = ShortcutBinding::shift, kControl = ShortcutBinding::control,
                        kOption = ShortcutBinding::option, kCommand = ShortcutBinding::command;

// Takes the character first, while the braces follow the binding's own order of code, character,
// flags. The default code 1 serves where the physical key does not matter; the keypad cases pass
// their own.
ShortcutBinding key(const QString& equivalent, std::uint64_t flags, std::uint32_t code = 1)
{
    return {code, equivalent, flags};
}

// Starts from UCS-4 because a QChar holds 16 bits: 0x1F600 becomes a surrogate pair, two QChars,
// while 0xF708 stays one.
QString scalar(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// An empty result means that validate() returned normally. Only ShortcutError becomes a value, so
// any other exception still fails the calling test.
std::optional<ShortcutError::Kind> validationError(const ShortcutBinding& b)
{
    try {
        b.validate();
        return std::nullopt;
    } catch (const ShortcutError& e) {
        return e.kind();
    }
}

} // namespace

TEST(Shortcut, RawValuesAndOrders)
{
    for (std::uint32_t raw = 1; raw <= 9; ++raw)
        EXPECT_EQ(rawValue(*shortcutFromRawValue(raw)), raw);
    // 0 and 10 lie just outside the valid range of 1 to 9 and must give an empty optional.
    EXPECT_FALSE(shortcutFromRawValue(0));
    EXPECT_FALSE(shortcutFromRawValue(10));
    EXPECT_EQ(allShortcuts().front(), Shortcut::region);
    EXPECT_EQ(allShortcuts().back(), Shortcut::ocr);
    // The two orders differ: ocr is last in allShortcuts() but fourth in the menu, where history
    // comes last.
    EXPECT_EQ(shortcutMenuOrder()[3], Shortcut::ocr);
    EXPECT_EQ(shortcutMenuOrder().back(), Shortcut::history);
    EXPECT_EQ(title(Shortcut::gif), "GIF 录制");
    EXPECT_EQ(captureMode(Shortcut::longshot), CaptureMode::longshot);
    EXPECT_FALSE(captureMode(Shortcut::ocr));
}

TEST(Shortcut, DefaultsAreValidAndReadAsDocumented)
{
    const std::map<Shortcut, QStringList> labels = {
        {Shortcut::region, {"⇧⌘A", "⌃⇧2"}},   {Shortcut::window, {"⌃⇧3"}},
        {Shortcut::display, {"⌥⌘8", "⌃⇧4"}},  {Shortcut::history, {"⌥⌘L", "⌃⇧5"}},
        {Shortcut::longshot, {"⌥⌘1", "⌃⇧6"}}, {Shortcut::gif, {"⌥⌘2", "⌃⇧7"}},
        {Shortcut::colorPicker, {"⌃⇧8"}},     {Shortcut::video, {"⌥⌘4", "⌃⇧9"}},
        {Shortcut::ocr, {"⌥⌘5", "⌃⇧O"}},
    };
    // Walks allShortcuts() rather than the table, so a shortcut without a row makes labels.at()
    // throw and the test fail.
    for (const Shortcut s : allShortcuts()) {
        QStringList got;
        for (const auto& b : bindings(s)) {
            EXPECT_NO_THROW(b.validate()) << b.label().toStdString();
            got << b.label();
        }
        // Compared as lists, so the number and order of the bindings count: region must give ⇧⌘A
        // before ⌃⇧2.
        EXPECT_EQ(got, labels.at(s)) << title(s).toStdString();
    }
    // A label does not settle the key code or the raw flags, so two bindings are also compared
    // member by member.
    EXPECT_EQ(bindings(Shortcut::region).front(), (ShortcutBinding{0, "a", 0x120000}));
    EXPECT_EQ(bindings(Shortcut::ocr).back(), (ShortcutBinding{31, "o", 0x60000}));
}

TEST(ShortcutBinding, Labels)
{
    // Modifiers read ⌃⌥⇧⌘ however they were combined, and a letter follows in upper case. Keys
    // without a printable character are given as private-use characters, such as 0xF708 for F5, or
    // as control characters, such as \x1b for Esc. With an empty equivalent only the modifiers
    // remain.
    const struct {
        ShortcutBinding binding;
        const char* label;
    } cases[] = {
        {key(scalar(0xF708), kCommand), "⌘F5"},
        {key(scalar(0xF708), 0), "F5"},
        {key(scalar(0xF708), kShift), "⇧F5"},
        {key(scalar(0xF717), kOption), "⌥F20"},
        {key(" ", kOption), "⌥空格"},
        {key("\x1b", kCommand), "⌘Esc"},
        {key("k", kControl | kOption | kShift | kCommand), "⌃⌥⇧⌘K"},
        {key("\x7f", kCommand), "⌘⌫"},
        {key("\b", kCommand), "⌘⌫"},
        {key("\r", kCommand), "⌘↩"},
        {key("\t", kOption), "⌥⇥"},
        {key("\x03", kCommand), "⌘⌤"},
        {key(scalar(0xF700), kCommand), "⌘↑"},
        {key(scalar(0xF703), kCommand), "⌘→"},
        {key(scalar(0xF728), kCommand), "⌘⌦"},
        {key(scalar(0xF72C), kCommand), "⌘Page Up"},
        {key(scalar(0xF72D), kCommand), "⌘Page Down"},
        {key(scalar(0xF729), kCommand), "⌘Home"},
        {key(scalar(0xF72B), kCommand), "⌘End"},
        {key(scalar(0xF72A), kCommand), "⌘\xEF\x9C\xAA"}, // no label: the character itself
        {key("", kCommand), "⌘"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.binding.label(), QString::fromUtf8(c.label)) << c.label;
}

// A keypad key and its twin in the main rows type the same character: their labels differ.
TEST(ShortcutBinding, KeypadKeysAreNamedApartFromTheirMainRowTwins)
{
    // The first two rows share character and flags; only the key code, 18 against 83, makes the
    // second label name the keypad.
    const struct {
        ShortcutBinding binding;
        const char* label;
    } cases[] = {
        {key("1", kCommand | kOption, 18), "⌥⌘1"},
        {key("1", kCommand | kOption, 83), "⌥⌘小键盘 1"},
        {key("0", kControl, 82), "⌃小键盘 0"},
        {key("*", kCommand, 67), "⌘小键盘 *"},
        {key("\x03", kCommand, 76), "⌘⌤"}, // the keypad's Enter has its own glyph
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.binding.label(), QString::fromUtf8(c.label)) << c.label;
}

TEST(ShortcutBinding, CarbonModifiers)
{
    EXPECT_EQ(key("a", 0).carbonModifiers(), 0u);
    // Carbon has its own bits: command 0x100, shift 0x200, option 0x800, control 0x1000. Shift
    // with command is therefore 0x300 and all four add up to 0x1B00; the stray 0x1 in the last
    // case must not reach the result.
    EXPECT_EQ(key("a", kShift | kCommand).carbonModifiers(), 0x300u);
    EXPECT_EQ(key("a", kControl | kOption | kShift | kCommand | 0x1).carbonModifiers(), 0x1B00u);
}

TEST(ShortcutBinding, Validation)
{
    using K = ShortcutError::Kind;
    // Reserved combinations match on the exact character and the exact set of known modifiers: ⌘S
    // is refused, but ⇧⌘S passes, and so does a capital S. Shift alone does not count as a
    // modifier for a letter, whereas F5 needs none. An arrow does, although it too is a
    // private-use character.
    const struct {
        ShortcutBinding binding;
        std::optional<K> error;
        const char* what;
    } cases[] = {
        {key("s", kCommand), K::reservedKey, "cmd S"},
        {key(",", kCommand), K::reservedKey, "cmd comma"},
        {key("\t", kCommand), K::reservedKey, "cmd tab"},
        {key("q", kCommand | 0x1), K::reservedKey, "flags outside the mask do not count"},
        {key("s", kShift | kCommand), std::nullopt, "shift cmd S"},
        {key("s", kOption | kCommand), std::nullopt, "opt cmd S"},
        {key("s", kControl), std::nullopt, "ctrl S"},
        {key("z", kShift | kCommand), K::reservedKey, "shift cmd Z"},
        {key("z", kControl | kShift), std::nullopt, "ctrl shift Z"},
        {key("S", kCommand), std::nullopt, "compared exactly"},
        {key("a", 0), K::modifierRequired, "letter alone"},
        {key("a", kShift), K::modifierRequired, "shift letter"},
        {key(" ", 0), K::modifierRequired, "space alone"},
        {key(" ", kOption), std::nullopt, "opt space"},
        {key(scalar(0xF708), 0), std::nullopt, "F5 alone"},
        {key(scalar(0xF708), kShift), std::nullopt, "shift F5"},
        {key(scalar(0xF700), 0), K::modifierRequired, "arrow alone"},
        {key("", kCommand), K::unsupportedKey, "empty"},
        {key("ab", kCommand), K::unsupportedKey, "two scalars"},
        {key("\x01", kCommand), K::unsupportedKey, "control character"},
        {key(scalar(0xF718), kCommand), K::unsupportedKey, "F21"},
        {key(scalar(0xF746), kCommand), K::unsupportedKey, "function key without label"},
        {key(scalar(0x1F600), kCommand), K::unsupportedKey, "above U+F6FF"},
        {key(QString(QChar(0xD800)), kCommand), K::unsupportedKey, "lone surrogate"},
        {key("\x1b", kCommand), std::nullopt, "cmd Esc"},
        {key("é", kOption), std::nullopt, "non-ASCII letter"},
    };
    // Both sides are optionals: a nullopt row passes only if the binding was accepted, and a
    // refusal for the wrong reason fails as well.
    for (const auto& c : cases)
        EXPECT_EQ(validationError(c.binding), c.error) << c.what;
}

TEST(ShortcutError, Messages)
{
    // This error carries the shortcut that already has the combination and quotes its title; the
    // kinds further down have fixed sentences.
    EXPECT_EQ(ShortcutError::duplicate(Shortcut::history).errorDescription(),
              "这个组合键已用于「截图历史」。");
    EXPECT_STREQ(ShortcutError::duplicate(Shortcut::history).what(), "这个组合键已用于「截图历史」。");
    EXPECT_EQ(ShortcutError(ShortcutError::Kind::modifierRequired).errorDescription(),
              "请加上 ⌘、⌥ 或 ⌃，也可以使用功能键。");
    EXPECT_EQ(ShortcutError(ShortcutError::Kind::unsupportedKey).errorDescription(),
              "这个按键无法用作快捷键。");
    EXPECT_EQ(ShortcutError(ShortcutError::Kind::reservedKey).errorDescription(),
              "这个组合键用于常用系统或编辑操作，请换一组。");
    EXPECT_EQ(ShortcutError(ShortcutError::Kind::occupied).errorDescription(),
              "这个组合键已被系统或其他应用占用。");
    EXPECT_EQ(ShortcutError(ShortcutError::Kind::unavailable).errorDescription(),
              "系统无法启用这个组合键，请换一组。");
}

TEST(ShortcutOverrides, EncodesCompactPairs)
{
    EXPECT_EQ(encodeShortcutOverrides({}), "[]");
    // Keys and values alternate in one flat array, the raw value before its binding. The text is
    // compared exactly, so member order and the absence of spaces matter too.
    EXPECT_EQ(encodeShortcutOverrides({{Shortcut::region, {0, "a", 1179648}}}),
              R"([1,{"keyCode":0,"keyEquivalent":"a","modifierFlags":1179648}])");
}

TEST(ShortcutOverrides, RoundTrip)
{
    // Values at the limits: all 64 flag bits set would be rounded if they passed through a double,
    // 0xFFFFFFFF is the largest key code, and the quote and backslash need escaping in JSON.
    const ShortcutOverrides overrides = {
        {Shortcut::ocr, {31, "o", kControl | kShift}},
        {Shortcut::region, {0, "a", kShift | kCommand}},
        {Shortcut::video, {96, scalar(0xF708), ~std::uint64_t(0)}},
        {Shortcut::history, {0xFFFFFFFF, "é\"\\", 0}},
    };
    EXPECT_EQ(decodeShortcutOverrides(encodeShortcutOverrides(overrides)), overrides);
}

TEST(ShortcutOverrides, Decoding)
{
    const QByteArray binding = R"({"keyCode":0,"keyEquivalent":"a","modifierFlags":1179648})";
    // One bad element rejects the whole list, even after a valid pair, as the odd count shows. The
    // overflow rows are one past the largest value: 4294967296 is 2^32 and 18446744073709551616 is
    // 2^64. Unknown members are ignored, and 1.0 counts as the integer 1.
    const struct {
        QByteArray json;
        bool decodes;
        const char* what;
    } cases[] = {
        {"[]", true, "empty"},
        {"[1," + binding + "]", true, "one pair"},
        {"[1.0," + binding + "]", true, "whole number written as a float"},
        {R"([1,{"keyCode":0,"keyEquivalent":"a","modifierFlags":1,"extra":[]}])", true, "extra member"},
        {"[10," + binding + "]", false, "raw value 10"},
        {"[0," + binding + "]", false, "raw value 0"},
        {"[1," + binding + ",2]", false, "odd count"},
        {R"([1,{"keyCode":0,"keyEquivalent":"a"}])", false, "missing member"},
        {R"([1,{"keyCode":"0","keyEquivalent":"a","modifierFlags":1}])", false, "key code as string"},
        {R"([1,{"keyCode":0,"keyEquivalent":1,"modifierFlags":1}])", false, "equivalent as number"},
        {R"(["1",{"keyCode":0,"keyEquivalent":"a","modifierFlags":1}])", false, "raw value as string"},
        {R"([1,{"keyCode":1.5,"keyEquivalent":"a","modifierFlags":1}])", false, "fractional key code"},
        {R"([1,{"keyCode":-1,"keyEquivalent":"a","modifierFlags":1}])", false, "negative key code"},
        {R"([1,{"keyCode":4294967296,"keyEquivalent":"a","modifierFlags":1}])", false, "key code overflow"},
        {R"([1,{"keyCode":0,"keyEquivalent":"a","modifierFlags":18446744073709551616}])", false,
         "flags overflow"},
        {R"([1,{"keyCode":0,"keyEquivalent":"a","modifierFlags":1e400}])", false,
         "flags out of double range"},
        {"[1,[]]", false, "binding not an object"},
        {"{}", false, "object instead of array"},
        {"not json", false, "not JSON"},
        {"", false, "no data"},
        {"[1,{\"keyCode\":0,\"keyEquivalent\":\"\xff\",\"modifierFlags\":1}]", false, "invalid UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeShortcutOverrides(c.json).has_value(), c.decodes) << c.what;
}

TEST(ShortcutOverrides, RepeatedRawValueKeepsTheLast)
{
    // The two literals join into one array that names raw value 2 twice, first with ⌘S and then
    // with ⌥D. The later pair replaces the earlier, leaving one entry.
    const auto decoded =
        decodeShortcutOverrides(R"([2,{"keyCode":1,"keyEquivalent":"s","modifierFlags":1048576},)"
                                R"(2,{"keyCode":2,"keyEquivalent":"d","modifierFlags":524288}])");
    // ASSERT ends the test here on an empty optional, before the lines below dereference it.
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ(decoded->at(Shortcut::window), (ShortcutBinding{2, "d", 524288}));
}
