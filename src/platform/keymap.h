#pragma once

#include <xcb/xcb.h>

#include <QString>
#include <QtCore/qnamespace.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QKeyEvent;

namespace kelvaro {

// The stored form of keys and modifiers, as AppKit and Carbon number them.
namespace appkit {

// Device-independent modifier flags.
inline constexpr std::uint64_t shiftFlag = 0x20000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t modifierFlagsMask = shiftFlag | controlFlag | optionFlag | commandFlag;

// Function-key characters: what special keys type. The range reserved for them starts at
// the up arrow.
inline constexpr char32_t upArrow = 0xF700, downArrow = 0xF701, leftArrow = 0xF702, rightArrow = 0xF703;
inline constexpr char32_t f1 = 0xF704, f20 = 0xF717;
inline constexpr char32_t forwardDelete = 0xF728, home = 0xF729, end = 0xF72B, pageUp = 0xF72C,
                          pageDown = 0xF72D;
inline constexpr char32_t functionKeysStart = upArrow;

// Virtual key code of Escape.
inline constexpr std::uint32_t escapeKeyCode = 53;

} // namespace appkit

// A key press in the stored form of bindings: macOS virtual key code, the characters the
// key types with no modifier (AppKit's function-key characters for special keys) and
// AppKit modifier flags.
struct KeyStroke {
    // Key code of a key the table does not know; its characters are empty.
    static constexpr std::uint32_t unknownKeyCode = 0xFFFF;

    std::uint32_t keyCode = unknownKeyCode;
    QString characters;
    std::uint64_t modifierFlags = 0;
    bool isRepeat = false;
    // Shift, Ctrl, Alt, Super and the lock keys pressed alone.
    bool isModifierOnly = false;

    bool operator==(const KeyStroke&) const = default;
};

// One physical key the hot keys can use.
struct KeyRow {
    std::uint32_t macKeyCode;
    std::uint8_t evdevCode; // X keycode = evdev code + 8
    xcb_keysym_t keysym;    // what the key carries on the usual (US) layout
    char32_t character;     // AppKit's key equivalent on that layout
    int qtKey;              // Qt::Key, for events without a native scan code
};

// Letters, digits, punctuation, Return, Tab, Space, Backspace, Escape, the keypad's digits,
// operators and Enter, F1-F20, Home/End/Page Up/Page Down/forward delete and the arrows.
const std::vector<KeyRow>& keyTable();

// Whether the key is one of the keypad's digits or operators, which type what keys of the main
// rows do. The keypad's Enter is not: it has a name of its own.
bool isKeypadKey(std::uint32_t macKeyCode);

// Command = Ctrl, Control = Super, Option = Alt, Shift = Shift.
std::uint64_t appKitModifierFlags(Qt::KeyboardModifiers modifiers);

// The stroke of a Qt key event from the key table alone (Qt key and modifiers); used where
// the X keymap is not at hand.
KeyStroke keyStrokeFromQt(const QKeyEvent& event);

// The X server's keyboard and modifier mapping, and the macOS key table resolved against it.
class Keymap {
public:
    Keymap() = default;
    // `keysyms` holds `keysymsPerKeycode` entries for every keycode from `minKeycode`;
    // `modifiers` holds the keycodes of Shift, Lock, Control, Mod1 ... Mod5.
    Keymap(xcb_keycode_t minKeycode, int keysymsPerKeycode, std::vector<xcb_keysym_t> keysyms,
           const std::array<std::vector<xcb_keycode_t>, 8>& modifiers);
    // Reads the mapping of `c`; an empty keymap when the server does not answer.
    static Keymap fromServer(xcb_connection_t* c);

    bool isEmpty() const { return keysyms_.empty(); }
    // Whether the keycodes are the evdev ones (code + 8); otherwise keys are found by keysym.
    bool usesEvdevKeycodes() const { return evdev_; }

    std::optional<xcb_keycode_t> keycode(std::uint32_t macKeyCode) const;
    std::optional<std::uint32_t> macKeyCode(xcb_keycode_t keycode) const;
    // The X modifier mask for AppKit flags; none when a needed modifier is not mapped.
    std::optional<std::uint16_t> modifierMask(std::uint64_t appKitFlags) const;
    // 0 when no key carries Num_Lock.
    std::uint16_t numLockMask() const { return numLock_; }
    // What AppKit would give as the key's characters with no modifier applied.
    QString characters(xcb_keycode_t keycode) const;

    // The stroke of a Qt key event, through its native scan code when it is an X keycode
    // this keymap knows, else from the Qt key.
    KeyStroke keyStroke(const QKeyEvent& event) const;

private:
    xcb_keysym_t keysym(xcb_keycode_t keycode, int column) const;
    bool carries(xcb_keycode_t keycode, xcb_keysym_t sym) const;
    std::optional<xcb_keycode_t> find(xcb_keysym_t sym) const;
    // The mask bit of the first modifier (Shift, Lock, Control, Mod1 ... Mod5) one of whose
    // keys carries one of `syms`; 0 when none does.
    std::uint16_t maskOf(const std::array<std::vector<xcb_keycode_t>, 8>& modifiers,
                         std::initializer_list<xcb_keysym_t> syms) const;

    xcb_keycode_t min_ = 0;
    int perKeycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    bool evdev_ = false;
    std::vector<std::pair<std::uint32_t, xcb_keycode_t>> resolved_; // mac key code -> keycode
    std::uint16_t super_ = 0, alt_ = 0, numLock_ = 0;
};

} // namespace kelvaro
