#pragma once
// The launcher's pictures, drawn from text descriptions so that no image binaries live in the
// repository. A description is a list of lines:
//
//   image <width> <height> <bottom-up|top-down> <trailer|no-trailer>   (first, once)
//   fill <rrggbbaa>
//   rect <x> <y> <w> <h> <rrggbbaa>
//   round <x> <y> <w> <h> <radius> <rrggbbaa>
//   disc <cx> <cy> <radius> <rrggbbaa>
//   ring <cx> <cy> <radius> <width> <rrggbbaa>
//   line <x0> <y0> <x1> <y1> <width> <rrggbbaa>
//
// Coordinates are pixels from the top-left corner (decimals allowed); "#" starts a comment.
// Shapes are drawn in order, each blended over what lies beneath, with edges antialiased.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::tools {

struct ArtPicture {
    int width = 0;
    int height = 0;
    bool bottom_up = true;
    bool trailer = true;
    std::vector<std::uint8_t> rgba;  // straight alpha, top row first
};

/// Draws the description; false with `error` ("line <n>: <why>") on a line it cannot use.
bool draw_art(std::string_view description, ArtPicture& out, std::string& error);

/// An uncompressed 32-bit TGA (image type 2, 8 alpha bits) in the picture's row order, with the
/// 26-byte TGA 2.0 trailer when the picture asks for one.
std::vector<std::uint8_t> encode_tga(const ArtPicture& picture);

}  // namespace zvk::tools
