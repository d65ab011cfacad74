// The TGA reader every back end's LoadTexture uses: uncompressed true-colour images of 24 or 32
// bits, turned into premultiplied RGBA rows, top row first.
#pragma once

#include "launcher/ui/ui.h"

#include <optional>
#include <string_view>

namespace zvk::launcher {

inline constexpr std::string_view tga_too_small = "Texture file size is smaller than TGAHeader, file is not a valid TGA image.";
inline constexpr std::string_view tga_not_uncompressed = "Only 24/32bit uncompressed TGAs are supported.";
inline constexpr std::string_view tga_bad_depth = "Only 24 and 32bit textures are supported.";
inline constexpr std::string_view tga_short_image = "Texture file is smaller than its image data, file is not a valid TGA image.";
inline constexpr int tga_header_size = 18;
/// The largest width or height of a texture.
inline constexpr int max_texture_size = 16384;

struct TgaImage {
    Rml::Vector2i dimensions;
    std::vector<std::uint8_t> rgba;
};

/// Decodes a whole file; on failure `error` is the message to log. Nothing beyond the file is read:
/// a file that does not hold all its pixels, or whose width or height is 0 or above
/// max_texture_size, is refused.
std::optional<TgaImage> DecodeTga(std::span<const std::uint8_t> file, std::string_view& error);

/// Reads the image through the engine's file interface and makes it a texture of `render`;
/// 0 when the file cannot be opened or decoded (the reason logged as an error).
Rml::TextureHandle LoadTgaTexture(Rml::RenderInterface& render, Rml::Vector2i& dimensions, const Rml::String& source);

}  // namespace zvk::launcher
