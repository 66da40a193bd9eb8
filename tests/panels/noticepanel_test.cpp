/*
 * Checks the size and place of a notice as plain arithmetic, then shows real ones through Notices,
 * which holds one panel at a time. Each show() replaces the current panel and starts a time limit,
 * and expired reports whether the panel whose time ran out was still the one on show.
 */
#include "panels/noticepanel.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace kelvaro;
using namespace std::chrono_literals;

namespace {

TEST(WidgetNotice, IsAsWideAsItsTextPlusPaddingAndAtLeast165)
{
    EXPECT_EQ(NoticePanel::widthFor("x"), 165);
    EXPECT_EQ(NoticePanel::widthFor(""), 165);
    // Forty wide letters push the text past the 165 minimum in the notice's font.
    const QString text = "已复制色值  #1E2125 " + QString(40, QChar('W'));
    const double advance = QFontMetricsF(NoticePanel::textFont()).horizontalAdvance(text);
    ASSERT_GT(advance + 24, 165);
    // The advance is rounded up before the padding: 300.2 would give 301 + 24 = 325.
    EXPECT_EQ(NoticePanel::widthFor(text), int(std::ceil(advance)) + 24);

    // Centred, 25 points above the bottom of the available area.
    EXPECT_EQ(NoticePanel::frame(QRect(0, 25, 1440, 875), 200), QRect(620, 25 + 875 - 25 - 35, 200, 35));
    // A screen that starts at x = 1920. (1280 - 165) / 2 = 557.5 must round up to 558 for the
    // centre to fall on 2560.
    EXPECT_EQ(NoticePanel::frame(QRect(1920, 0, 1280, 1000), 165).center().x(), 1920 + 640);
}

TEST(WidgetNotice, ShowsOnTheScreenWithoutTakingClicksOrFocus)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    Notices notices;
    // An hour keeps the time limit out of this test.
    notices.show("已复制色值  #1E2125", screen, 1h);
    NoticePanel* panel = notices.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->text(), "已复制色值  #1E2125");
    EXPECT_EQ(panel->geometry(),
              NoticePanel::frame(screen->availableGeometry(), NoticePanel::widthFor("已复制色值  #1E2125")));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel->isActiveWindow());
}

TEST(WidgetNotice, ASecondNoticeReplacesTheFirstAndOutlivesItsTimer)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    Notices notices;
    QSignalSpy expired(&notices, &Notices::expired);
    notices.show("first", screen, 1ms);
    // A QPointer turns null when its panel is deleted, so hidden and deleted both pass below.
    QPointer<NoticePanel> first = notices.panel();
    notices.show("second", screen, 1h);
    QPointer<NoticePanel> second = notices.panel();
    EXPECT_FALSE(first && first->isVisible()) << "replaced at once";

    // The first one's time is up: it leaves the second alone.
    ASSERT_TRUE(expired.wait());
    // False: the panel had already been replaced.
    EXPECT_FALSE(expired.front().front().toBool());
    EXPECT_EQ(notices.panel(), second.data());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());

    // A notice whose time is up while it is shown leaves.
    notices.show("third", screen, 1ms);
    ASSERT_TRUE(expired.wait());
    EXPECT_TRUE(expired.back().front().toBool());
    EXPECT_EQ(notices.panel(), nullptr);
}

} // namespace
