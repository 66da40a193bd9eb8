/*
 * Checks how global hot keys are bound, overridden, refused, recorded and delivered, with a fake
 * registrar in place of the window system. A test seeds an INI file in a temporary directory, says
 * which combinations the fake refuses, then builds the hot keys, which read the stored overrides
 * and register their keys on start. Simulated presses stay queued until the event loop runs, so a
 * test can change the bindings between a press and its delivery. The results are read back from
 * the bindings, the stored JSON, the fake's log of registrations, the signals and the warnings
 * logged.
 */
#include "capture/hotkeys.h"
#include "support/fakehotkeyregistrar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace kelvaro;
using kelvaro::test::FakeHotKeyRegistrar;

namespace {

// The stored JSON holds these flags as one decimal number: 1572864 is 0x180000, option with
// command, and 1179648 is 0x120000, shift with command.
constexpr std::uint64_t kShift = ShortcutBinding::shift, kControl = ShortcutBinding::control,
                        kOption = ShortcutBinding::option, kCommand = ShortcutBinding::command;

// Region's first default; the tests refuse it or hand it to another action to force a fallback.
const ShortcutBinding kShiftCommandA{0, "a", kShift | kCommand};
// Region's second default, used when the first is taken. Choosing it by hand counts as an
// override.
const ShortcutBinding kControlShift2{19, "2", kControl | kShift};
// Not among the defaults that a plain start binds, so tests can assign it without displacing an
// action.
const ShortcutBinding kOptionCommandK{40, "k", kOption | kCommand};
const ShortcutBinding kOptionCommandJ{38, "j", kOption | kCommand};

// Members are destroyed in reverse order, so the hot keys go before the settings they point to,
// and the settings before the directory that holds their file.
class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a missing
        // directory.
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    }

    // Builds the hot keys over the settings as they are now (call store() first to seed them).
    HotKeys& make(bool start = true)
    {
        auto owned = std::make_unique<FakeHotKeyRegistrar>();
        // The raw pointer is taken before ownership moves into the hot keys. It is good until the
        // next make(), which destroys this registrar along with its owner.
        fake = owned.get();
        // Refusals have to be in place before start(), because that is when the defaults and
        // overrides are registered.
        if (configure)
            configure(*fake);
        // The new object is built before the assignment destroys the previous one. References
        // returned by an earlier make() dangle from here on.
        hotKeys = std::make_unique<HotKeys>(settings.get(), std::move(owned),
                                            [this](Shortcut s) { pressed.push_back(s); });
        if (start)
            hotKeys->start();
        return *hotKeys;
    }

    void store(const QByteArray& json) { settings->setValue(shortcutOverridesKey, json); }
    // Gives an empty array when the key is absent, which differs from the "[]" left behind when
    // the last override is removed.
    QByteArray stored() const { return settings->value(shortcutOverridesKey).toByteArray(); }

    // Compares bindings by the text the user sees. An action without a registration has no entry,
    // so comparing whole maps also catches missing or extra actions.
    std::map<Shortcut, QString> labels() const
    {
        std::map<Shortcut, QString> result;
        for (const auto& [s, registration] : hotKeys->keys())
            result[s] = registration.binding.label();
        return result;
    }

    // Runs the events posted so far; until then a simulated press has no effect on the pressed
    // list.
    static void deliver() { QCoreApplication::processEvents(); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    // Optional, and kept between calls: each later make() in the same test applies it again to its
    // new registrar.
    std::function<void(FakeHotKeyRegistrar&)> configure;
    FakeHotKeyRegistrar* fake = nullptr;
    std::unique_ptr<HotKeys> hotKeys;
    std::vector<Shortcut> pressed;
};

// Runs f and returns the kind of ShortcutError it throws. An exception of another type passes
// through and fails the test.
ShortcutError::Kind errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ShortcutError& e) {
        return e.kind();
    }
    // The failure has to be recorded here, because the value returned below is itself a kind that
    // a caller may expect.
    ADD_FAILURE() << "no ShortcutError";
    return ShortcutError::Kind::unavailable;
}

} // namespace

TEST_F(HotKeysTest, StartBindsTheFirstDefaults)
{
    // Built without starting, to show that construction alone registers nothing.
    auto& keys = make(false);
    EXPECT_TRUE(keys.keys().empty());
    keys.start();
    const std::map<Shortcut, QString> expected = {
        {Shortcut::region, "⇧⌘A"},      {Shortcut::window, "⌃⇧3"},   {Shortcut::display, "⌥⌘8"},
        {Shortcut::history, "⌥⌘L"},     {Shortcut::longshot, "⌥⌘1"}, {Shortcut::gif, "⌥⌘2"},
        {Shortcut::colorPicker, "⌃⇧8"}, {Shortcut::video, "⌥⌘4"},    {Shortcut::ocr, "⌥⌘5"},
    };
    EXPECT_EQ(labels(), expected);
    // Ids count up from 1 in the order of registration, so with nine actions the last one bound
    // gets 9.
    EXPECT_EQ(keys.keys().at(Shortcut::region).id, 1u);
    EXPECT_EQ(keys.keys().at(Shortcut::ocr).id, 9u);
    // A second start does nothing.
    keys.start();
    // One log entry per registration: a repeated start that registered again would take the log
    // past nine.
    EXPECT_EQ(fake->log.size(), 9);
}

TEST_F(HotKeysTest, FallsBackToTheNextFreeDefault)
{
    configure = [](FakeHotKeyRegistrar& f) {
        // In order: region's first default, then the two defaults of ocr. Entries are a key code
        // with its modifiers, without the character.
        f.heldElsewhere = {{0, kShift | kCommand}, {23, kOption | kCommand}, {31, kControl | kShift}};
        f.unavailable = {{20, kControl | kShift}};
    };
    auto& keys = make();
    EXPECT_EQ(keys.binding(Shortcut::region), kControlShift2);
    // ocr: both defaults refused; window: its only default unavailable. Both stay unbound.
    EXPECT_FALSE(keys.binding(Shortcut::ocr));
    EXPECT_FALSE(keys.binding(Shortcut::window));
    // A control case: refusals for other actions leave history on its first default.
    EXPECT_EQ(keys.binding(Shortcut::history)->label(), "⌥⌘L");
}

TEST_F(HotKeysTest, OverridesClaimTheirCombinationsFirst)
{
    // gif's override takes region's first default; history's override is refused and
    // history is not bound to its defaults; video and ocr share one override.
    ShortcutOverrides o = {
        {Shortcut::gif, kShiftCommandA},
        {Shortcut::history, {1, "s", kOption | kCommand}},
        {Shortcut::video, kOptionCommandK},
        {Shortcut::ocr, kOptionCommandK},
    };
    store(encodeShortcutOverrides(o));
    configure = [](FakeHotKeyRegistrar& f) { f.heldElsewhere = {{1, kOption | kCommand}}; };
    auto& keys = make();
    // Overrides that could not be registered are still listed, so a refusal does not erase the
    // user's choice.
    EXPECT_EQ(keys.overrides(), o);
    EXPECT_EQ(keys.binding(Shortcut::gif), kShiftCommandA);
    // Gif already holds ⇧⌘A when the defaults are handed out, so region moves on to ⌃⇧2.
    EXPECT_EQ(keys.binding(Shortcut::region), kControlShift2);
    EXPECT_FALSE(keys.binding(Shortcut::history));
    EXPECT_EQ(keys.binding(Shortcut::video), kOptionCommandK);
    // The loser of a shared override does not drop back to its own default ⌥⌘5, although nothing
    // holds that combination.
    EXPECT_FALSE(keys.binding(Shortcut::ocr));
}

TEST_F(HotKeysTest, StoredOverridesAreReadEntryByEntryOrNotAtAll)
{
    // The format is a flat array that alternates action numbers and bindings. Here entry 1 has no
    // modifier and is dropped, while entry 2 is kept as ⌥⌘K for window.
    store(R"([1,{"keyCode":0,"keyEquivalent":"a","modifierFlags":0},)"
          R"(2,{"keyCode":40,"keyEquivalent":"k","modifierFlags":1572864}])");
    // Overrides are available before start(), so reading them needs no registration.
    EXPECT_EQ(make(false).overrides(), (ShortcutOverrides{{Shortcut::window, kOptionCommandK}}));

    // The binding is the same valid one as above; the action number 10 is what leaves the result
    // empty.
    store(R"([10,{"keyCode":40,"keyEquivalent":"k","modifierFlags":1572864}])");
    EXPECT_TRUE(make(false).overrides().empty());
}

namespace {

// The warnings logged while it lives.
class LoggedWarnings {
public:
    // Replaces the message handler of the whole process. Other message types are swallowed
    // meanwhile, and objects of this class must not overlap, since a second one would clear the
    // first one's lines.
    LoggedWarnings()
    {
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture anything; that is
        // why the lines live in a static list.
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                lines() << text;
        });
    }
    // Without this, later tests would go on writing to the list and their messages would not be
    // shown.
    ~LoggedWarnings() { qInstallMessageHandler(previous_); }
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }

private:
    QtMessageHandler previous_;
};

} // namespace

TEST_F(HotKeysTest, EveryStoredProblemIsLoggedOnceWithWhatWasWrong)
{
    const QByteArray binding = R"({"keyCode":40,"keyEquivalent":"k","modifierFlags":1572864})";
    QByteArray huge = "[1," + binding + "]";
    // Trailing spaces keep the JSON valid, so the size alone is the reason to refuse this value.
    huge.append(100 * 1024 * 1024, ' ');
    // The flags in the last case are 2^64 - 1, all 64 bits set. They must pass through parsing
    // unrounded, as the message prints them as 0xffffffffffffffff.
    const struct {
        const char* name;
        QByteArray stored;
        const char* logged; // in the one line logged
    } cases[] = {
        {"random bytes", QByteArray("\x93\x01\xff\xfe{[", 6), "not JSON"},
        {"bad JSON", R"([1,{"keyCode":40,)", "not JSON"},
        {"a bare value", "5", "not an array of pairs"},
        {"no action", "[10," + binding + "]", "10 is no action"},
        {"a missing member", R"([1,{"keyCode":40,"modifierFlags":1572864}])", "lacks keyCode"},
        {"100 MB", huge, "far more than the program writes"},
        {"no modifier", R"([1,{"keyCode":40,"keyEquivalent":"k","modifierFlags":0}])",
         "区域截图 is ignored (a binding without a modifier)"},
        {"flags no key has", R"([1,{"keyCode":40,"keyEquivalent":"k","modifierFlags":18446744073709551615}])",
         "区域截图 is ignored (unusable binding: modifier flags 0xffffffffffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        // Has to exist before make(), because stored values are read, and problems logged, while
        // the hot keys are built.
        LoggedWarnings warnings;
        auto& keys = make();
        // make() both reads and starts, so the single line also shows that starting does not
        // report the problem a second time.
        ASSERT_EQ(warnings.lines().size(), 1) << warnings.lines().join('\n').toStdString();
        EXPECT_TRUE(warnings.lines().front().contains(QString::fromUtf8(c.logged)))
            << warnings.lines().front().toStdString();
        // The defaults stand in.
        EXPECT_TRUE(keys.overrides().empty());
        EXPECT_EQ(keys.binding(Shortcut::region), kShiftCommandA);
    }

    // Stored values the program wrote itself log nothing.
    store(encodeShortcutOverrides({{Shortcut::region, kOptionCommandK}}));
    {
        LoggedWarnings warnings;
        EXPECT_EQ(make().binding(Shortcut::region), kOptionCommandK);
        EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join('\n').toStdString();
    }
}

// A key code no key has leaves the action unbound, and says so as an unusable binding, not as a
// combination another program holds; that one is said only for a refused grab.
TEST_F(HotKeysTest, AnUnboundOverrideSaysWhyItIsUnbound)
{
    // Key code 4294967295 is 2^32 - 1, the largest 32-bit value, and comes with ⇧⌘. The second
    // entry is an ordinary ⌥⌘K, so the two can fail for different reasons.
    store(R"([1,{"keyCode":4294967295,"keyEquivalent":"a","modifierFlags":1179648},)"
          R"(2,{"keyCode":40,"keyEquivalent":"k","modifierFlags":1572864}])");
    configure = [](FakeHotKeyRegistrar& f) {
        f.unavailable = {{4294967295u, kShift | kCommand}};
        f.heldElsewhere = {{40, kOption | kCommand}};
    };
    LoggedWarnings warnings;
    auto& keys = make();
    EXPECT_FALSE(keys.binding(Shortcut::region));
    EXPECT_EQ(keys.refusal(Shortcut::region), ShortcutError::Kind::unavailable);
    EXPECT_FALSE(keys.binding(Shortcut::window));
    EXPECT_EQ(keys.refusal(Shortcut::window), ShortcutError::Kind::occupied);
    // An action that got its key has no refusal to report.
    EXPECT_EQ(keys.refusal(Shortcut::display), std::nullopt);
    ASSERT_EQ(warnings.lines().size(), 2) << warnings.lines().join('\n').toStdString();
    EXPECT_TRUE(warnings.lines()[0].contains("区域截图 stays unbound: unusable binding (key code 4294967295"));
    EXPECT_FALSE(warnings.lines()[0].contains("occupied"));
    EXPECT_TRUE(warnings.lines()[1].contains("窗口截图 stays unbound: its combination ⌥⌘K is occupied"));
}

// A hand-edited binding whose key code and character disagree: the key code is grabbed, so it
// rules, in the label and the stored overrides alike.
TEST_F(HotKeysTest, TheKeyCodeRulesOverADisagreeingCharacter)
{
    // Key code 40 is K although "q" is stored with it. Key code 48 is Tab, and 1048576 is
    // 0x100000, command alone.
    store(R"([1,{"keyCode":40,"keyEquivalent":"q","modifierFlags":1572864},)"
          R"(2,{"keyCode":48,"keyEquivalent":"b","modifierFlags":1048576}])");
    LoggedWarnings warnings;
    auto& keys = make();
    EXPECT_EQ(keys.binding(Shortcut::region), kOptionCommandK);
    EXPECT_EQ(keys.overrides().at(Shortcut::region), kOptionCommandK);
    // The fake is asked by key code and modifiers, which confirms what was really grabbed and not
    // just the label.
    EXPECT_EQ(fake->idOf({40, kOption | kCommand}), keys.keys().at(Shortcut::region).id);
    // ⌘ with the Tab key is reserved, whatever character was stored with it.
    EXPECT_FALSE(keys.overrides().count(Shortcut::window));
    // With its override dropped, window is treated as if it had none and gets its default.
    EXPECT_EQ(keys.binding(Shortcut::window)->label(), "⌃⇧3");
    EXPECT_EQ(warnings.lines().size(), 3) << warnings.lines().join('\n').toStdString();
}

TEST_F(HotKeysTest, AssignStoresAndRegistersBeforeReleasing)
{
    auto& keys = make();
    QSignalSpy keysChanged(&keys, &HotKeys::keysChanged);
    QSignalSpy overridesChanged(&keys, &HotKeys::overridesChanged);
    const std::uint32_t old = keys.keys().at(Shortcut::window).id;
    // Drops the nine registrations made by start(), so the log shows just what assign() does.
    fake->log.clear();

    keys.assign(kOptionCommandK, Shortcut::window);
    // The new key gets id 10, after the nine from start. Registering it first means that a refusal
    // leaves the old key still working.
    EXPECT_EQ(fake->log, QStringList({"register 10", QStringLiteral("unregister %1").arg(old)}));
    EXPECT_EQ(keys.binding(Shortcut::window), kOptionCommandK);
    EXPECT_EQ(stored(), R"([2,{"keyCode":40,"keyEquivalent":"k","modifierFlags":1572864}])");
    EXPECT_EQ(keysChanged.count(), 1);
    EXPECT_EQ(overridesChanged.count(), 1);

    // The next run binds the stored combination.
    make();
    // Goes through the member, since the reference above refers to the object that make() just
    // destroyed.
    EXPECT_EQ(hotKeys->binding(Shortcut::window), kOptionCommandK);
}

TEST_F(HotKeysTest, AssigningTheFirstDefaultRemovesTheOverride)
{
    store(encodeShortcutOverrides({{Shortcut::region, kOptionCommandK}}));
    auto& keys = make();
    keys.assign(kShiftCommandA, Shortcut::region);
    EXPECT_TRUE(keys.overrides().empty());
    // An emptied set of overrides is written as an empty array; resetToDefaults(), by contrast,
    // removes the key.
    EXPECT_EQ(stored(), "[]");
    EXPECT_EQ(keys.binding(Shortcut::region), kShiftCommandA);

    // The second default is not the first: it is stored as an override.
    keys.assign(kControlShift2, Shortcut::region);
    EXPECT_EQ(keys.overrides(), (ShortcutOverrides{{Shortcut::region, kControlShift2}}));
}

TEST_F(HotKeysTest, FailedAssignmentChangesNothing)
{
    // Sets up an action that has an override but no registration, so a conflict with it can be
    // found in the overrides alone.
    store(encodeShortcutOverrides({{Shortcut::gif, kOptionCommandJ}}));
    configure = [](FakeHotKeyRegistrar& f) {
        f.heldElsewhere = {{38, kOption | kCommand}, {45, kControl}};
        f.unavailable = {{46, kControl}};
    };
    auto& keys = make();
    ASSERT_FALSE(keys.binding(Shortcut::gif)); // its override is held elsewhere
    // Copies, not references, so that a partial change by a failed assignment shows up in the
    // comparisons below.
    const auto keysBefore = keys.keys();
    const auto overridesBefore = keys.overrides();
    const QByteArray storedBefore = stored();
    const auto registeredBefore = fake->registered;
    QSignalSpy changed(&keys, &HotKeys::keysChanged);

    // The cases cover the ways to be refused: a clash with another action, a reserved key, and the
    // two refusals by the registrar. The first one is ⌃⇧3 in disguise: the "#" and the 0x100 bit
    // must not hide the clash.
    const struct {
        ShortcutBinding binding;
        ShortcutError::Kind error;
        std::optional<Shortcut> other;
    } cases[] = {
        // Another action's registration, with another key equivalent and extra flags.
        {{20, "#", kControl | kShift | 0x100}, ShortcutError::Kind::duplicate, Shortcut::window},
        // An override that could not be registered still holds its combination.
        {kOptionCommandJ, ShortcutError::Kind::duplicate, Shortcut::gif},
        {{1, "s", kCommand}, ShortcutError::Kind::reservedKey, {}},
        {{45, "n", kControl}, ShortcutError::Kind::occupied, {}},
        {{46, "m", kControl}, ShortcutError::Kind::unavailable, {}},
    };
    for (const auto& c : cases) {
        try {
            keys.assign(c.binding, Shortcut::region);
            ADD_FAILURE() << "assigned " << c.binding.label().toStdString();
        } catch (const ShortcutError& e) {
            EXPECT_EQ(e.kind(), c.error) << c.binding.label().toStdString();
            EXPECT_EQ(e.other(), c.other);
        }
        // After each refusal four things must match: registrations, overrides, the stored text and
        // what the registrar holds. Checking inside the loop ties a leak to its case.
        EXPECT_EQ(keys.keys(), keysBefore);
        EXPECT_EQ(keys.overrides(), overridesBefore);
        EXPECT_EQ(stored(), storedBefore);
        EXPECT_EQ(fake->registered, registeredBefore);
    }
    EXPECT_EQ(changed.count(), 0);
    try {
        keys.assign(kControlShift2 /* not used by anyone */, Shortcut::region);
    } catch (...) {
        ADD_FAILURE();
    }
    try {
        keys.assign({20, "3", kControl | kShift}, Shortcut::region);
    } catch (const ShortcutError& e) {
        EXPECT_EQ(e.errorDescription(), "这个组合键已用于「窗口截图」。");
    }
}

TEST_F(HotKeysTest, SameCombinationKeepsTheRegistration)
{
    auto& keys = make();
    const auto before = keys.keys().at(Shortcut::region);
    fake->log.clear();
    // The same key and modifiers with another key equivalent and flags outside the mask.
    const ShortcutBinding swapped{0, "q", kShift | kCommand | 0x100};
    keys.assign(swapped, Shortcut::region);
    // Key code and modifiers are unchanged, so nothing is released or grabbed again and the action
    // has no moment without its key.
    EXPECT_TRUE(fake->log.isEmpty());
    EXPECT_EQ(keys.keys().at(Shortcut::region).id, before.id);
    EXPECT_EQ(keys.binding(Shortcut::region), swapped);
    // The new character is kept as an override even though the key and modifiers are those of
    // region's first default.
    EXPECT_EQ(keys.overrides().at(Shortcut::region), swapped);
}

TEST_F(HotKeysTest, ResetForgetsOverridesAndBindsDefaultsAgain)
{
    store(
        encodeShortcutOverrides({{Shortcut::region, kOptionCommandK}, {Shortcut::window, kOptionCommandJ}}));
    auto& keys = make();
    // Recording, its error and the capture's Escape are all set first, to show that a reset clears
    // the first two and leaves the third.
    keys.setRecording(Shortcut::display);
    keys.setRecordingError(QStringLiteral("x"));
    keys.registerCaptureEscape([] {});
    keys.resetToDefaults();
    EXPECT_TRUE(keys.overrides().empty());
    EXPECT_FALSE(settings->contains(shortcutOverridesKey));
    EXPECT_FALSE(keys.recording());
    EXPECT_FALSE(keys.recordingError());
    EXPECT_EQ(keys.binding(Shortcut::region), kShiftCommandA);
    EXPECT_EQ(keys.binding(Shortcut::window)->label(), "⌃⇧3");
    EXPECT_EQ(fake->registered.size(), 10u); // nine actions and the untouched Escape key
    EXPECT_TRUE(keys.hasCaptureEscape());
}

TEST_F(HotKeysTest, PressesAreDeliveredFromTheEventLoop)
{
    auto& keys = make();
    ASSERT_TRUE(fake->press(37, kOption | kCommand));
    EXPECT_TRUE(pressed.empty());
    deliver();
    EXPECT_EQ(pressed, std::vector<Shortcut>{Shortcut::history});

    // A key released while its press was queued does nothing.
    ASSERT_TRUE(fake->press(37, kOption | kCommand));
    // Releases ⌥⌘L while its press is still queued. The count below stays at 1, so the late press
    // reaches neither history nor its new key.
    keys.assign(kOptionCommandK, Shortcut::history);
    deliver();
    EXPECT_EQ(pressed.size(), 1u);
}

TEST_F(HotKeysTest, CaptureEscape)
{
    auto& keys = make();
    int first = 0, second = 0;
    keys.registerCaptureEscape([&] { ++first; });
    keys.registerCaptureEscape([&] { ++second; });
    // Key code 53 without modifiers is Escape.
    const auto id = fake->idOf({53, 0});
    ASSERT_TRUE(id);
    for (const auto& [s, registration] : keys.keys())
        EXPECT_NE(registration.id, *id);

    fake->press(53, 0);
    deliver();
    EXPECT_EQ(first, 1);
    // While one Escape is registered, a second request is ignored and the first action stays in
    // charge.
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(pressed.empty());

    keys.unregisterCaptureEscape();
    EXPECT_FALSE(fake->idOf({53, 0}));
    // Unregistering twice is allowed and changes nothing.
    keys.unregisterCaptureEscape();
    keys.registerCaptureEscape([&] { ++second; });
    const auto again = fake->idOf({53, 0});
    ASSERT_TRUE(again);
    // The Escape key gets a fresh, higher id on registering again; the old id is not reused.
    EXPECT_GT(*again, *id);
    fake->press(53, 0);
    deliver();
    EXPECT_EQ(second, 1);

    // An Escape that closes the capture from its own action.
    keys.unregisterCaptureEscape();
    // The action removes its own registration while it is running, so the callback must stay alive
    // until it returns.
    keys.registerCaptureEscape([&] { keys.unregisterCaptureEscape(); });
    fake->press(53, 0);
    deliver();
    EXPECT_FALSE(keys.hasCaptureEscape());

    keys.registerCaptureEscape([] {});
    keys.stop();
    EXPECT_FALSE(keys.hasCaptureEscape());
    EXPECT_TRUE(keys.keys().empty());
    EXPECT_FALSE(keys.isStarted());
}

TEST_F(HotKeysTest, WithoutTheHandlerNothingRegisters)
{
    configure = [](FakeHotKeyRegistrar& f) { f.installable = false; };
    auto& keys = make();
    EXPECT_TRUE(keys.keys().empty());
    EXPECT_EQ(errorOf([&] { keys.assign(kOptionCommandK, Shortcut::window); }),
              ShortcutError::Kind::unavailable);
    keys.registerCaptureEscape([] {});
    EXPECT_FALSE(keys.hasCaptureEscape());
    // Not even an attempt is made: assign() and the Escape registration give up before calling the
    // registrar.
    EXPECT_TRUE(fake->log.isEmpty());
}

TEST_F(HotKeysTest, RecordingKeyStrokes)
{
    auto& keys = make();
    // The result says whether the stroke was consumed. With no recording under way it is left to
    // the rest of the application.
    EXPECT_FALSE(keys.record(KeyStroke{40, "k", kCommand}));

    keys.setRecording(Shortcut::window);
    // Created after recording began, so the single change counted below is its end; refused
    // strokes do not signal.
    QSignalSpy recordingChanged(&keys, &HotKeys::recordingChanged);
    // Repeats and modifiers alone are consumed and ignored.
    EXPECT_TRUE(keys.record(KeyStroke{40, "k", kOption | kCommand, true}));
    EXPECT_TRUE(keys.record(KeyStroke{KeyStroke::unknownKeyCode, {}, kCommand, false, true}));
    EXPECT_EQ(keys.recording(), Shortcut::window);
    EXPECT_FALSE(keys.recordingError());

    // A refused key shows its message and recording goes on.
    EXPECT_TRUE(keys.record(KeyStroke{KeyStroke::unknownKeyCode, {}, kCommand}));
    EXPECT_EQ(keys.recordingError(), "这个按键无法用作快捷键。");
    // Shift alone is not enough of a modifier for a letter key.
    EXPECT_TRUE(keys.record(KeyStroke{0, "a", kShift}));
    EXPECT_EQ(keys.recordingError(), "请加上 ⌘、⌥ 或 ⌃，也可以使用功能键。");
    EXPECT_TRUE(keys.record(KeyStroke{37, "L", kOption | kCommand}));
    EXPECT_EQ(keys.recordingError(), "这个组合键已用于「截图历史」。");
    EXPECT_EQ(keys.recording(), Shortcut::window);

    // ⌘ with Escape is a combination; the upper-case characters are stored in lower case.
    EXPECT_TRUE(keys.record(KeyStroke{53, "\x1b", kCommand | 0x1}));
    // The extra 0x1 bit of the stroke is stripped before the binding is stored.
    EXPECT_EQ(keys.binding(Shortcut::window), (ShortcutBinding{53, "\x1b", kCommand}));
    EXPECT_FALSE(keys.recording());
    EXPECT_FALSE(keys.recordingError());
    EXPECT_EQ(recordingChanged.count(), 1);

    keys.setRecording(Shortcut::gif);
    EXPECT_TRUE(keys.record(KeyStroke{40, "K", kOption | kCommand}));
    EXPECT_EQ(keys.binding(Shortcut::gif), kOptionCommandK);

    // Escape alone cancels without an error.
    keys.setRecording(Shortcut::gif);
    keys.setRecordingError(QStringLiteral("old"));
    EXPECT_TRUE(keys.record(KeyStroke{53, "\x1b", 0}));
    EXPECT_FALSE(keys.recording());
    EXPECT_FALSE(keys.recordingError());
    // Cancelling keeps the binding that the earlier recording made.
    EXPECT_EQ(keys.binding(Shortcut::gif), kOptionCommandK);
}

TEST_F(HotKeysTest, PressingABoundKeyWhileRecordingOffersIt)
{
    auto& keys = make();
    keys.setRecording(Shortcut::window);
    // A press of a grabbed key comes through the registrar and not as a key stroke, so recording
    // has to take it from there. It is treated as a candidate and history's action does not run.
    fake->press(37, kOption | kCommand); // history's
    deliver();
    EXPECT_TRUE(pressed.empty());
    EXPECT_EQ(keys.recordingError(), "这个组合键已用于「截图历史」。");

    // Its own current combination ends recording; stored only when it is not the first default.
    fake->press(20, kControl | kShift);
    deliver();
    EXPECT_FALSE(keys.recording());
    EXPECT_FALSE(keys.recordingError());
    EXPECT_TRUE(keys.overrides().empty());
    EXPECT_TRUE(pressed.empty());
}
