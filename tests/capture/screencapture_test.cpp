/*
 * Checks how ScreenCapture turns a listing of X windows into the windows a user may pick, and how
 * it rounds points to pixels. Each window test builds a WindowListing by hand and passes it to
 * selectWindows with the program's own process id and a pixel-to-point conversion, so no display
 * is needed. The records start out acceptable and a test then spoils one property at a time, which
 * ties each rejection to a single rule.
 */
#include "capture/screencapture.h"

#include <gtest/gtest.h>

using namespace kelvaro;

namespace {

constexpr std::uint32_t kOwnPid = 4242;

// The defaults pass the filter when the frame is large enough: the pid differs from kOwnPid and a
// class is set. The frame window is the id plus 1000, so a mix-up of the two ids shows.
WindowRecord record(std::uint32_t id, QRect frame, std::optional<QString> title = QStringLiteral("标题"))
{
    WindowRecord r;
    r.id = id;
    r.frame = id + 1000;
    r.frameRect = frame;
    r.netWmName = title;
    r.pid = 7;
    r.wmClass = QStringLiteral("App");
    return r;
}

std::vector<std::uint32_t> ids(const std::vector<SelectableWindow>& windows)
{
    std::vector<std::uint32_t> out;
    for (const auto& w : windows)
        out.push_back(w.windowId);
    return out;
}

// Pixels at scale 2 become points.
Rect halve(QRect r)
{
    // Dividing by 2.0 keeps half points, so a height of 79 pixels becomes 39.5 and not 39.
    return Rect(r.x() / 2.0, r.y() / 2.0, r.width() / 2.0, r.height() / 2.0);
}

} // namespace

TEST(ScreenCaptureWindows, FilterRules)
{
    WindowListing listing;
    auto& w = listing.windows;
    w.push_back(record(1, {0, 0, 96, 80})); // exactly 48 × 40 points: offered
    w.push_back(record(2, {0, 0, 94, 80})); // 47 points wide
    w.push_back(record(3, {0, 0, 96, 79})); // 39.5 points high
    w.push_back(record(4, {0, 0, 400, 400}));
    w.back().pid = kOwnPid; // the program's own window
    w.push_back(record(5, {0, 0, 400, 400}));
    w.back().kind = WindowRecord::Kind::other; // a dock or a menu
    w.push_back(record(6, {0, 0, 400, 400}));
    w.back().kind = WindowRecord::Kind::dialog;
    w.push_back(record(7, {0, 0, 400, 400}));
    w.back().viewable = false; // minimised
    w.push_back(record(8, {0, 0, 400, 400}));
    w.back().onCurrentDesktop = false;
    w.push_back(record(9, {0, 0, 400, 400}));
    w.back().pid.reset();
    w.back().wmClass.reset(); // no owning application: still offered

    // Size is judged in points after the conversion, with the limits themselves included. No
    // stacking order is given, so the survivors keep the order in which they were listed.
    const auto selected = ScreenCapture::selectWindows(listing, kOwnPid, &halve);
    EXPECT_EQ(ids(selected), (std::vector<std::uint32_t>{1, 6, 9}));
    EXPECT_EQ(selected.front().frame, Rect(0, 0, 48, 40));
    EXPECT_EQ(selected.front().frameWindow, 1001u);
}

TEST(ScreenCaptureWindows, OrderFrontToBack)
{
    WindowListing listing;
    // Id 2 comes twice, and the second record is retitled below so that the title reveals which
    // one was kept.
    for (std::uint32_t id : {1u, 2u, 3u, 2u})
        listing.windows.push_back(record(id, {0, 0, 200, 200}, QString::number(id)));
    listing.windows.back().netWmName = QStringLiteral("duplicate");

    // Without a stacking order the client list's order stands; the first of a duplicate wins.
    auto selected = ScreenCapture::selectWindows(listing, kOwnPid, &halve);
    EXPECT_EQ(ids(selected), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(selected[1].title(), "2");

    // With one, its order wins; unknown ids are skipped and unlisted candidates left out.
    listing.frontToBack = std::vector<std::uint32_t>{3, 99, 1};
    selected = ScreenCapture::selectWindows(listing, kOwnPid, &halve);
    EXPECT_EQ(ids(selected), (std::vector<std::uint32_t>{3, 1}));
}

// The net name is tried first, then the older name, each trimmed and skipped if blank; the class
// follows, untrimmed. With none of them, a window with a pid gets an empty title and one without
// gets the generic word.
TEST(ScreenCaptureWindows, Titles)
{
    struct Case {
        std::optional<QString> netName;
        std::optional<QString> wmName;
        std::optional<QString> wmClass;
        std::optional<std::uint32_t> pid;
        QString title;
    } cases[] = {
        {QStringLiteral("  文档 — 编辑器\n"), std::nullopt, QStringLiteral("Editor"), 7,
         QStringLiteral("文档 — 编辑器")},
        {std::nullopt, QStringLiteral("legacy"), QStringLiteral("Editor"), 7, QStringLiteral("legacy")},
        {QStringLiteral("   "), QStringLiteral("old name"), QStringLiteral("Editor"), 7,
         QStringLiteral("old name")},
        {QStringLiteral("   "), std::nullopt, QStringLiteral(" Editor "), 7, QStringLiteral(" Editor ")},
        {std::nullopt, std::nullopt, std::nullopt, 7, QString()},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("窗口")},
    };
    for (const auto& c : cases) {
        WindowListing listing;
        WindowRecord r = record(1, {0, 0, 200, 200}, c.netName);
        r.wmName = c.wmName;
        r.wmClass = c.wmClass;
        r.pid = c.pid;
        listing.windows.push_back(r);
        const auto selected = ScreenCapture::selectWindows(listing, kOwnPid, &halve);
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected.front().title(), c.title);
    }
}

// The product is rounded to the nearest pixel and kept within 1 to 32767: 10.25 × 2 = 20.5 gives
// 21, and 10.2 × 1.5 = 15.3 gives 15. Zero, negative and NaN lengths all give 1, so a size never
// has an empty side.
TEST(ScreenCapture, PixelLengthRounding)
{
    struct Case {
        double points;
        double scale;
        int pixels;
    } cases[] = {
        {1440, 2, 2880}, {0.2, 2, 1}, {0, 1, 1},        {10.25, 2, 21},
        {10.2, 1.5, 15}, {-5, 2, 1},  {1e12, 2, 32767}, {std::numeric_limits<double>::quiet_NaN(), 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenCapture::pixelLength(c.points, c.scale), c.pixels) << c.points << " × " << c.scale;
    EXPECT_EQ(ScreenCapture::pixelSize({1440, 900}, 2), QSize(2880, 1800));
}

TEST(ScreenCapture, ErrorTexts)
{
    EXPECT_EQ(ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable).description(),
              "找不到当前显示器。请连接显示器后重试。");
    EXPECT_EQ(ScreenCaptureError(ScreenCaptureError::Code::selectionOverlayUnavailable).description(),
              "暂时无法读取十字线下的屏幕颜色。");
}
