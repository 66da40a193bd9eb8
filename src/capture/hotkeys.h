#pragma once

#include "capture/shortcut.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QKeyEvent;
class QSettings;

namespace kelvaro {

class HotKeyRegistrar;
struct KeyStroke;

// The program's system-wide key combinations: one per bound action, the user's overrides
// kept in the settings, the recording of a new combination for the settings window, and
// the temporary Escape key of a running capture. Lives on the GUI thread.
class HotKeys : public QObject {
    Q_OBJECT

public:
    struct Registration {
        std::uint32_t id = 0;
        ShortcutBinding binding;
        bool operator==(const Registration&) const = default;
    };
    using Keys = std::map<Shortcut, Registration>;

    // Reads the overrides from `defaults`; registers nothing. `onPress` runs on the GUI
    // thread when a bound key is pressed and nothing is being recorded.
    HotKeys(QSettings* defaults, std::unique_ptr<HotKeyRegistrar> registrar,
            std::function<void(Shortcut)> onPress, QObject* parent = nullptr);
    ~HotKeys() override;

    void start();
    void stop();
    bool isStarted() const;

    const Keys& keys() const { return keys_; }
    const ShortcutOverrides& overrides() const { return overrides_; }
    std::optional<Shortcut> recording() const { return recording_; }
    void setRecording(std::optional<Shortcut> shortcut);
    std::optional<QString> recordingError() const { return recordingError_; }
    void setRecordingError(std::optional<QString> message);

    // The binding registered now (not the override); none when the action is unbound.
    std::optional<ShortcutBinding> binding(Shortcut shortcut) const;
    // Why an unbound action's last candidate was refused at start: occupied (the X server
    // refused the grab), unavailable (no key of this keyboard) or duplicate (another action
    // holds it); none when the action is bound or was never tried.
    std::optional<ShortcutError::Kind> refusal(Shortcut shortcut) const;

    // Makes `binding` the action's combination and stores it. Throws ShortcutError and then
    // leaves the keys, the overrides and the settings as they were.
    void assign(const ShortcutBinding& binding, Shortcut shortcut);

    // A key press of the settings window while it is active; whether it was consumed.
    bool record(const QKeyEvent& event);
    bool record(const KeyStroke& stroke);
    void finishRecording(const ShortcutBinding& binding);

    void resetToDefaults();

    // Escape as a hot key running `action`, while a capture runs. A second call keeps the
    // first action; a refusal is dropped.
    void registerCaptureEscape(std::function<void()> action);
    void unregisterCaptureEscape();
    bool hasCaptureEscape() const { return captureEscape_.has_value(); }

signals:
    void keysChanged();
    void overridesChanged();
    void recordingChanged();
    void recordingErrorChanged();

private:
    struct CaptureEscape {
        std::uint32_t id;
        std::function<void()> action;
    };

    void registerConfiguredBindings();
    // Registers the first candidate no entry of `keys` holds yet, as `keys[shortcut]`.
    bool activateFirst(Keys& keys, const std::vector<ShortcutBinding>& candidates, Shortcut shortcut);
    Registration registerBinding(const ShortcutBinding& binding); // throws ShortcutError
    void unregisterBindings();
    void handlePress(std::uint32_t id);
    void setKeys(Keys keys);
    void setOverrides(ShortcutOverrides overrides);
    // Leaves recording mode and clears its error.
    void endRecording();

    QPointer<QSettings> defaults_;
    std::unique_ptr<HotKeyRegistrar> registrar_;
    std::function<void(Shortcut)> onPress_;
    Keys keys_;
    ShortcutOverrides overrides_;
    std::optional<Shortcut> recording_;
    std::optional<QString> recordingError_;
    std::optional<CaptureEscape> captureEscape_;
    std::map<Shortcut, ShortcutError::Kind> refusals_;
    std::uint32_t nextID_ = 1;
};

} // namespace kelvaro
