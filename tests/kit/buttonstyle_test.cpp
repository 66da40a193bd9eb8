/*
 * Covers how a toolbar button's look is chosen and how the real widget behaves. UtilityButtonStyle
 * is plain data: its flags and a State give a Surface of fill, border and opacity, and its other
 * methods turn these into colours for an appearance. The first tests call it directly with no
 * widget involved. The later ones show a ToolbarIcon, send it mouse and keyboard input, and read
 * pixels from a rendered image, with the appearance fixed first because the expected colours
 * depend on it.
 */
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "kit/utilitybuttonstyle.h"

#include "support/events.h"
#include "support/scopedappearance.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

using namespace kelvaro;

namespace {
using Fill = UtilityButtonStyle::Fill;
using Border = UtilityButtonStyle::Border;
using State = UtilityButtonStyle::State;

UtilityButtonStyle makeStyle(bool emphasis, bool active, bool bordered, bool capsule = false)
{
    // Members are filled by position. The third, destructive, is held false because the tests
    // using this helper do not vary it.
    return UtilityButtonStyle{emphasis, active, false, bordered, capsule};
}
} // namespace

TEST(UtilityButtonStyle, StateTableTakesTheFirstMatchingRow)
{
    // The flags are, in order, pressed, enabled and hovered. The two disabled states keep a
    // pressed or hovered flag set to show that it no longer counts.
    const State rest{false, true, false};
    const State over{false, true, true};
    const State pressed{true, true, true};
    const State disabledOver{false, false, true};
    const State disabledPressed{true, false, true};
    // Fill goes by priority: emphasis, then pressed, then active, then hover, then none, with
    // pressed and hover counting only while enabled. So "active disabled", although pressed, keeps
    // the selection fill. The border is chosen separately: active gives the selection edge,
    // otherwise bordered gives the plain edge. Opacity is 0.46 when disabled; 0.82 applies only to
    // an enabled, pressed emphasis button, since the other pressed buttons change their fill
    // instead.
    const struct {
        const char* what;
        UtilityButtonStyle style;
        State state;
        UtilityButtonStyle::Surface surface;
    } cases[] = {
        {"emphasis at rest", makeStyle(true, false, false), rest, {Fill::emphasis, Border::none, 1}},
        {"emphasis bordered", makeStyle(true, false, true), rest, {Fill::emphasis, Border::edge, 1}},
        {"emphasis active", makeStyle(true, true, false), rest, {Fill::emphasis, Border::selectionEdge, 1}},
        {"emphasis pressed", makeStyle(true, false, true), pressed, {Fill::emphasis, Border::edge, 0.82}},
        {"emphasis disabled",
         makeStyle(true, false, true),
         disabledOver,
         {Fill::emphasis, Border::edge, 0.46}},
        {"emphasis disabled pressed",
         makeStyle(true, false, true),
         disabledPressed,
         {Fill::emphasis, Border::edge, 0.46}},
        {"active pressed", makeStyle(false, true, false), pressed, {Fill::pressed, Border::selectionEdge, 1}},
        {"pressed bordered", makeStyle(false, false, true), pressed, {Fill::pressed, Border::edge, 1}},
        {"pressed plain", makeStyle(false, false, false), pressed, {Fill::pressed, Border::none, 1}},
        {"active at rest", makeStyle(false, true, false), rest, {Fill::selection, Border::selectionEdge, 1}},
        {"active disabled",
         makeStyle(false, true, false),
         disabledPressed,
         {Fill::selection, Border::selectionEdge, 0.46}},
        {"hover bordered", makeStyle(false, false, true), over, {Fill::hover, Border::edge, 1}},
        {"hover disabled", makeStyle(false, false, true), disabledOver, {Fill::none, Border::edge, 0.46}},
        {"rest plain", makeStyle(false, false, false), rest, {Fill::none, Border::none, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.style.surface(c.state), c.surface) << c.what;
}

TEST(UtilityButtonStyle, CapsuleUsesTheFixedCapsuleColoursAndThePillShape)
{
    const auto capsule = makeStyle(false, true, false, true);
    const auto plain = makeStyle(false, true, false, false);
    // The capsule's selection, hover, pressed and ink colours must be the same in both
    // appearances. Its plain edge is the exception and follows the appearance.
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        EXPECT_EQ(*capsule.fillColor(Fill::selection, a), Palette::capsuleSelection());
        EXPECT_EQ(*capsule.fillColor(Fill::hover, a), Palette::capsuleHover());
        EXPECT_EQ(*capsule.fillColor(Fill::pressed, a), Palette::capsulePressed());
        EXPECT_EQ(*capsule.borderColor(Border::selectionEdge, a), Palette::capsuleSelectionEdge());
        EXPECT_EQ(*capsule.borderColor(Border::edge, a), Palette::edge(a));
        EXPECT_EQ(capsule.ink(a), Palette::toolbarInk());
        EXPECT_EQ(*plain.fillColor(Fill::selection, a), Palette::selection(a));
        EXPECT_EQ(plain.ink(a), Palette::text(a));
    }
    EXPECT_EQ(*plain.fillColor(Fill::selection, Appearance::light), srgb(0xFFFFFF));
    EXPECT_FALSE(plain.fillColor(Fill::none, Appearance::light));
    // A capsule's radius is half the height, 28 / 2 = 14; the plain shape has 10 on the same
    // rectangle.
    EXPECT_DOUBLE_EQ(capsule.cornerRadius(QRectF(0, 0, 40, 28)), 14);
    EXPECT_DOUBLE_EQ(plain.cornerRadius(QRectF(0, 0, 40, 28)), 10);
}

TEST(UtilityButtonStyle, InkByPriority)
{
    // Destructive, emphasis and capsule are all set at the start. Clearing the strongest each time
    // uncovers the next, which proves the order.
    UtilityButtonStyle s{true, false, true, false, true};
    EXPECT_EQ(s.ink(Appearance::dark), Palette::problem(Appearance::dark));
    s.destructive = false;
    EXPECT_EQ(s.ink(Appearance::dark), Palette::accentInk(Appearance::dark));
    s.emphasis = false;
    EXPECT_EQ(s.ink(Appearance::dark), Palette::toolbarInk());
}

TEST(ToolbarIcon, GlyphSizeIsCappedAtSeventeenPoints)
{
    // The glyph is 0.52 of the button's side: 32 gives 16.64 and 24 gives 12.48. At 40 it would be
    // 20.8, so the cap of 17 applies.
    EXPECT_DOUBLE_EQ(ToolbarIcon::glyphPointSize(32), 16.64);
    EXPECT_DOUBLE_EQ(ToolbarIcon::glyphPointSize(40), 17);
    EXPECT_DOUBLE_EQ(ToolbarIcon::glyphPointSize(24), 12.48);
}

TEST(WidgetToolbarIcon, ActiveButtonPaintsSelectionFillAndRunsItsActionOnClick)
{
    const test::ScopedAppearanceMode light(AppearanceMode::light);
    ToolbarIcon button("形状", "rectangle", 32);
    button.setActive(true);
    int runs = 0;
    button.setAction([&] { ++runs; });
    button.show();
    test::click(&button, QPointF(16, 16));
    EXPECT_EQ(runs, 1);
    // Clicking never toggles the selected state; only the owner does.
    EXPECT_TRUE(button.isActive());
    EXPECT_TRUE(button.isChecked());

    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    // Black beneath, so that a white pixel can only come from the button's own painting.
    image.fill(Qt::black);
    button.render(&image);
    // Inside the rounded shape, away from the glyph: the selection fill (white in light).
    EXPECT_EQ(QColor(image.pixel(5, 16)), srgb(0xFFFFFF));

    // A disabled button ignores the click, so the count stays at one.
    button.setEnabled(false);
    test::click(&button, QPointF(16, 16));
    EXPECT_EQ(runs, 1);
}

TEST(WidgetToolbarIcon, TheFocusedButtonWearsARing)
{
    Palette::setMode(AppearanceMode::light);
    QWidget window;
    auto* before = new ToolbarIcon("复制", "doc.on.doc", 32, &window);
    auto* button = new ToolbarIcon("收藏", "star", 32, &window);
    button->move(40, 0);
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only while its window is active, so the focus checks mean
    // nothing before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto edgeInk = [&] {
        QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        button->render(&image);
        return QColor(image.pixel(16, 1)); // the middle of the top edge
    };
    const QColor unfocused = edgeInk();
    before->setFocus();
    // Focus arrives by Tab, as it does for a keyboard user. The order follows creation, so the
    // button made second is the next stop.
    QTest::keyClick(before, Qt::Key_Tab); // the keyboard moves onto it
    ASSERT_TRUE(button->hasFocus());
    const QColor focused = edgeInk();
    const QColor accent = Palette::accent();
    // The sum of the three channel differences, from 0 for equal colours to 765 for black against
    // white. A threshold rather than equality leaves room for a blended edge pixel.
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LT(distance(focused, accent), 60) << focused.name().toStdString();
    EXPECT_GT(distance(unfocused, accent), 60) << unfocused.name().toStdString();
    // The mode is shared by the whole process, so it is set back for the tests that run after this
    // one.
    Palette::setMode(AppearanceMode::system);
}

TEST(WidgetToolbarIcon, TooltipAndAccessibleTextsShowLinuxKeys)
{
    ToolbarIcon button("撤销  ⌘Z", "arrow.uturn.backward", 32);
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("撤销  Ctrl+Z"));
    // A new hint changes the tooltip only; the accessible name keeps the text given at
    // construction. Both have their key symbols replaced, and the modifiers are reordered on the
    // way.
    button.setHint(QString::fromUtf8("重做  ⇧⌘Z"));
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("重做  Ctrl+Shift+Z"));
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8("撤销  Ctrl+Z"));
}
