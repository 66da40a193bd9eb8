/*
 * Checks the colour table in both appearances, the rule that calls a palette dark, and the live
 * state behind them: the chosen mode, the application palette and the change signal. The table
 * tests pass the appearance in or need none, so they depend on no state. The last two tests change
 * state shared by the whole process and rely on a guard to put it back. Their steps build on each
 * other, because the signal counts run on from one step to the next.
 */
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "support/scopedappearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace kelvaro;

namespace {

// The getter takes the appearance as an argument, so both values are read without switching the
// program's mode. The expected colours are 0xRRGGBB with the alpha bits left at 0.
struct Entry {
    const char* name;
    QColor (*get)(Appearance);
    QRgb light;
    QRgb dark;
};

// Restores the program's appearance choice and the application palette after a test.
struct AppearanceGuard {
    test::ScopedAppearanceMode mode;
    // Taken when the guard is constructed, so the guard must exist before a test sets its first
    // palette. The destructor body puts this back before the mode member is destroyed.
    QPalette palette = QApplication::palette();
    ~AppearanceGuard() { QApplication::setPalette(palette); }
};

QPalette paletteWithWindow(QColor window)
{
    // Starts from the current palette and changes the window colour alone, in all colour groups.
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, window);
    return p;
}

} // namespace

TEST(Palette, AdaptiveColoursResolveTheirLightAndDarkValues)
{
    const Entry entries[] = {
        {"background", &Palette::background, 0xE7E9EC, 0x1E2125},
        {"chrome", &Palette::chrome, 0xF8F9FA, 0x26292D},
        {"chromeColor", &Palette::chromeColor, 0xF8F9FA, 0x26292D},
        {"sidebar", &Palette::sidebar, 0xECEEF0, 0x222529},
        {"surface", &Palette::surface, 0xEFF1F3, 0x2D3136},
        {"edge", &Palette::edge, 0xD9DEE3, 0x3B424A},
        {"text", &Palette::text, 0x24282D, 0xF2F4F6},
        {"textColor", &Palette::textColor, 0x24282D, 0xF2F4F6},
        {"secondary", &Palette::secondary, 0x575E68, 0xB7BEC7},
        {"accent", &Palette::accent, 0x4D5966, 0xC8CFD7},
        {"emphasis", &Palette::emphasis, 0xE7EAED, 0xD4D9DF},
        {"accentInk", &Palette::accentInk, 0x262B31, 0x282D33},
        {"problem", &Palette::problem, 0xA92835, 0xFFA0A8},
        {"completion", &Palette::completion, 0x32664E, 0xA6D4BE},
        {"selection", &Palette::selection, 0xFFFFFF, 0x42484F},
        {"selectionEdge", &Palette::selectionEdge, 0xBFC6CF, 0x626D79},
        {"hover", &Palette::hover, 0xE4E7EB, 0x343B43},
        {"pressed", &Palette::pressed, 0xCDD4DC, 0x57616E},
        {"capsuleColor", &Palette::capsuleColor, 0xEFF1F3, 0x32363C},
        {"capsuleInk", &Palette::capsuleInk, 0x30363D, 0xF3F5F8},
        {"capsuleRim", &Palette::capsuleRim, 0xFFFFFF, 0x949FAE},
        {"previewColor", &Palette::previewColor, 0xF0F2F4, 0x33383E},
        {"previewRim", &Palette::previewRim, 0xF8F9FA, 0x75818F},
    };
    for (const Entry& e : entries) {
        // The alpha is filled in as 255, so 0xE7E9EC is compared as 0xFFE7E9EC and a translucent
        // colour would fail too.
        EXPECT_EQ(e.get(Appearance::light).rgba(), qRgba(qRed(e.light), qGreen(e.light), qBlue(e.light), 255))
            << e.name;
        EXPECT_EQ(e.get(Appearance::dark).rgba(), qRgba(qRed(e.dark), qGreen(e.dark), qBlue(e.dark), 255))
            << e.name;
    }
}

TEST(Palette, FixedColoursCarryTheirAlpha)
{
    struct Fixed {
        const char* name;
        QColor (*get)();
        QRgb rgb;
        // Kept apart from the colour as a fraction, since these colours are the same in both
        // appearances but may be translucent.
        double alpha;
    } fixed[] = {
        {"dimColor", &Palette::dimColor, 0x10151C, 1},
        {"cropOutline", &Palette::cropOutline, 0x65707D, 1},
        {"toolbarInk", &Palette::toolbarInk, 0x435261, 1},
        {"toolbarSelectedInk", &Palette::toolbarSelectedInk, 0x354658, 1},
        {"capsuleDivider", &Palette::capsuleDivider, 0x54708A, 0.34},
        {"capsuleSelection", &Palette::capsuleSelection, 0xF5FAFE, 0.91},
        {"capsuleSelectionEdge", &Palette::capsuleSelectionEdge, 0x768DA3, 0.28},
        {"capsuleHover", &Palette::capsuleHover, 0xF6FBFF, 0.48},
        {"capsulePressed", &Palette::capsulePressed, 0xBED5E9, 0.84},
    };
    for (const Fixed& f : fixed) {
        const QColor c = f.get();
        // rgb() sets the top byte to 0xFF whatever the alpha is, so both sides are masked down to
        // the colour: 0xFF54708A becomes 0x54708A.
        EXPECT_EQ(c.rgb() & 0xFFFFFF, f.rgb & 0xFFFFFF) << f.name;
        // Tighter than 8-bit alpha allows: 0.34 stored as 87 / 255 would read back as about 0.3412
        // and fail.
        EXPECT_NEAR(c.alphaF(), f.alpha, 1e-4) << f.name;
    }
}

TEST(Palette, DarknessFollowsTheWindowColourOfAPalette)
{
    EXPECT_TRUE(Palette::isDark(paletteWithWindow(QColor(0x20, 0x20, 0x24))));
    EXPECT_FALSE(Palette::isDark(paletteWithWindow(QColor(0xEF, 0xEF, 0xEF))));
    // Mid-grey, 128 of 255, pins the border: it still counts as light.
    EXPECT_FALSE(Palette::isDark(paletteWithWindow(QColor(0x80, 0x80, 0x80))));
}

TEST(Palette, DesktopSwitchAndProgramChoiceChangeTheAppearanceLive)
{
    AppearanceGuard guard;
    // The mode must follow the system first, or the palettes set below would have no effect on the
    // appearance.
    Palette::setMode(AppearanceMode::system);
    QApplication::setPalette(paletteWithWindow(Qt::white));
    ASSERT_EQ(Palette::appearance(), Appearance::light);
    // Created once the light start is settled, so that reaching it is not counted. The string form
    // is matched at run time, so the argument type needs its namespace.
    QSignalSpy spy(Palette::notifier(), SIGNAL(appearanceChanged(kelvaro::Appearance)));

    // The desktop turns dark: colours read afterwards resolve dark without any call of ours.
    QApplication::setPalette(paletteWithWindow(QColor(0x1E, 0x1E, 0x1E)));
    EXPECT_EQ(Palette::text(), srgb(0xF2F4F6));
    EXPECT_EQ(spy.count(), 1);

    // The program's choice wins over the desktop, and choosing the same again says nothing.
    Palette::setMode(AppearanceMode::light);
    EXPECT_EQ(Palette::text(), srgb(0x24282D));
    Palette::setMode(AppearanceMode::light);
    // One for the desktop turning dark and one for the forced light; the repeated choice adds
    // none.
    EXPECT_EQ(spy.count(), 2);
    // A desktop switch while forced changes nothing.
    QApplication::setPalette(paletteWithWindow(Qt::white));
    // The palette really goes from dark to white here, but the forced appearance was light before
    // and stays so.
    EXPECT_EQ(spy.count(), 2);
}

TEST(InterfaceSettings, StoresTheChoicesAndAppliesTheAppearance)
{
    QStandardPaths::setTestModeEnabled(true); // keep the stored values out of the user's settings
    AppearanceGuard guard;
    auto& settings = InterfaceSettings::shared();
    // The settings object is shared, so the present value is read first, both to flip it and to
    // put it back.
    const bool reduce = settings.reduceTransparency();
    QSignalSpy spy(&settings, &InterfaceSettings::reduceTransparencyChanged);
    settings.setReduceTransparency(!reduce);
    // The second call with the same value must stay silent, which leaves the count at 1.
    settings.setReduceTransparency(!reduce);
    EXPECT_EQ(spy.count(), 1);
    // Restored after the count was checked, because this is a real change again.
    settings.setReduceTransparency(reduce);

    settings.setAppearanceMode(AppearanceMode::dark);
    // Read from Palette rather than from the settings, which shows that the choice was passed on.
    EXPECT_EQ(Palette::appearance(), Appearance::dark);
    settings.setAppearanceMode(AppearanceMode::system);
}
