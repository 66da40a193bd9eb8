#pragma once

#include "documents/capturerecord.h"
#include "platform/keymap.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace kelvaro {

// The actions offered on global hot keys. The raw values are stored in the overrides.
enum class Shortcut : std::uint32_t {
    region = 1,
    window = 2,
    display = 3,
    history = 4,
    longshot = 5,
    gif = 6,
    colorPicker = 7,
    video = 8,
    ocr = 9,
};

struct ShortcutBinding;

std::uint32_t rawValue(Shortcut shortcut);
std::optional<Shortcut> shortcutFromRawValue(std::uint32_t raw);

// Declaration order, as the settings rows list the actions.
const std::array<Shortcut, 9>& allShortcuts();
// The order of the status menu.
const std::array<Shortcut, 9>& shortcutMenuOrder();

QString title(Shortcut shortcut);
// The capture mode the action starts, or none for the history window, the colour picker
// and text recognition.
std::optional<CaptureMode> captureMode(Shortcut shortcut);
// The default combinations, in the order they are tried.
const std::vector<ShortcutBinding>& bindings(Shortcut shortcut);

// One key combination. Key codes are macOS virtual key codes (ANSI layout numbering) and the
// modifiers are AppKit's device-independent flags: the stored form stays the same on every
// platform, and only the X11 layer translates it to physical keys.
struct ShortcutBinding {
    static constexpr std::uint64_t shift = appkit::shiftFlag;
    static constexpr std::uint64_t control = appkit::controlFlag;
    static constexpr std::uint64_t option = appkit::optionFlag;
    static constexpr std::uint64_t command = appkit::commandFlag;
    static constexpr std::uint64_t modifierMask = appkit::modifierFlagsMask;

    struct ModifierSymbol {
        std::uint64_t flag;
        std::uint32_t carbonModifier;
        const char* symbol;
    };
    // In label order: ⌃ ⌥ ⇧ ⌘.
    static const std::array<ModifierSymbol, 4>& modifierSymbols();

    std::uint32_t keyCode = 0;
    QString keyEquivalent;
    std::uint64_t modifierFlags = 0;

    // "⇧⌘A", "⌘F5", "⌥空格".
    QString label() const;
    std::optional<QString> specialKeyLabel() const;
    std::uint32_t carbonModifiers() const;
    // Throws ShortcutError (unsupportedKey, modifierRequired or reservedKey).
    void validate() const;

    // Same physical key and the same modifiers; the key equivalent does not count.
    bool sameCombination(const ShortcutBinding& other) const
    {
        return keyCode == other.keyCode &&
               (modifierFlags & modifierMask) == (other.modifierFlags & modifierMask);
    }

    bool operator==(const ShortcutBinding&) const = default;
};

class ShortcutError : public std::exception {
public:
    enum class Kind { duplicate, unsupportedKey, modifierRequired, reservedKey, occupied, unavailable };

    explicit ShortcutError(Kind kind);
    static ShortcutError duplicate(Shortcut other);

    Kind kind() const { return kind_; }
    // The action already holding the combination (duplicate only).
    std::optional<Shortcut> other() const { return other_; }
    // The message shown to the user unchanged.
    QString errorDescription() const;
    const char* what() const noexcept override { return what_.constData(); }

    bool operator==(const ShortcutError& o) const { return kind_ == o.kind_ && other_ == o.other_; }

private:
    Kind kind_;
    std::optional<Shortcut> other_;
    QByteArray what_;
};

using ShortcutOverrides = std::map<Shortcut, ShortcutBinding>;

// The settings key holding the overrides as UTF-8 JSON.
inline constexpr const char* shortcutOverridesKey = "ShortcutOverrides";

// Compact JSON: one array alternating a raw value and its binding object.
QByteArray encodeShortcutOverrides(const ShortcutOverrides& overrides);
// None when the data cannot be decoded as a whole (then `problem`, when given, says why); a
// raw value given twice keeps the last.
std::optional<ShortcutOverrides> decodeShortcutOverrides(const QByteArray& data, QString* problem = nullptr);

} // namespace kelvaro
