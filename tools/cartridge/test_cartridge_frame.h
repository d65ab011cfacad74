#pragma once
// Test support: what the test cartridge's frame list ("render.frameDisplayList") draws into its
// 320 x 240 16-bit image, as probe points with the colour each must hold.

#include <array>
#include <cstdint>

namespace zvk::cartridge::frame {

inline constexpr std::uint32_t list_bytes = 64;
inline constexpr std::uint32_t width = 320;
inline constexpr std::uint32_t height = 240;
inline constexpr std::uint16_t fill = 0x07C1;
inline constexpr std::uint16_t red = 0xF801;
inline constexpr std::uint16_t blue = 0x003F;
inline constexpr std::uint16_t yellow = 0xFFC1;
inline constexpr std::uint16_t magenta = 0xF83F;

struct Probe {
    std::uint32_t x, y;
    std::uint16_t color;
    const char* what;
    bool edge;  // on or beside a shape's edge, where the RDP's coverage rules decide
};

/// The triangles' and rectangles' insides, their edges' pixels drawn or not as the RDP's coverage
/// rules say, and what lies between them keeping the fill.
inline constexpr std::array<Probe, 17> probes = {{
    {80, 50, red, "triangle inside", false},
    {41, 31, red, "triangle's top-left corner", true},
    {80, 88, red, "triangle's bottom tip", true},
    {45, 85, fill, "beside the triangle", false},
    {240, 60, blue, "square inside", false},
    {200, 30, blue, "square's top-left pixel", true},
    {279, 89, blue, "square's bottom-right pixel", true},
    {280, 90, fill, "past the square's corner", true},
    {160, 60, fill, "between the triangles", false},
    {80, 175, yellow, "fill rectangle inside", false},
    {119, 199, yellow, "fill rectangle's inclusive corner", true},
    {120, 175, fill, "right of the fill rectangle", true},
    {240, 175, magenta, "one-cycle rectangle inside", false},
    {279, 199, magenta, "one-cycle rectangle's last pixel", true},
    {280, 175, fill, "the one-cycle rectangle's exclusive edge", true},
    {160, 175, fill, "between the rectangles", false},
    {10, 10, fill, "corner of the image", false},
}};

}  // namespace zvk::cartridge::frame
