#include "kit/palette.h"

#include <gtest/gtest.h>

using namespace kelvaro;
TEST(Palette, Placeholder) { EXPECT_EQ(Palette::text(Appearance::dark), srgb(0xF2F4F6)); }
