/*
 * Describes the capture actions and their key combinations: titles, capture modes, default
 * bindings, labels, checks, and the JSON form of the user's own choices. A binding joins a key
 * code, the text the key types and modifier flags. The text is read through scalars() and
 * specialLabel() both to label a key and to judge it, while one modifier table serves labels and
 * Carbon masks alike. Checking a binding throws ShortcutError; decoding stored ones returns
 * nothing and gives a reason instead, and does not run that check.
 */
#include "capture/shortcut.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kelvaro {

namespace {

ShortcutBinding make(std::uint32_t keyCode, const char* equivalent, std::uint64_t flags)
{
    return {keyCode, QString::fromLatin1(equivalent), flags};
}

constexpr std::uint64_t shiftCommand = ShortcutBinding::shift | ShortcutBinding::command;
constexpr std::uint64_t controlShift = ShortcutBinding::control | ShortcutBinding::shift;
constexpr std::uint64_t optionCommand = ShortcutBinding::option | ShortcutBinding::command;

// The Unicode scalars of `text`; none when it holds a lone surrogate.
std::optional<std::vector<char32_t>> scalars(const QString& text)
{
    // An empty text gives an empty list, not nullopt, so callers have to test for both.
    std::vector<char32_t> result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Two UTF-16 units make one scalar here, D83D DE00 becoming U+1F600, and the extra
            // step keeps the low half from being read again as a lone surrogate.
            result.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else if (c.isSurrogate()) {
            return std::nullopt;
        } else {
            result.push_back(c.unicode());
        }
    }
    return result;
}

// F1 ... F20.
bool isFunctionKey(char32_t scalar)
{
    return scalar >= appkit::f1 && scalar <= appkit::f20;
}

// Names keys whose text is a control character, a blank or one of the appkit function-key values.
// validate() also relies on this list: such a key is accepted only if it has a name here, so a new
// case makes another key usable.
std::optional<QString> specialLabel(char32_t scalar)
{
    if (isFunctionKey(scalar))
        return QStringLiteral("F%1").arg(scalar - appkit::f1 + 1);
    switch (scalar) {
    case 0x0003:
        return QStringLiteral("⌤");
    case 0x0008:
    case 0x007F:
        return QStringLiteral("⌫");
    case 0x0009:
        return QStringLiteral("⇥");
    case 0x000D:
        return QStringLiteral("↩");
    case 0x001B:
        return QStringLiteral("Esc");
    case 0x0020:
        return QStringLiteral("空格");
    case appkit::upArrow:
        return QStringLiteral("↑");
    case appkit::downArrow:
        return QStringLiteral("↓");
    case appkit::leftArrow:
        return QStringLiteral("←");
    case appkit::rightArrow:
        return QStringLiteral("→");
    case appkit::forwardDelete:
        return QStringLiteral("⌦");
    case appkit::home:
        return QStringLiteral("Home");
    case appkit::end:
        return QStringLiteral("End");
    case appkit::pageUp:
        return QStringLiteral("Page Up");
    case appkit::pageDown:
        return QStringLiteral("Page Down");
    default:
        return std::nullopt;
    }
}

// A JSON number that is a whole value in [0, max]; stored data may write 1 as 1.0.
template <typename T> std::optional<T> unsignedNumber(const nlohmann::json& value)
{
    // This test must come first, because is_number_integer() is true for unsigned values as well.
    // A whole number too large for 64 bits is parsed as a float and meets the limit further down.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= std::numeric_limits<T>::max())
            return T(v);
        return std::nullopt;
    }
    if (value.is_number_integer())
        return std::nullopt; // negative
    if (value.is_number_float()) {
        // So 1.0 passes as 1, while 1.5 fails the trunc test and 4294967296.0 is too large for a
        // 32-bit result.
        const double d = value.get<double>();
        // 2^64 and 2^32 are exact doubles, so the bound is exclusive and exact.
        const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
        // The range is tested before the cast, since converting a double that does not fit the
        // target type is undefined behaviour.
        if (std::isfinite(d) && d >= 0 && d < limit && std::trunc(d) == d)
            return T(d);
    }
    return std::nullopt;
}

} // namespace

std::uint32_t rawValue(Shortcut shortcut)
{
    // encodeShortcutOverrides() stores this number, so renumbering the enum would attach saved
    // bindings to other actions.
    return static_cast<std::uint32_t>(shortcut);
}

std::optional<Shortcut> shortcutFromRawValue(std::uint32_t raw)
{
    // Guards the cast against stored numbers that name no action, such as 0 or 10; the upper bound
    // has to grow with the enum.
    if (raw >= 1 && raw <= 9)
        return static_cast<Shortcut>(raw);
    return std::nullopt;
}

const std::array<Shortcut, 9>& allShortcuts()
{
    static const std::array<Shortcut, 9> all = {
        Shortcut::region, Shortcut::window,      Shortcut::display, Shortcut::history, Shortcut::longshot,
        Shortcut::gif,    Shortcut::colorPicker, Shortcut::video,   Shortcut::ocr,
    };
    return all;
}

const std::array<Shortcut, 9>& shortcutMenuOrder()
{
    // The same nine actions as allShortcuts() in the order of the menu; an action added to one
    // list belongs in the other too.
    static const std::array<Shortcut, 9> order = {
        Shortcut::region, Shortcut::window, Shortcut::display,     Shortcut::ocr,     Shortcut::longshot,
        Shortcut::gif,    Shortcut::video,  Shortcut::colorPicker, Shortcut::history,
    };
    return order;
}

QString title(Shortcut shortcut)
{
    // There is no default case, so a compiler that checks switches over enums can point out an
    // action without a title.
    switch (shortcut) {
    case Shortcut::region:
        return QStringLiteral("区域截图");
    case Shortcut::window:
        return QStringLiteral("窗口截图");
    case Shortcut::display:
        return QStringLiteral("屏幕截图");
    case Shortcut::history:
        return QStringLiteral("截图历史");
    case Shortcut::longshot:
        return QStringLiteral("滚动长截图");
    case Shortcut::gif:
        return QStringLiteral("GIF 录制");
    case Shortcut::colorPicker:
        return QStringLiteral("拾色");
    case Shortcut::video:
        return QStringLiteral("视频录屏");
    case Shortcut::ocr:
        return QStringLiteral("识别文字");
    }
    return {};
}

std::optional<CaptureMode> captureMode(Shortcut shortcut)
{
    switch (shortcut) {
    case Shortcut::region: return CaptureMode::region;
    case Shortcut::window: return CaptureMode::window;
    case Shortcut::display: return CaptureMode::display;
    case Shortcut::longshot: return CaptureMode::longshot;
    case Shortcut::gif: return CaptureMode::gif;
    case Shortcut::video: return CaptureMode::video;
    // These actions have no capture mode, so callers must be ready for an empty answer.
    case Shortcut::history:
    case Shortcut::colorPicker:
    case Shortcut::ocr: return std::nullopt;
    }
    return std::nullopt;
}

const std::vector<ShortcutBinding>& bindings(Shortcut shortcut)
{
    // A key may serve two actions as long as the modifiers differ: "2" is region with control and
    // shift, and gif with option and command. No combination appears twice in the table, and an
    // added one should keep it so.
    static const std::map<Shortcut, std::vector<ShortcutBinding>> defaults = {
        {Shortcut::region, {make(0, "a", shiftCommand), make(19, "2", controlShift)}},
        {Shortcut::window, {make(20, "3", controlShift)}},
        {Shortcut::display, {make(28, "8", optionCommand), make(21, "4", controlShift)}},
        {Shortcut::history, {make(37, "l", optionCommand), make(23, "5", controlShift)}},
        {Shortcut::longshot, {make(18, "1", optionCommand), make(22, "6", controlShift)}},
        {Shortcut::gif, {make(19, "2", optionCommand), make(26, "7", controlShift)}},
        {Shortcut::colorPicker, {make(28, "8", controlShift)}},
        {Shortcut::video, {make(21, "4", optionCommand), make(25, "9", controlShift)}},
        {Shortcut::ocr, {make(23, "5", optionCommand), make(31, "o", controlShift)}},
    };
    // at() throws std::out_of_range for an action without an entry, so each action needs one, even
    // if its list is empty.
    return defaults.at(shortcut);
}

const std::array<ShortcutBinding::ModifierSymbol, 4>& ShortcutBinding::modifierSymbols()
{
    // The order of the rows is the order in which label() writes the symbols. Each row pairs a
    // binding flag with the bit carbonModifiers() reports for it.
    static const std::array<ModifierSymbol, 4> table = {{
        {control, 0x1000, "⌃"},
        {option, 0x800, "⌥"},
        {shift, 0x200, "⇧"},
        {command, 0x100, "⌘"},
    }};
    return table;
}

std::optional<QString> ShortcutBinding::specialKeyLabel() const
{
    // Malformed and empty texts have no label; in a longer text only the first scalar counts.
    const auto s = scalars(keyEquivalent);
    if (!s || s->empty())
        return std::nullopt;
    return specialLabel(s->front());
}

QString ShortcutBinding::label() const
{
    // Control and shift with "2" become "⌃⇧2"; shift and command with "a" become "⇧⌘A".
    QString text;
    for (const auto& m : modifierSymbols())
        if (modifierFlags & m.flag)
            text += QString::fromUtf8(m.symbol);
    // Comes before the keypad test, so a keypad key with a name of its own shows that name without
    // the keypad prefix.
    if (const auto special = specialKeyLabel())
        return text + *special;
    // The keypad's keys type what their twins in the main rows do: named apart, "⌥⌘小键盘 1"
    // and "⌥⌘1" are two hot keys a user can tell from each other.
    if (isKeypadKey(keyCode))
        return text + QStringLiteral("小键盘 ") + keyEquivalent.toUpper();
    return text + keyEquivalent.toUpper();
}

std::uint32_t ShortcutBinding::carbonModifiers() const
{
    // Control and shift give 0x1000 | 0x200 = 0x1200; flags that are not in the table are dropped.
    std::uint32_t result = 0;
    for (const auto& m : modifierSymbols())
        if (modifierFlags & m.flag)
            result |= m.carbonModifier;
    return result;
}

// Throws for the first rule broken, in this order: an unusable key, a missing modifier, a reserved
// combination. Whether another action or application already has the combination is not examined
// here.
void ShortcutBinding::validate() const
{
    const auto s = scalars(keyEquivalent);
    // The key must type exactly one scalar, so a letter followed by a separate combining mark is
    // refused.
    if (!s || s->size() != 1)
        throw ShortcutError(ShortcutError::Kind::unsupportedKey);
    const char32_t scalar = s->front();
    // Control characters, and scalars from functionKeysStart upwards, pass only when
    // specialLabel() can name them; otherwise the user would see a blank or meaningless label.
    if (!specialLabel(scalar) && (scalar < 0x20 || scalar >= appkit::functionKeysStart))
        throw ShortcutError(ShortcutError::Kind::unsupportedKey);
    const bool functionKey = isFunctionKey(scalar);
    // Shift alone does not count as a modifier, because shift with a letter is ordinary typing. F1
    // to F20 type no text and may stand alone.
    if (!(modifierFlags & (control | option | command)) && !functionKey)
        throw ShortcutError(ShortcutError::Kind::modifierRequired);
    // Bits outside modifierMask are dropped, as the comparisons below need exact equality.
    const std::uint64_t mods = modifierFlags & modifierMask;
    static const QStringList commandReserved = {"a", "c", "h", "m", "q", "s", "v", "w", "x", "z", ",", "\t"};
    // Only the exact combination is reserved: command with "c" is refused, but option and command
    // with "c" is allowed, and so is region's default of shift and command with "a". With shift
    // added, "z" is the one key still refused.
    if ((mods == command && commandReserved.contains(keyEquivalent)) ||
        (mods == (shift | command) && keyEquivalent == QLatin1String("z")))
        throw ShortcutError(ShortcutError::Kind::reservedKey);
}

ShortcutError::ShortcutError(Kind kind) : kind_(kind)
{
    what_ = errorDescription().toUtf8();
}

ShortcutError ShortcutError::duplicate(Shortcut other)
{
    ShortcutError error(Kind::duplicate);
    error.other_ = other;
    // The constructor built the message before other_ was known, leaving the action's name blank,
    // so it has to be built again.
    error.what_ = error.errorDescription().toUtf8();
    return error;
}

QString ShortcutError::errorDescription() const
{
    switch (kind_) {
    case Kind::duplicate:
        return QStringLiteral("这个组合键已用于「") + (other_ ? title(*other_) : QString()) +
               QStringLiteral("」。");
    case Kind::unsupportedKey:
        return QStringLiteral("这个按键无法用作快捷键。");
    case Kind::modifierRequired:
        return QStringLiteral("请加上 ⌘、⌥ 或 ⌃，也可以使用功能键。");
    case Kind::reservedKey:
        return QStringLiteral("这个组合键用于常用系统或编辑操作，请换一组。");
    case Kind::occupied:
        return QStringLiteral("这个组合键已被系统或其他应用占用。");
    case Kind::unavailable:
        return QStringLiteral("系统无法启用这个组合键，请换一组。");
    }
    return {};
}

QByteArray encodeShortcutOverrides(const ShortcutOverrides& overrides)
{
    // One flat array in which each action's number is followed by its binding object, the layout
    // decodeShortcutOverrides() walks in steps of two. No overrides give an empty array. The
    // ordered type keeps the fields in the order they are set.
    auto array = nlohmann::ordered_json::array();
    for (const auto& [shortcut, binding] : overrides) {
        array.push_back(rawValue(shortcut));
        nlohmann::ordered_json object;
        object["keyCode"] = binding.keyCode;
        object["keyEquivalent"] = binding.keyEquivalent.toStdString();
        object["modifierFlags"] = binding.modifierFlags;
        array.push_back(std::move(object));
    }
    // Key equivalents come from QString and are valid UTF-8, so replacing never happens in
    // practice; it keeps the encoder from throwing on a malformed string all the same.
    return QByteArray::fromStdString(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// All or nothing: one bad element rejects the whole data, so a caller never gets half of the
// user's bindings. `problem` may be null and is left untouched on success.
std::optional<ShortcutOverrides> decodeShortcutOverrides(const QByteArray& data, QString* problem)
{
    const auto fail = [problem](const QString& what) -> std::optional<ShortcutOverrides> {
        if (problem)
            *problem = what;
        return std::nullopt;
    };
    // The last argument turns exceptions off; malformed or empty data comes back as a discarded
    // value.
    const auto root = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (root.is_discarded())
        return fail(QStringLiteral("not JSON"));
    if (!root.is_array())
        return fail(QStringLiteral("not an array of pairs"));
    // Checked before the loop because root[i + 1] must exist for each even i.
    if (root.size() % 2 != 0)
        return fail(QStringLiteral("an odd number of elements"));
    ShortcutOverrides result;
    for (std::size_t i = 0; i < root.size(); i += 2) {
        const auto raw = unsignedNumber<std::uint32_t>(root[i]);
        const auto shortcut = raw ? shortcutFromRawValue(*raw) : std::nullopt;
        const auto& object = root[i + 1];
        // The index is that of the action's number in the flat array, so the second pair is
        // reported as element 2.
        const QString at = QStringLiteral("element %1: ").arg(i);
        // The offending value is cut to 40 UTF-16 units, so that a large nested one cannot flood
        // the message.
        if (!shortcut)
            return fail(at + QStringLiteral("%1 is no action").arg(QString::fromStdString(root[i].dump()).left(40)));
        // (value_or: GCC cannot tell that the optional is set from here on.)
        const Shortcut action = shortcut.value_or(Shortcut::region);
        if (!object.is_object())
            return fail(at + QStringLiteral("the binding is no object"));
        const auto keyCode = object.find("keyCode");
        const auto equivalent = object.find("keyEquivalent");
        const auto flags = object.find("modifierFlags");
        // All three fields are required, and the iterators may be dereferenced only after this
        // test; further fields are ignored.
        if (keyCode == object.end() || equivalent == object.end() || flags == object.end())
            return fail(at + QStringLiteral("the binding lacks keyCode, keyEquivalent or modifierFlags"));
        if (!equivalent->is_string())
            return fail(at + QStringLiteral("keyEquivalent is no string"));
        const auto code = unsignedNumber<std::uint32_t>(*keyCode);
        const auto modifiers = unsignedNumber<std::uint64_t>(*flags);
        if (!code || !modifiers)
            return fail(at + QStringLiteral("keyCode or modifierFlags is no unsigned whole number in range"));
        // If an action occurs twice, the later pair replaces the earlier one.
        result[action] = {*code, QString::fromStdString(equivalent->get<std::string>()), *modifiers};
    }
    return result;
}

} // namespace kelvaro
