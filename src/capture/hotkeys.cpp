#include "capture/hotkeys.h"

#include "platform/hotkeyregistrar.h"
#include "platform/keymap.h"

#include <QKeyEvent>
#include <QSettings>

#include <algorithm>

namespace kelvaro {

HotKeys::HotKeys(QSettings* defaults, std::unique_ptr<HotKeyRegistrar> registrar,
                 std::function<void(Shortcut)> onPress, QObject* parent)
    : QObject(parent), defaults_(defaults), registrar_(std::move(registrar)), onPress_(std::move(onPress))
{
    // Presses are handled from the event loop, never inside the registrar's event handling.
    connect(registrar_.get(), &HotKeyRegistrar::pressed, this, &HotKeys::handlePress, Qt::QueuedConnection);

    std::optional<ShortcutOverrides> stored;
    if (defaults_)
        stored = decodeShortcutOverrides(defaults_->value(shortcutOverridesKey).toByteArray());
    if (stored) {
        for (const auto& [shortcut, binding] : *stored) {
            try {
                binding.validate();
                overrides_[shortcut] = binding;
            } catch (const ShortcutError&) {
                // An entry that could never be assigned is left out on its own.
            }
        }
    }
}

HotKeys::~HotKeys() = default;

bool HotKeys::isStarted() const
{
    return registrar_->isInstalled();
}

void HotKeys::start()
{
    if (registrar_->isInstalled())
        return;
    if (registrar_->install())
        registerConfiguredBindings();
}

void HotKeys::stop()
{
    endRecording();
    unregisterCaptureEscape();
    unregisterBindings();
    registrar_->uninstall();
}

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

void HotKeys::registerConfiguredBindings()
{
    Keys keys = keys_;
    // Overrides claim their combinations before any default does.
    for (const Shortcut s : allShortcuts())
        if (const auto it = overrides_.find(s); it != overrides_.end())
            activateFirst(keys, {it->second}, s);
    for (const Shortcut s : allShortcuts())
        if (!overrides_.count(s))
            activateFirst(keys, bindings(s), s);
    setKeys(std::move(keys));
}

bool HotKeys::activateFirst(Keys& keys, const std::vector<ShortcutBinding>& candidates, Shortcut shortcut)
{
    for (const auto& candidate : candidates) {
        const bool taken = std::any_of(keys.begin(), keys.end(), [&](const auto& entry) {
            return entry.second.binding.sameCombination(candidate);
        });
        if (taken)
            continue;
        try {
            keys[shortcut] = registerBinding(candidate);
            return true;
        } catch (const ShortcutError&) {
            // Taken elsewhere: the next candidate is tried, silently.
        }
    }
    return false;
}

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
    if (binding == bindings(shortcut).front())
        overrides.erase(shortcut);
    else
        overrides[shortcut] = binding;
    const QByteArray data = encodeShortcutOverrides(overrides);

    Keys keys = keys_;
    const auto current = keys_.find(shortcut);
    if (current != keys_.end() && current->second.binding.sameCombination(binding)) {
        keys[shortcut].binding = binding; // same grab, same id
    } else {
        // The new key is taken before the old one is let go, so a refusal leaves the old one.
        keys[shortcut] = registerBinding(binding);
        if (current != keys_.end())
            registrar_->unregisterKey(current->second.id);
    }
    setKeys(std::move(keys));
    setOverrides(std::move(overrides));
    if (defaults_)
        defaults_->setValue(shortcutOverridesKey, data);
}

bool HotKeys::record(const QKeyEvent& event)
{
    return record(registrar_->keyStroke(event));
}

bool HotKeys::record(const KeyStroke& stroke)
{
    if (!recording_)
        return false;
    if (stroke.isRepeat || stroke.isModifierOnly)
        return true;
    const std::uint64_t modifiers = stroke.modifierFlags & ShortcutBinding::modifierMask;
    if (stroke.keyCode == appkit::escapeKeyCode && modifiers == 0) {
        endRecording();
        return true;
    }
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

void HotKeys::resetToDefaults()
{
    endRecording();
    unregisterBindings();
    setOverrides({});
    if (defaults_)
        defaults_->remove(shortcutOverridesKey);
    registerConfiguredBindings();
}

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
    finishRecording(it->second.binding);
}

} // namespace kelvaro
