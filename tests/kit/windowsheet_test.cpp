#include "kit/windowsheet.h"

#include <gtest/gtest.h>

using namespace kelvaro;

TEST(WindowSheet, HangsFromItsAnchorCentredAndInsideTheWindow)
{
    struct Case {
        const char* name;
        QRect window, anchor;
        QSize size;
        QPoint expected;
    };
    const Case cases[] = {
        // The history's detail pane beside its sidebar, under the pane's header.
        {"over the anchor", {0, 0, 880, 598}, {249, 108, 631, 490}, {300, 130}, {414, 108}},
        {"from the window's top", {0, 0, 670, 415}, {0, 0, 670, 0}, {350, 180}, {160, 0}},
        // A narrow anchor at the right: moved left until the sheet's edge meets the window's.
        {"kept inside on the right", {0, 0, 400, 300}, {300, 50, 100, 250}, {200, 100}, {200, 50}},
        {"kept inside on the left", {0, 0, 400, 300}, {0, 50, 60, 250}, {200, 100}, {0, 50}},
        // Wider than the window: centred on it, over both edges alike.
        {"wider than the window", {0, 0, 200, 300}, {150, 40, 50, 260}, {300, 100}, {-50, 40}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowSheet::placement(c.window, c.anchor, c.size), c.expected) << c.name;
}
