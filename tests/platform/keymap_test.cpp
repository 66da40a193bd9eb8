#include "platform/keymap.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <set>

using namespace kelvaro;

namespace {

constexpr xcb_keysym_t kEscape = 0xff1b, kBackSpace = 0xff08, kTab = 0xff09, kReturn = 0xff0d, kF5 = 0xffc2,
                       kShiftL = 0xffe1, kControlL = 0xffe3, kAltL = 0xffe9, kSuperL = 0xffeb,
                       kNumLock = 0xff7f;

// A keymap of keycodes 8-255, two keysyms each.
struct KeymapBuilder {
    std::vector<xcb_keysym_t> syms = std::vector<xcb_keysym_t>(248 * 2, 0);
    std::array<std::vector<xcb_keycode_t>, 8> modifiers;

    KeymapBuilder& key(xcb_keycode_t code, xcb_keysym_t lower, xcb_keysym_t upper = 0)
    {
        syms[(code - 8) * 2] = lower;
        syms[(code - 8) * 2 + 1] = upper;
        return *this;
    }
    KeymapBuilder& modifier(int index, xcb_keycode_t code)
    {
        modifiers[index].push_back(code);
        return *this;
    }
    Keymap build() const { return Keymap(8, 2, syms, modifiers); }
};

// The usual evdev keymap, with a French letter row (the A key types q) and no "2" key.
KeymapBuilder evdev()
{
    KeymapBuilder b;
    b.key(9, kEscape).key(22, kBackSpace).key(23, kTab).key(36, kReturn).key(65, ' ');
    b.key(38, 'q', 'Q').key(71, kF5).key(40, 0xe9 /* é */);
    b.key(50, kShiftL).key(37, kControlL).key(64, kAltL).key(133, kSuperL).key(77, kNumLock);
    b.modifier(0, 50).modifier(2, 37).modifier(3, 64).modifier(4, 77).modifier(6, 133);
    return b;
}

QKeyEvent nativeKey(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode)
{
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
}

} // namespace

TEST(KeyTable, OneRowPerKey)
{
    std::set<std::uint32_t> mac;
    std::set<int> evdevCodes;
    for (const auto& row : keyTable()) {
        EXPECT_TRUE(mac.insert(row.macKeyCode).second) << row.macKeyCode;
        EXPECT_TRUE(evdevCodes.insert(row.evdevCode).second) << int(row.evdevCode);
    }
    EXPECT_EQ(keyTable().size(), 26u + 10 + 11 + 6 + 20 + 5 + 4 + 16);
}

TEST(Keymap, EvdevKeycodesArePhysical)
{
    const Keymap map = evdev().build();
    ASSERT_TRUE(map.usesEvdevKeycodes());
    EXPECT_EQ(map.keycode(0), 38);       // the A key, whatever it types
    EXPECT_EQ(map.keycode(19), 11);      // "2": not in this keymap, still the physical key
    EXPECT_EQ(map.keycode(96), 71);      // F5
    EXPECT_EQ(map.keycode(90), 190 + 8); // F20
    EXPECT_EQ(map.keycode(76), 96 + 8);  // keypad Enter
    EXPECT_EQ(map.keycode(83), 79 + 8);  // keypad 1, apart from the main row's 1
    EXPECT_EQ(map.macKeyCode(79 + 8), 83u);
    EXPECT_EQ(map.macKeyCode(38), 0u);
    EXPECT_FALSE(map.macKeyCode(77));   // Num Lock is no hot key
    EXPECT_EQ(map.characters(38), "q"); // what the key types on this layout
    EXPECT_EQ(map.characters(40), "é");
    EXPECT_EQ(map.characters(71), QString(QChar(0xF708)));
    EXPECT_EQ(map.characters(36), "\r");
    EXPECT_EQ(map.characters(22), "\x7f");
}

TEST(Keymap, ModifiersComeFromTheModifierMap)
{
    const Keymap map = evdev().build();
    EXPECT_EQ(map.modifierMask(0x120000), XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL); // ⇧⌘
    EXPECT_EQ(map.modifierMask(0x80000), XCB_MOD_MASK_1);                             // ⌥ = Alt
    EXPECT_EQ(map.modifierMask(0x40000), XCB_MOD_MASK_4);                             // ⌃ = Super
    EXPECT_EQ(map.modifierMask(0), 0);
    EXPECT_EQ(map.numLockMask(), XCB_MOD_MASK_2);

    auto moved = evdev();
    moved.modifiers[6].clear();
    moved.modifier(5, 133);
    EXPECT_EQ(moved.build().modifierMask(0x40000), XCB_MOD_MASK_3);
    moved.modifiers[5].clear();
    EXPECT_FALSE(moved.build().modifierMask(0x60000));
}

TEST(Keymap, OtherKeycodesAreFoundByKeysym)
{
    KeymapBuilder b;
    b.key(100, 'a', 'A').key(101, kReturn).key(102, '2', '@').key(103, 0, kF5).key(104, kShiftL);
    b.modifier(0, 104);
    const Keymap map = b.build();
    EXPECT_FALSE(map.usesEvdevKeycodes());
    EXPECT_EQ(map.keycode(0), 100);
    EXPECT_EQ(map.keycode(36), 101);
    EXPECT_EQ(map.keycode(19), 102);
    EXPECT_EQ(map.keycode(96), 103);
    EXPECT_FALSE(map.keycode(1)); // "s" is nowhere
    EXPECT_EQ(map.macKeyCode(101), 36u);
    EXPECT_FALSE(map.modifierMask(0x80000)); // no Alt in the modifier map
    EXPECT_EQ(map.numLockMask(), 0);
}

TEST(Keymap, KeyStrokesFromNativeScanCodes)
{
    const Keymap map = evdev().build();
    const KeyStroke a = map.keyStroke(nativeKey(Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, 38));
    EXPECT_EQ(a, (KeyStroke{0, "q", 0x120000}));
    EXPECT_TRUE(map.keyStroke(nativeKey(Qt::Key_Super_L, Qt::NoModifier, 133)).isModifierOnly);
    // A keycode the table does not know is no key for a hot key, whatever Qt calls it.
    const KeyStroke unknown = map.keyStroke(nativeKey(Qt::Key_A, Qt::ControlModifier, 200));
    EXPECT_EQ(unknown.keyCode, KeyStroke::unknownKeyCode);
    EXPECT_TRUE(unknown.characters.isEmpty());
    // Without a scan code the Qt key decides.
    EXPECT_EQ(map.keyStroke(nativeKey(Qt::Key_A, Qt::AltModifier, 0)), (KeyStroke{0, "a", 0x80000}));
}

TEST(Keymap, KeyStrokesFromQtKeys)
{
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        KeyStroke stroke;
    } cases[] = {
        {Qt::Key_A,
         Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
         {0, "a", 0x1E0000}},
        {Qt::Key_Backtab, Qt::ShiftModifier | Qt::AltModifier, {48, "\t", 0xA0000}},
        {Qt::Key_Enter, Qt::KeypadModifier, {76, "\x03", 0}},
        // The keypad's own keys, apart from the main row's.
        {Qt::Key_1, Qt::KeypadModifier | Qt::ControlModifier | Qt::AltModifier, {83, "1", 0x180000}},
        {Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, {18, "1", 0x180000}},
        {Qt::Key_Minus, Qt::KeypadModifier | Qt::ControlModifier, {78, "-", 0x100000}},
        {Qt::Key_End, Qt::KeypadModifier | Qt::ControlModifier, {KeyStroke::unknownKeyCode, {}, 0x100000}},
        {Qt::Key_F20, Qt::NoModifier, {90, QString(QChar(0xF717)), 0}},
        {Qt::Key_Escape, Qt::ControlModifier, {53, "\x1b", 0x100000}},
        {Qt::Key_Insert, Qt::ControlModifier, {KeyStroke::unknownKeyCode, {}, 0x100000}},
        // (Qt reports a modifier key's own press without its modifier.)
        {Qt::Key_Shift, Qt::ShiftModifier, {KeyStroke::unknownKeyCode, {}, 0, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyStrokeFromQt(nativeKey(c.key, c.modifiers, 0)), c.stroke) << c.key;
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier, QString(), true);
    EXPECT_TRUE(keyStrokeFromQt(repeat).isRepeat);
}
