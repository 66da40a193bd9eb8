/*
 * Covers the two halves of pinning a picture. PinPlacement::frame works out from the picture's
 * size, the available area and the number of open pins where a new pin goes, and is checked
 * against a table. PinPanel is then shown for real to check its proportions while resizing, its
 * opacity menu and its closing, after which the panel deletes itself.
 */
#include "kit/iconcommand.h"
#include "panels/pinpanel.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

using namespace kelvaro;

namespace {

TEST(PinPlacement, ScalesCascadesAndKeepsItsMinimum)
{
    // An available area below a 25-point top bar.
    const Rect area(0, 25, 1440, 875);
    struct Case {
        const char* name;
        QSize image;
        std::optional<Rect> visible;
        // Pins already open. Each shifts the new one 20 left and 20 down, and the count wraps
        // after seven: 6 gives 120, 7 gives 0 and 8 gives 20.
        int open;
        Rect expected;
    };
    // The limits are 55% of the area's height up to 460 and 48% of its width up to 530; the
    // smaller ratio wins. The frame keeps 24 from the right and 64 from the top and is at least
    // 120 × 65.
    const Case cases[] = {
        // s = min(min(481.25, 460) / 500, min(691.2, 530) / 1000) = 0.53
        {"landscape", {1000, 500}, area, 0, Rect(1440 - 530 - 24, 25 + 64, 530, 265)},
        {"second pin", {1000, 500}, area, 1, Rect(1440 - 530 - 20 - 24, 25 + 20 + 64, 530, 265)},
        {"seventh pin", {1000, 500}, area, 6, Rect(1440 - 530 - 120 - 24, 25 + 120 + 64, 530, 265)},
        {"eighth pin starts over", {1000, 500}, area, 7, Rect(1440 - 530 - 24, 25 + 64, 530, 265)},
        {"ninth pin", {1000, 500}, area, 8, Rect(1440 - 530 - 20 - 24, 25 + 20 + 64, 530, 265)},
        {"no pixels", {0, 0}, area, 0, Rect(1440 - 120 - 24, 25 + 64, 120, 65)},
        {"no width", {0, 300}, area, 0, Rect(1440 - 120 - 24, 25 + 64, 120, 65)},
        {"no height", {300, 0}, area, 0, Rect(1440 - 120 - 24, 25 + 64, 120, 65)},
        // s = 530 / 10000: 0.53 points high, shown 65 high.
        {"very wide", {10000, 10}, area, 0, Rect(1440 - 530 - 24, 25 + 64, 530, 65)},
        // s = 460 / 10000: 0.46 points wide, shown 120 wide.
        {"very tall", {10, 10000}, area, 0, Rect(1440 - 120 - 24, 25 + 64, 120, 460)},
        // A small picture is shown larger: s = min(460 / 20, 530 / 50) = 10.6.
        {"small", {50, 20}, area, 0, Rect(1440 - 530 - 24, 25 + 64, 530, 212)},
        // No screen: 900 × 700 at the origin, s = min(385 / 100, 432 / 200) = 2.16.
        {"no screen", {200, 100}, std::nullopt, 0, Rect(900 - 432 - 24, 64, 432, 216)},
        {"no area", {200, 100}, Rect(50, 50, 0, 0), 0, Rect(50 - 120 - 24, 50 + 64, 120, 65)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect r = PinPlacement::frame(c.image, c.visible, c.open);
        EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-9);
        EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-9);
        EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-9);
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-9);
        // Checked on its own because the minimum size in frame() could hide an infinite scale from
        // a picture with no width or height.
        EXPECT_TRUE(std::isfinite(PinPlacement::scale(c.image, c.visible.value_or(Rect(0, 0, 900, 700)))));
    }
}

QImage picture(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 33, 37));
    return image;
}

TEST(WidgetPinPanel, KeepsItsProportionsAndMinimumWhenResized)
{
    PinPanel pin(picture({400, 200}), Rect(300, 100, 400, 200));
    pin.show();
    EXPECT_EQ(pin.geometry(), QRect(300, 100, 400, 200));
    EXPECT_EQ(pin.windowTitle(), "霁图 · 贴图");
    EXPECT_EQ(pin.minimumSize(), QSize(90, 55));
    EXPECT_TRUE(pin.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(pin.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(pin.isActiveWindow());

    // The side that moved further decides.
    EXPECT_EQ(pin.constrained({600, 210}, {400, 200}), QSize(600, 300));
    // Here the height moved by 100 against 10, so it decides: 100 × 2 = 200.
    EXPECT_EQ(pin.constrained({410, 100}, {400, 200}), QSize(200, 100));
    // Never below 90 × 55: at 2 : 1 the height is the limit.
    EXPECT_EQ(pin.constrained({20, 10}, {400, 200}), QSize(110, 55));

    // A plain resize must end up under the same rule as constrained().
    pin.resize(600, 210);
    EXPECT_EQ(pin.size(), QSize(600, 300));
}

TEST(WidgetPinPanel, ItsMenuSetsTheOpacityAndClosingAnnouncesIt)
{
    // Made with new because it deletes itself after closing; the QPointer shows when that has
    // happened.
    QPointer<PinPanel> pin = new PinPanel(picture({200, 100}), Rect(100, 100, 200, 100));
    pin->show();
    test::click(pin, QPointF(50, 50), Qt::RightButton);
    ASSERT_NE(pin->contextMenuArea()->menu(), nullptr);
    auto* panel = pin->contextMenuArea()->menu()->findChild<IconCommandPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->groups().size(), 1);
    const QList<IconCommand>& commands = panel->groups().front();
    ASSERT_EQ(commands.size(), 3);
    EXPECT_EQ(commands[0].title, "不透明度 100%");
    EXPECT_EQ(commands[1].title, "不透明度 75%");
    EXPECT_EQ(commands[2].title, "不透明度 50%");
    commands[2].action();
    // Qt stores the opacity in 8 bits, so 0.5 reads back as about 0.498.
    EXPECT_NEAR(pin->windowOpacity(), 0.5, 0.01);
    commands[1].action();
    EXPECT_NEAR(pin->windowOpacity(), 0.75, 0.01);
    commands[0].action();
    EXPECT_NEAR(pin->windowOpacity(), 1.0, 0.01);
    pin->contextMenuArea()->menu()->close();

    PinPanel* announced = nullptr;
    QObject::connect(pin, &PinPanel::closed, [&](PinPanel* p) { announced = p; });
    // Kept apart for the comparison, as the QPointer may be null by then.
    PinPanel* raw = pin;
    EXPECT_TRUE(pin->close());
    EXPECT_EQ(announced, raw);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pin.isNull(); }, 5000));
}

} // namespace
