/*
 * Holds system-wide key combinations through a registrar and turns the ids it reports back into
 * actions. The constructor only loads the stored overrides; start() installs the registrar and
 * registers them, then the defaults of the remaining actions. overrides_ is what the user asked
 * for, keys_ what is really registered, and refusals_ why a try failed, so the three can differ. A
 * press arrives in handlePress(), where the running capture's Escape comes first, then a recording
 * in progress, then the normal callback. The state setters emit their signal only on a real
 * change, after storing the new value.
 */
#include "capture/hotkeys.h"

#include "platform/hotkeyregistrar.h"
#include "platform/keymap.h"

#include <QKeyEvent>
#include <QSettings>

#include <algorithm>

namespace kelvaro {

namespace {

// The program writes its nine pairs in well under a kilobyte.
constexpr qsizetype overridesLimit = 64 * 1024;
// No key event carries a flag above the function-key flag (0x800000) of the stored form.
constexpr std::uint64_t keyEventFlags = 0xFFFFFF;

QString hex(std::uint64_t value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

// Why a stored binding can never be assigned; none when it could be.
std::optional<QString> unusable(const ShortcutBinding& binding)
{
    if (binding.modifierFlags & ~keyEventFlags)
        return QStringLiteral("unusable binding: modifier flags %1 hold bits no key has").arg(hex(binding.modifierFlags));
    try {
        binding.validate();
    } catch (const ShortcutError& error) {
        switch (error.kind()) {
        case ShortcutError::Kind::modifierRequired:
            return QStringLiteral("a binding without a modifier");
        case ShortcutError::Kind::reservedKey:
            return QStringLiteral("a combination reserved for editing");
        default:
            return QStringLiteral("unusable binding: the key equivalent is not one key");
        }
    }
    return std::nullopt;
}

} // namespace

// Loading fills overrides_ without a signal and does not touch the settings. An entry left out
// here therefore stays stored until the next successful assign(), which writes the whole map anew,
// or until resetToDefaults().
HotKeys::HotKeys(QSettings* defaults, std::unique_ptr<HotKeyRegistrar> registrar,
                 std::function<void(Shortcut)> onPress, QObject* parent)
    : QObject(parent), defaults_(defaults), registrar_(std::move(registrar)), onPress_(std::move(onPress))
{
    // Presses are handled from the event loop, never inside the registrar's event handling.
    connect(registrar_.get(), &HotKeyRegistrar::pressed, this, &HotKeys::handlePress, Qt::QueuedConnection);

    if (!defaults_ || !defaults_->contains(shortcutOverridesKey))
        return;
    // Whatever is wrong with the stored value is said once, here; the defaults stand in.
    const QByteArray data = defaults_->value(shortcutOverridesKey).toByteArray();
    QString problem;
    std::optional<ShortcutOverrides> stored;
    // The size is checked first so that an oversized value is never decoded.
    if (data.size() > overridesLimit)
        problem = QStringLiteral("%1 bytes, far more than the program writes").arg(data.size());
    else
        stored = decodeShortcutOverrides(data, &problem);
    if (!stored) {
        qWarning("hot keys: the stored %s are ignored (%s); the default combinations apply",
                 shortcutOverridesKey, qUtf8Printable(problem));
        return;
    }
    for (const auto& [shortcut, binding] : *stored) {
        // An entry that could never be assigned is left out on its own.
        if (const auto why = unusable(binding))
            qWarning("hot keys: the stored combination of %s is ignored (%s); its defaults apply",
                     qUtf8Printable(title(shortcut)), qUtf8Printable(*why));
        else
            overrides_[shortcut] = binding;
    }
}

// Defined here because the header only forward-declares HotKeyRegistrar, and the unique_ptr needs
// the complete type to delete it.
HotKeys::~HotKeys() = default;

bool HotKeys::isStarted() const
{
    return registrar_->isInstalled();
}

// Calling it again while installed does nothing. If the installation fails, no binding is tried.
void HotKeys::start()
{
    if (registrar_->isInstalled())
        return;
    if (registrar_->install())
        registerConfiguredBindings();
}

// The keys are given back while the registrar is still installed. overrides_ is kept, so a later
// start() registers the same combinations under new ids.
void HotKeys::stop()
{
    endRecording();
    unregisterCaptureEscape();
    unregisterBindings();
    registrar_->uninstall();
}

// Bound combinations stay registered during a recording; pressing one reaches the recording
// through handlePress() instead of record().
void HotKeys::setRecording(std::optional<Shortcut> shortcut)
{
    if (recording_ == shortcut)
        return;
    recording_ = shortcut;
    emit recordingChanged();
}

void HotKeys::setRecordingError(std::optional<QString> message)
{
    if (recordingError_ == message)
        return;
    recordingError_ = std::move(message);
    emit recordingErrorChanged();
}

void HotKeys::endRecording()
{
    setRecording(std::nullopt);
    setRecordingError(std::nullopt);
}

void HotKeys::setKeys(Keys keys)
{
    if (keys_ == keys)
        return;
    keys_ = std::move(keys);
    emit keysChanged();
}

void HotKeys::setOverrides(ShortcutOverrides overrides)
{
    if (overrides_ == overrides)
        return;
    overrides_ = std::move(overrides);
    emit overridesChanged();
}

std::optional<ShortcutBinding> HotKeys::binding(Shortcut shortcut) const
{
    if (const auto it = keys_.find(shortcut); it != keys_.end())
        return it->second.binding;
    return std::nullopt;
}

// Runs in two passes over a working copy of the keys, published once at the end. If one action's
// override is another's first default, the override gets it and the other action falls back to its
// next candidate, or stays unbound as a duplicate. Corrected characters change overrides_ in
// memory, not the settings.
void HotKeys::registerConfiguredBindings()
{
    // The key code is what is grabbed, so it rules: a stored character it does not type (an
    // edited file, another layout) is replaced by the one it types, for every label to match.
    ShortcutOverrides overrides = overrides_;
    // The loop advances by hand because erase() invalidates the iterator and returns the next one.
    for (auto it = overrides.begin(); it != overrides.end();) {
        ShortcutBinding& binding = it->second;
        const QString typed = registrar_->keyCharacters(binding.keyCode);
        // With no characters known for the key code there is nothing to correct, so the entry is
        // kept and registration decides.
        if (typed.isEmpty() || typed == binding.keyEquivalent) {
            ++it;
            continue;
        }
        qWarning("hot keys: the stored combination of %s has key code %u, which types \"%s\", not \"%s\"; "
                 "the key code rules",
                 qUtf8Printable(title(it->first)), binding.keyCode, qUtf8Printable(typed),
                 qUtf8Printable(binding.keyEquivalent));
        binding.keyEquivalent = typed;
        // The entry passed this check with its old character; the replaced one can make it a
        // combination that is not allowed.
        if (const auto why = unusable(binding)) {
            qWarning("hot keys: the stored combination of %s is ignored (%s); its defaults apply",
                     qUtf8Printable(title(it->first)), qUtf8Printable(*why));
            it = overrides.erase(it);
        } else {
            ++it;
        }
    }
    setOverrides(std::move(overrides));

    Keys keys = keys_;
    refusals_.clear();
    // Overrides claim their combinations before any default does.
    for (const Shortcut s : allShortcuts()) {
        const auto it = overrides_.find(s);
        // An action whose override fails stays unbound: the second pass skips each action that has
        // an override, so no default quietly takes its place.
        if (it == overrides_.end() || activateFirst(keys, {it->second}, s))
            continue;
        const ShortcutBinding& b = it->second;
        // at() finds an entry here, since activateFirst() records a refusal on both of its failing
        // paths and was given one candidate.
        const ShortcutError::Kind refusal = refusals_.at(s);
        if (refusal == ShortcutError::Kind::occupied)
            qWarning("hot keys: %s stays unbound: its combination %s is occupied (the X server refused the grab)",
                     qUtf8Printable(title(s)), qUtf8Printable(b.label()));
        else if (refusal == ShortcutError::Kind::duplicate)
            qWarning("hot keys: %s stays unbound: its combination %s is another action's",
                     qUtf8Printable(title(s)), qUtf8Printable(b.label()));
        else
            qWarning("hot keys: %s stays unbound: unusable binding (key code %u with modifier flags %s is no key "
                     "of this keyboard)",
                     qUtf8Printable(title(s)), b.keyCode, qUtf8Printable(hex(b.modifierFlags)));
    }
    for (const Shortcut s : allShortcuts())
        if (!overrides_.count(s))
            activateFirst(keys, bindings(s), s);
    setKeys(std::move(keys));
}

// Looks for conflicts in the caller's working map, not in keys_, so that combinations claimed
// earlier in the same round count. A later refusal overwrites an earlier one: occupied, then
// duplicate, leaves duplicate.
bool HotKeys::activateFirst(Keys& keys, const std::vector<ShortcutBinding>& candidates, Shortcut shortcut)
{
    for (const auto& candidate : candidates) {
        const bool taken = std::any_of(keys.begin(), keys.end(), [&](const auto& entry) {
            return entry.second.binding.sameCombination(candidate);
        });
        if (taken) {
            refusals_[shortcut] = ShortcutError::Kind::duplicate;
            continue;
        }
        try {
            // The right side is evaluated first, so a throwing registration adds no empty entry to
            // the map.
            keys[shortcut] = registerBinding(candidate);
            refusals_.erase(shortcut);
            return true;
        } catch (const ShortcutError& error) {
            // Taken elsewhere: the next candidate is tried.
            refusals_[shortcut] = error.kind();
        }
    }
    return false;
}

// keys_ is asked first because assign() can bind an action later without removing its old entry
// from refusals_.
std::optional<ShortcutError::Kind> HotKeys::refusal(Shortcut shortcut) const
{
    if (keys_.count(shortcut))
        return std::nullopt;
    if (const auto it = refusals_.find(shortcut); it != refusals_.end())
        return it->second;
    return std::nullopt;
}

// Each try takes a fresh id, even one that is refused. A press still queued for a released key
// therefore finds no entry instead of running whatever was registered next.
HotKeys::Registration HotKeys::registerBinding(const ShortcutBinding& binding)
{
    if (!registrar_->isInstalled())
        throw ShortcutError(ShortcutError::Kind::unavailable);
    const std::uint32_t id = nextID_++;
    switch (registrar_->registerKey(id, binding.keyCode, binding.modifierFlags)) {
    case HotKeyRegistrar::Status::registered:
        return {id, binding};
    case HotKeyRegistrar::Status::occupied:
        throw ShortcutError(ShortcutError::Kind::occupied);
    case HotKeyRegistrar::Status::unavailable:
        break;
    }
    throw ShortcutError(ShortcutError::Kind::unavailable);
}

void HotKeys::unregisterBindings()
{
    for (const auto& [shortcut, registration] : keys_)
        registrar_->unregisterKey(registration.id);
    setKeys({});
}

// The checks, the encoding and the registration, which can throw, come before the first change to
// the members. A new combination needs an installed registrar; otherwise registerBinding() throws
// unavailable.
void HotKeys::assign(const ShortcutBinding& binding, Shortcut shortcut)
{
    binding.validate();
    for (const Shortcut other : allShortcuts()) {
        if (other == shortcut)
            continue;
        if (const auto it = keys_.find(other);
            it != keys_.end() && it->second.binding.sameCombination(binding))
            throw ShortcutError::duplicate(other);
        // An override that could not be registered still holds its combination.
        if (const auto it = overrides_.find(other);
            it != overrides_.end() && it->second.sameCombination(binding))
            throw ShortcutError::duplicate(other);
    }

    ShortcutOverrides overrides = overrides_;
    // Choosing the first default removes the override instead of storing a copy of it. Any other
    // default is stored like a combination of the user's own. The list of defaults must not be
    // empty.
    if (binding == bindings(shortcut).front())
        overrides.erase(shortcut);
    else
        overrides[shortcut] = binding;
    const QByteArray data = encodeShortcutOverrides(overrides);

    Keys keys = keys_;
    const auto current = keys_.find(shortcut);
    // Registering this combination again would ask for one the program already holds, so only the
    // binding's details are replaced.
    if (current != keys_.end() && current->second.binding.sameCombination(binding)) {
        keys[shortcut].binding = binding; // same grab, same id
    } else {
        // The new key is taken before the old one is let go, so a refusal leaves the old one.
        keys[shortcut] = registerBinding(binding);
        // `current` points into the untouched keys_ and still gives the old id; the copy already
        // holds the new one.
        if (current != keys_.end())
            registrar_->unregisterKey(current->second.id);
    }
    // handlePress() can pass a binding that lives inside keys_, so `binding` must not be read
    // after this call replaces the map.
    setKeys(std::move(keys));
    setOverrides(std::move(overrides));
    // The QPointer is null when there are no settings or they have been destroyed; the change then
    // lasts only in memory.
    if (defaults_)
        defaults_->setValue(shortcutOverridesKey, data);
}

bool HotKeys::record(const QKeyEvent& event)
{
    return record(registrar_->keyStroke(event));
}

// While recording, every stroke is consumed, even one that is refused, so it does nothing else in
// the window. Repeats and lone modifiers are passed over: holding Ctrl waits for the key that
// completes the combination.
bool HotKeys::record(const KeyStroke& stroke)
{
    if (!recording_)
        return false;
    if (stroke.isRepeat || stroke.isModifierOnly)
        return true;
    const std::uint64_t modifiers = stroke.modifierFlags & ShortcutBinding::modifierMask;
    // Only a bare Escape leaves the recording; with a modifier it is treated as a candidate like
    // other keys.
    if (stroke.keyCode == appkit::escapeKeyCode && modifiers == 0) {
        endRecording();
        return true;
    }
    // Letters are stored in lower case, so a stroke that gives "K" is kept as "k" and the
    // modifiers stay in their own field.
    const ShortcutBinding binding{stroke.keyCode, stroke.characters.toLower(), modifiers};
    try {
        binding.validate();
    } catch (const ShortcutError& error) {
        setRecordingError(error.errorDescription());
        return true;
    }
    finishRecording(binding);
    return true;
}

// Both record() and handlePress() end here. A refusal sets the error and keeps recording_, so the
// user can try another combination at once; success clears both.
void HotKeys::finishRecording(const ShortcutBinding& binding)
{
    if (!recording_)
        return;
    try {
        assign(binding, *recording_);
    } catch (const ShortcutError& error) {
        setRecordingError(error.errorDescription());
        return;
    }
    endRecording();
}

// The old keys go first, or the defaults would find their own combinations taken, and the
// overrides are emptied before registration reads them. With the registrar not installed, each
// default is refused as unavailable and keys_ stays empty.
void HotKeys::resetToDefaults()
{
    endRecording();
    unregisterBindings();
    setOverrides({});
    if (defaults_)
        defaults_->remove(shortcutOverridesKey);
    registerConfiguredBindings();
}

// This key is kept apart from keys_, so binding() and the duplicate checks do not see it. It needs
// an installed registrar.
void HotKeys::registerCaptureEscape(std::function<void()> action)
{
    if (captureEscape_ || !registrar_->isInstalled())
        return;
    const std::uint32_t id = nextID_++;
    if (registrar_->registerKey(id, appkit::escapeKeyCode, 0) == HotKeyRegistrar::Status::registered)
        captureEscape_ = CaptureEscape{id, std::move(action)};
}

void HotKeys::unregisterCaptureEscape()
{
    if (!captureEscape_)
        return;
    const std::uint32_t id = captureEscape_->id;
    // The member is emptied before the key is let go, so a press already queued no longer matches
    // it.
    captureEscape_.reset();
    registrar_->unregisterKey(id);
}

void HotKeys::handlePress(std::uint32_t id)
{
    if (captureEscape_ && captureEscape_->id == id) {
        qCDebug(lcHotKeys) << "hot key" << id << "is the running capture's Escape";
        // The action may close the capture and with it this registration.
        const auto action = captureEscape_->action;
        if (action)
            action();
        return;
    }
    const auto it =
        std::find_if(keys_.begin(), keys_.end(), [id](const auto& entry) { return entry.second.id == id; });
    if (it == keys_.end()) {
        qCDebug(lcHotKeys) << "hot key" << id << "was let go while its press waited";
        return;
    }
    qCDebug(lcHotKeys).noquote() << "hot key" << id << (recording_ ? "offered to the recording:" : "runs")
                                 << title(it->first);
    if (!recording_) {
        if (onPress_)
            onPress_(it->first);
        return;
    }
    // The action's own combination can be confirmed this way, keeping its grab. Another action's
    // is refused as a duplicate and the recording goes on.
    finishRecording(it->second.binding);
}

} // namespace kelvaro
