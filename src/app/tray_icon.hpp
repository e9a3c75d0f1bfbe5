#pragma once

#include <array>
#include <cstdint>

namespace vezoror::app {

inline constexpr int tray_icon_size = 32;
inline constexpr std::uint8_t tray_icon_red = 99, tray_icon_green = 102, tray_icon_blue = 241;

// The tray image: a bold indigo "P" on a transparent background, 8-bit RGBA,
// not premultiplied, rows top to bottom. Computed at compile time.
using TrayIconPixels = std::array<std::uint8_t, tray_icon_size * tray_icon_size * 4>;

namespace detail {

// Inside the letter, in icon coordinates (0..32 on both axes).
constexpr bool in_letter(double x, double y) {
    const bool stem = x >= 8 && x <= 14 && y >= 5 && y <= 27;
    auto in_half_disc = [](double px, double py, double radius) {
        const double dx = px - 16, dy = py - 13;
        return px >= 16 && dx * dx + dy * dy <= radius * radius;
    };
    const bool outer = (x >= 8 && x < 16 && y >= 5 && y <= 21) || in_half_disc(x, y, 8);
    const bool hole = (x >= 14 && x < 16 && y >= 10 && y <= 16) || in_half_disc(x, y, 3);
    return stem || (outer && !hole);
}

constexpr TrayIconPixels render_tray_icon() {
    constexpr int samples = 8;  // per axis; 64 samples give smooth edges
    TrayIconPixels pixels{};
    for (int row = 0; row < tray_icon_size; ++row) {
        for (int col = 0; col < tray_icon_size; ++col) {
            int hits = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    hits += in_letter(col + (sx + 0.5) / samples, row + (sy + 0.5) / samples) ? 1 : 0;
                }
            }
            const int at = (row * tray_icon_size + col) * 4;
            const bool any = hits > 0;
            pixels[at + 0] = any ? tray_icon_red : 0;
            pixels[at + 1] = any ? tray_icon_green : 0;
            pixels[at + 2] = any ? tray_icon_blue : 0;
            pixels[at + 3] = static_cast<std::uint8_t>((hits * 255 + samples * samples / 2) / (samples * samples));
        }
    }
    return pixels;
}

}  // namespace detail

inline constexpr TrayIconPixels tray_icon_pixels = detail::render_tray_icon();

}  // namespace vezoror::app
