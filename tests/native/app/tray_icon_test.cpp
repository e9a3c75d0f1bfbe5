/*
 * Walks the built-in RGBA pixel array and checks its size, its single colour, its coverage and its
 * empty border.
 */
#include "app/tray_icon.hpp"

#include <gtest/gtest.h>

namespace vezoror::app {
namespace {

TEST(TrayIcon, IsAThirtyTwoSquareIndigoLetterOnTransparency) {
    // 32 x 32 pixels of four bytes each.
    static_assert(tray_icon_pixels.size() == 4096);
    int opaque = 0, partial = 0;
    for (std::size_t at = 0; at < tray_icon_pixels.size(); at += 4) {
        const auto alpha = tray_icon_pixels[at + 3];
        if (alpha == 0) {
            // Clear pixels must have zero colour bytes as well.
            EXPECT_EQ(tray_icon_pixels[at] | tray_icon_pixels[at + 1] | tray_icon_pixels[at + 2], 0);
            continue;
        }
        // Edge pixels carry the full colour too; only alpha fades, so the colour is not
        // premultiplied.
        EXPECT_EQ(tray_icon_pixels[at], 99);
        EXPECT_EQ(tray_icon_pixels[at + 1], 102);
        EXPECT_EQ(tray_icon_pixels[at + 2], 241);
        (alpha == 255 ? opaque : partial)++;
    }
    // A bold letter with anti-aliased edges, and a clear border all round.
    EXPECT_GT(opaque, 150);
    EXPECT_GT(partial, 10);
    for (int i = 0; i < tray_icon_size; ++i) {
        for (int edge : {0, tray_icon_size - 1}) {
            // Top and bottom rows; the next line does the left and right columns. For i = 5 and
            // edge = 31 the alpha bytes are (31 * 32 + 5) * 4 + 3 = 3991 and (5 * 32 + 31) * 4 + 3
            // = 767.
            EXPECT_EQ(tray_icon_pixels[(edge * tray_icon_size + i) * 4 + 3], 0);
            EXPECT_EQ(tray_icon_pixels[(i * tray_icon_size + edge) * 4 + 3], 0);
        }
    }
}

}  // namespace
}  // namespace vezoror::app
