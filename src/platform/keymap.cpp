/*
 * Translates keys and modifiers between X keycodes, Qt key events and the stored form, with one
 * static table as the common reference. A Keymap resolves the table's rows against the server's
 * keysyms once, in its constructor, and later lookups only scan that result, so a changed layout
 * needs a new Keymap. Qt events go through their native scan code when the keymap covers it, and
 * otherwise through the Qt key and the table alone. A keymap that could not be read is empty: it
 * resolves no key and hands events to the table-only path.
 */
#include "platform/keymap.h"

#include "platform/x11.h"

#include <QKeyEvent>

#include <algorithm>

namespace kelvaro {

namespace {

constexpr xcb_keysym_t XK_F1 = 0xffbe, XK_Num_Lock = 0xff7f, XK_Alt_L = 0xffe9, XK_Alt_R = 0xffea,
                       XK_Meta_L = 0xffe7, XK_Super_L = 0xffeb, XK_Super_R = 0xffec;

std::vector<KeyRow> buildTable()
{
    using namespace appkit;
    // The columns follow KeyRow. A printable ASCII keysym equals its character, so 'a' serves for
    // both; special keys differ, as Return does with 0xff0d and 0x0D. Row order matters where
    // lookups stop at the first match.
    std::vector<KeyRow> rows = {
        {0, 30, 'a', 'a', Qt::Key_A},
        {1, 31, 's', 's', Qt::Key_S},
        {2, 32, 'd', 'd', Qt::Key_D},
        {3, 33, 'f', 'f', Qt::Key_F},
        {4, 35, 'h', 'h', Qt::Key_H},
        {5, 34, 'g', 'g', Qt::Key_G},
        {6, 44, 'z', 'z', Qt::Key_Z},
        {7, 45, 'x', 'x', Qt::Key_X},
        {8, 46, 'c', 'c', Qt::Key_C},
        {9, 47, 'v', 'v', Qt::Key_V},
        {11, 48, 'b', 'b', Qt::Key_B},
        {12, 16, 'q', 'q', Qt::Key_Q},
        {13, 17, 'w', 'w', Qt::Key_W},
        {14, 18, 'e', 'e', Qt::Key_E},
        {15, 19, 'r', 'r', Qt::Key_R},
        {16, 21, 'y', 'y', Qt::Key_Y},
        {17, 20, 't', 't', Qt::Key_T},
        {31, 24, 'o', 'o', Qt::Key_O},
        {32, 22, 'u', 'u', Qt::Key_U},
        {34, 23, 'i', 'i', Qt::Key_I},
        {35, 25, 'p', 'p', Qt::Key_P},
        {37, 38, 'l', 'l', Qt::Key_L},
        {38, 36, 'j', 'j', Qt::Key_J},
        {40, 37, 'k', 'k', Qt::Key_K},
        {45, 49, 'n', 'n', Qt::Key_N},
        {46, 50, 'm', 'm', Qt::Key_M},
        {18, 2, '1', '1', Qt::Key_1},
        {19, 3, '2', '2', Qt::Key_2},
        {20, 4, '3', '3', Qt::Key_3},
        {21, 5, '4', '4', Qt::Key_4},
        {23, 6, '5', '5', Qt::Key_5},
        {22, 7, '6', '6', Qt::Key_6},
        {26, 8, '7', '7', Qt::Key_7},
        {28, 9, '8', '8', Qt::Key_8},
        {25, 10, '9', '9', Qt::Key_9},
        {29, 11, '0', '0', Qt::Key_0},
        {24, 13, '=', '=', Qt::Key_Equal},
        {27, 12, '-', '-', Qt::Key_Minus},
        {30, 27, ']', ']', Qt::Key_BracketRight},
        {33, 26, '[', '[', Qt::Key_BracketLeft},
        {39, 40, '\'', '\'', Qt::Key_Apostrophe},
        {41, 39, ';', ';', Qt::Key_Semicolon},
        {42, 43, '\\', '\\', Qt::Key_Backslash},
        {43, 51, ',', ',', Qt::Key_Comma},
        {44, 53, '/', '/', Qt::Key_Slash},
        {47, 52, '.', '.', Qt::Key_Period},
        {50, 41, '`', '`', Qt::Key_QuoteLeft},
        {36, 28, 0xff0d, 0x0D, Qt::Key_Return},
        {48, 15, 0xff09, 0x09, Qt::Key_Tab},
        {49, 57, ' ', ' ', Qt::Key_Space},
        {51, 14, 0xff08, 0x7F, Qt::Key_Backspace},
        {escapeKeyCode, 1, 0xff1b, 0x1B, Qt::Key_Escape},
        {76, 96, 0xff8d, 0x03, Qt::Key_Enter},
        // The keypad: its digits and operators type what the main keys do, on keys of their own.
        {82, 82, 0xffb0, '0', Qt::Key_0},
        {83, 79, 0xffb1, '1', Qt::Key_1},
        {84, 80, 0xffb2, '2', Qt::Key_2},
        {85, 81, 0xffb3, '3', Qt::Key_3},
        {86, 75, 0xffb4, '4', Qt::Key_4},
        {87, 76, 0xffb5, '5', Qt::Key_5},
        {88, 77, 0xffb6, '6', Qt::Key_6},
        {89, 71, 0xffb7, '7', Qt::Key_7},
        {91, 72, 0xffb8, '8', Qt::Key_8},
        {92, 73, 0xffb9, '9', Qt::Key_9},
        {65, 83, 0xffae, '.', Qt::Key_Period},
        {67, 55, 0xffaa, '*', Qt::Key_Asterisk},
        {69, 78, 0xffab, '+', Qt::Key_Plus},
        {75, 98, 0xffaf, '/', Qt::Key_Slash},
        {78, 74, 0xffad, '-', Qt::Key_Minus},
        {81, 117, 0xffbd, '=', Qt::Key_Equal},
        {115, 102, 0xff50, home, Qt::Key_Home},
        {116, 104, 0xff55, pageUp, Qt::Key_PageUp},
        {117, 111, 0xffff, forwardDelete, Qt::Key_Delete},
        {119, 107, 0xff57, end, Qt::Key_End},
        {121, 109, 0xff56, pageDown, Qt::Key_PageDown},
        {123, 105, 0xff51, leftArrow, Qt::Key_Left},
        {124, 106, 0xff53, rightArrow, Qt::Key_Right},
        {125, 108, 0xff54, downArrow, Qt::Key_Down},
        {126, 103, 0xff52, upArrow, Qt::Key_Up},
    };
    // F1 ... F20: macOS key codes, then evdev codes (F11/F12 and F13 up sit apart).
    const std::uint32_t macF[20] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                    103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    for (int i = 0; i < 20; ++i) {
        // F10 (i = 9) gives 68, F11 (i = 10) gives 87, F13 (i = 12) gives 183 and F20 gives 190,
        // so the value still fits the 8-bit field after the cast.
        const int evdev = i < 10 ? 59 + i : i < 12 ? 87 + (i - 10) : 183 + (i - 12);
        rows.push_back(
            {macF[i], std::uint8_t(evdev), xcb_keysym_t(XK_F1 + i), char32_t(f1 + i), Qt::Key_F1 + i});
    }
    return rows;
}

// Characters AppKit gives for printable keys; only Latin-1 and the Unicode keysyms are
// converted, other layouts fall back to the key's US character.
std::optional<char32_t> printable(xcb_keysym_t sym)
{
    // Keysyms in these two ranges equal their Latin-1 code points; the gap between them leaves out
    // the control characters.
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff))
        return char32_t(sym);
    // A Unicode keysym is the code point plus 0x01000000, so 0x01000451 becomes U+0451.
    if (sym >= 0x01000100 && sym <= 0x0110ffff)
        return char32_t(sym - 0x01000000);
    return std::nullopt;
}

bool isModifierKeysym(xcb_keysym_t sym)
{
    // The range takes in the Meta, Alt and Super keysyms named at the top, and 0xff7f is
    // XK_Num_Lock.
    return (sym >= 0xffe1 && sym <= 0xffee) || sym == 0xfe03 || sym == 0xff7e || sym == 0xff7f ||
           sym == 0xff14;
}

bool isModifierQtKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

QString fromScalar(char32_t c)
{
    // A scalar above U+FFFF becomes a surrogate pair, so the string may hold two QChars.
    return QString::fromUcs4(&c, 1);
}

// The pointer refers into the static key table and so stays valid after the call; null means no
// row has this key code.
const KeyRow* rowForMac(std::uint32_t macKeyCode)
{
    for (const auto& row : keyTable())
        if (row.macKeyCode == macKeyCode)
            return &row;
    return nullptr;
}

} // namespace

// Keypad Enter is no keypad key here: Qt calls it Qt::Key_Enter whatever the keypad flag.
bool isKeypadKey(std::uint32_t macKeyCode)
{
    // These codes must match the keypad rows of the table. A keypad row absent from this list
    // would be taken for a main-row key in keyStrokeFromQt.
    switch (macKeyCode) {
    case 65: case 67: case 69: case 75: case 78: case 81: case 82: case 83: case 84: case 85:
    case 86: case 87: case 88: case 89: case 91: case 92:
        return true;
    default:
        return false;
    }
}

const std::vector<KeyRow>& keyTable()
{
    // Built on the first call and kept until the program ends, which is what lets rowForMac hand
    // out pointers to rows.
    static const std::vector<KeyRow> table = buildTable();
    return table;
}

std::uint64_t appKitModifierFlags(Qt::KeyboardModifiers modifiers)
{
    // Modifiers without a stored counterpart, such as the keypad flag, are dropped. Ctrl+Shift
    // gives 0x100000 | 0x20000 = 0x120000.
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= appkit::shiftFlag;
    if (modifiers & Qt::MetaModifier)
        flags |= appkit::controlFlag;
    if (modifiers & Qt::AltModifier)
        flags |= appkit::optionFlag;
    if (modifiers & Qt::ControlModifier)
        flags |= appkit::commandFlag;
    return flags;
}

KeyStroke keyStrokeFromQt(const QKeyEvent& event)
{
    // The stroke starts with unknownKeyCode and empty characters, and stays so when no row
    // matches; modifiers and repeat state are filled in regardless.
    KeyStroke stroke;
    stroke.modifierFlags = appKitModifierFlags(event.modifiers());
    stroke.isRepeat = event.isAutoRepeat();
    stroke.isModifierOnly = isModifierQtKey(event.key());
    // Qt reports Shift+Tab as Key_Backtab, which has no row. Mapping it to Key_Tab loses nothing,
    // since Shift is already in modifierFlags.
    int key = event.key();
    if (key == Qt::Key_Backtab)
        key = Qt::Key_Tab;
    // The keypad's digits share their Qt keys with the main row's: the keypad flag tells them
    // apart. (Without Num Lock they arrive as Home, End and the like, which are no hot keys.)
    const bool keypad = (event.modifiers() & Qt::KeypadModifier) && key != Qt::Key_Enter;
    for (const auto& row : keyTable()) {
        // Key_1 with the keypad flag skips the row of key code 18 and matches 83; without the flag
        // it matches 18.
        if (row.qtKey == key && isKeypadKey(row.macKeyCode) == keypad) {
            stroke.keyCode = row.macKeyCode;
            stroke.characters = fromScalar(row.character);
            break;
        }
    }
    return stroke;
}

Keymap::Keymap(xcb_keycode_t minKeycode, int keysymsPerKeycode, std::vector<xcb_keysym_t> keysyms,
               const std::array<std::vector<xcb_keycode_t>, 8>& modifiers)
    : min_(minKeycode), perKeycode_(keysymsPerKeycode), keysyms_(std::move(keysyms))
{
    // Besides marking the keymap empty, this protects find(), which returns on an empty list
    // before it divides by perKeycode_.
    if (perKeycode_ <= 0)
        keysyms_.clear();
    // The usual keymaps number keys as evdev code + 8; a few anchors tell whether this one does.
    evdev_ = carries(9, 0xff1b) && carries(22, 0xff08) && carries(23, 0xff09) && carries(36, 0xff0d) &&
             carries(65, ' ');
    // With evdev keycodes a key is taken by position: the 'a' row is keycode 30 + 8 = 38 whatever
    // the layout puts there. Otherwise the key carrying the row's keysym is looked up. evdev_ must
    // be settled before this loop.
    for (const auto& row : keyTable()) {
        std::optional<xcb_keycode_t> code;
        const xcb_keycode_t physical = xcb_keycode_t(row.evdevCode + 8);
        if (evdev_ && keysym(physical, 0) != 0)
            code = physical;
        else
            code = find(row.keysym);
        // Neither the position nor a search gave a keysym, but the position is still known, so it
        // is used. Without evdev numbering the row stays unresolved and keycode() returns nothing
        // for it.
        if (!code && evdev_)
            code = physical;
        if (code)
            resolved_.emplace_back(row.macKeyCode, *code);
    }
    super_ = maskOf(modifiers, {XK_Super_L, XK_Super_R});
    alt_ = maskOf(modifiers, {XK_Alt_L, XK_Alt_R});
    // Meta stands in only when no modifier has an Alt key.
    if (!alt_)
        alt_ = maskOf(modifiers, {XK_Meta_L});
    numLock_ = maskOf(modifiers, {XK_Num_Lock});
}

Keymap Keymap::fromServer(xcb_connection_t* c)
{
    if (!c)
        return {};
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t min = setup->min_keycode, max = setup->max_keycode;
    // Both requests go out before either reply is awaited, which saves a round trip. The count
    // includes both ends: keycodes 8 to 255 make 248.
    auto keyboardCookie = xcb_get_keyboard_mapping(c, min, std::uint8_t(max - min + 1));
    auto modifierCookie = xcb_get_modifier_mapping(c);
    const auto keyboard = x11::reply(c, xcb_get_keyboard_mapping_reply, keyboardCookie);
    const auto modifier = x11::reply(c, xcb_get_modifier_mapping_reply, modifierCookie);
    // Half a mapping is of no use, so one failed reply gives an empty keymap.
    if (!keyboard || !modifier)
        return {};
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    std::vector<xcb_keysym_t> keysyms(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keyboard.get()));
    std::array<std::vector<xcb_keycode_t>, 8> modifiers;
    // A flat list of eight groups, perModifier entries each: with 4 per group, Control (m = 2) has
    // entries 8 to 11. Unused slots hold 0 and are skipped.
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifier.get());
    const int perModifier = modifier->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m)
        for (int i = 0; i < perModifier; ++i)
            if (const auto code = codes[m * perModifier + i])
                modifiers[m].push_back(code);
    return Keymap(min, keyboard->keysyms_per_keycode, std::move(keysyms), std::move(modifiers));
}

xcb_keysym_t Keymap::keysym(xcb_keycode_t keycode, int column) const
{
    // A keycode below min_ would make the offset negative, and a column past the row's end would
    // read the next key's keysyms.
    if (keycode < min_ || column >= perKeycode_)
        return 0;
    // With min_ 8 and 7 keysyms per keycode, keycode 38 in column 0 is entry 30 * 7 = 210. Beyond
    // the list the answer is 0, the same as for a position without a keysym.
    const std::size_t index = std::size_t(keycode - min_) * perKeycode_ + column;
    return index < keysyms_.size() ? keysyms_[index] : 0;
}

bool Keymap::carries(xcb_keycode_t keycode, xcb_keysym_t sym) const
{
    // A match in any column counts, so a modifier keysym that appears only on a shifted level is
    // found too.
    for (int column = 0; column < perKeycode_; ++column)
        if (keysym(keycode, column) == sym)
            return true;
    return false;
}

std::optional<xcb_keycode_t> Keymap::find(xcb_keysym_t sym) const
{
    if (keysyms_.empty())
        return std::nullopt;
    const int count = int(keysyms_.size()) / perKeycode_;
    // The unshifted column first, so "1" is found on the 1 key and not on a keypad key.
    for (int column = 0; column < perKeycode_; ++column)
        for (int i = 0; i < count; ++i)
            if (keysym(xcb_keycode_t(min_ + i), column) == sym)
                return xcb_keycode_t(min_ + i);
    return std::nullopt;
}

std::uint16_t Keymap::maskOf(const std::array<std::vector<xcb_keycode_t>, 8>& modifiers,
                             std::initializer_list<xcb_keysym_t> syms) const
{
    // Modifiers are tried in mask order, so the lowest matching bit wins whatever the order of
    // `syms`. Index 3 is Mod1 and gives 1 << 3 = 8.
    for (int m = 0; m < 8; ++m)
        for (const auto code : modifiers[m])
            for (const auto sym : syms)
                if (carries(code, sym))
                    return std::uint16_t(1u << m);
    return 0;
}

std::optional<xcb_keycode_t> Keymap::keycode(std::uint32_t macKeyCode) const
{
    for (const auto& [mac, code] : resolved_)
        if (mac == macKeyCode)
            return code;
    return std::nullopt;
}

std::optional<std::uint32_t> Keymap::macKeyCode(xcb_keycode_t keycode) const
{
    // Should two rows have resolved to the same keycode, the one earlier in the table wins.
    for (const auto& [mac, code] : resolved_)
        if (code == keycode)
            return mac;
    return std::nullopt;
}

std::optional<std::uint16_t> Keymap::modifierMask(std::uint64_t appKitFlags) const
{
    // Shift and Control have fixed bits in X, while Alt and Super sit on whichever modifier the
    // server maps them to. Command+Shift gives 4 | 1 = 5.
    std::uint16_t mask = 0;
    if (appKitFlags & appkit::shiftFlag)
        mask |= XCB_MOD_MASK_SHIFT;
    if (appKitFlags & appkit::commandFlag)
        mask |= XCB_MOD_MASK_CONTROL;
    if (appKitFlags & appkit::optionFlag) {
        // Leaving the bit out instead would turn Ctrl+Alt+K into a mask for plain Ctrl+K.
        if (!alt_)
            return std::nullopt;
        mask |= alt_;
    }
    if (appKitFlags & appkit::controlFlag) {
        if (!super_)
            return std::nullopt;
        mask |= super_;
    }
    return mask;
}

QString Keymap::characters(xcb_keycode_t keycode) const
{
    const auto mac = macKeyCode(keycode);
    const KeyRow* row = mac ? rowForMac(*mac) : nullptr;
    if (!row)
        return {};
    // Control characters, Backspace and the function-key range come from the table, whatever
    // keysym the key carries.
    const bool special = row->character < 0x20 || row->character == 0x7F ||
                         row->character >= appkit::functionKeysStart;
    // On a French layout keycode 38 carries 'q', so key code 0 yields "q". Keypad keysyms are not
    // printable here, so those keys fall through to the table's character.
    if (!special)
        if (const auto c = printable(keysym(keycode, 0)))
            return fromScalar(*c).toLower();
    return fromScalar(row->character);
}

KeyStroke Keymap::keyStroke(const QKeyEvent& event) const
{
    const quint32 scan = event.nativeScanCode();
    // The range is checked before the cast to 8 bits, where a scan code of 294 would pass for
    // keycode 38. The last test asks whether the keycode has an entry in the keysym list.
    if (isEmpty() || scan < min_ || scan > 255 || std::size_t(scan - min_) * perKeycode_ >= keysyms_.size())
        return keyStrokeFromQt(event);
    const auto code = xcb_keycode_t(scan);
    KeyStroke stroke;
    stroke.modifierFlags = appKitModifierFlags(event.modifiers());
    stroke.isRepeat = event.isAutoRepeat();
    // Either sign is enough: the layout's keysym or the key Qt made of it.
    stroke.isModifierOnly = isModifierKeysym(keysym(code, 0)) || isModifierQtKey(event.key());
    // The key is identified by keycode, so Shift+1 still gives the 1 key and its unshifted
    // character. A keycode no row resolved to keeps unknownKeyCode, with no second try through the
    // Qt key.
    if (const auto mac = macKeyCode(code)) {
        stroke.keyCode = *mac;
        stroke.characters = characters(code);
    }
    return stroke;
}

} // namespace kelvaro
