// The TGA reader.
#include "launcher/backend/backend.h"
#include "launcher/backend/internal/tga.h"

namespace zvk::launcher {

// Turns the bytes of a TGA file into premultiplied RGBA rows, top row first. A refusal returns
// nothing and sets `error`; success leaves `error` alone. The length is tested first because
// header bytes up to file[17] are read straight after it.
std::optional<TgaImage> DecodeTga(std::span<const std::uint8_t> file, std::string_view& error) {
    if (file.size() <= static_cast<std::size_t>(tga_header_size)) {
        error = tga_too_small;
        return std::nullopt;
    }
    const std::uint8_t image_type = file[2];
    // Sizes are stored low byte first: the bytes 0x01 0x40 give 1 + 0x4000 = 16385.
    const int width = file[12] | (file[13] << 8);
    const int height = file[14] | (file[15] << 8);
    const int bytes_per_pixel = file[16] / 8;
    const bool top_left_origin = (file[17] & 0x20) != 0;
    if (image_type != 2) {
        error = tga_not_uncompressed;
        return std::nullopt;
    }
    if (bytes_per_pixel <= 2) {
        error = tga_bad_depth;
        return std::nullopt;
    }
    // The pixels start right after the header (an ID field or colour map is not skipped).
    const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes_per_pixel);
    // Bytes after the pixels are allowed, missing ones are not: 4 x 4 at 32 bits needs 64 after
    // the header, and 63 are refused. The subtraction cannot wrap, since the file is already known
    // to be longer than the header.
    if (width == 0 || height == 0 || width > max_texture_size || height > max_texture_size ||
        file.size() - tga_header_size < row_bytes * static_cast<std::size_t>(height)) {
        error = tga_short_image;
        return std::nullopt;
    }
    TgaImage image;
    image.dimensions = {width, height};
    image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = file.data() + tga_header_size + static_cast<std::size_t>(y) * row_bytes;
        // Without the top-left bit the first stored row is the bottom one: at height 2, y = 0 goes
        // to row 1.
        const int row = top_left_origin ? y : height - 1 - y;
        std::uint8_t* destination = image.rgba.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 4;
        for (int x = 0; x < width; ++x, source += bytes_per_pixel, destination += 4) {
            const int blue = source[0], green = source[1], red = source[2];
            if (bytes_per_pixel == 3) {
                destination[0] = static_cast<std::uint8_t>(red);
                destination[1] = static_cast<std::uint8_t>(green);
                destination[2] = static_cast<std::uint8_t>(blue);
                destination[3] = 255;
            } else {
                const int alpha = source[3];
                // The division rounds down, so 200 at alpha 128 becomes 25600 / 255 = 100, and no
                // colour can exceed its alpha.
                destination[0] = static_cast<std::uint8_t>(red * alpha / 255);
                destination[1] = static_cast<std::uint8_t>(green * alpha / 255);
                destination[2] = static_cast<std::uint8_t>(blue * alpha / 255);
                destination[3] = static_cast<std::uint8_t>(alpha);
            }
        }
    }
    return image;
}

// Returns 0 on failure. A file that does not open fails silently, while a refused one logs its
// reason.
Rml::TextureHandle LoadTgaTexture(Rml::RenderInterface& render, Rml::Vector2i& dimensions, const Rml::String& source) {
    Rml::FileInterface& files = *Rml::GetFileInterface();
    const Rml::FileHandle file = files.Open(source);
    if (file == 0) return 0;
    // The size is the position at the end of the file (origin 2); without the seek back, the read
    // would start there.
    files.Seek(file, 0, 2);
    const std::size_t size = files.Tell(file);
    files.Seek(file, 0, 0);
    if (size <= static_cast<std::size_t>(tga_header_size)) {
        Rml::Log::Message(Rml::Log::LT_ERROR, Rml::String(tga_too_small));
        files.Close(file);
        return 0;
    }
    std::vector<std::uint8_t> bytes(size);
    // After a short read only the bytes that arrived are kept, so the decoder refuses the file
    // instead of taking the zero filling for pixels.
    bytes.resize(files.Read(bytes.data(), size, file));
    files.Close(file);
    std::string_view error;
    const std::optional<TgaImage> image = DecodeTga(bytes, error);
    if (!image) {
        Rml::Log::Message(Rml::Log::LT_ERROR, Rml::String(error));
        return 0;
    }
    // Set only once decoding has succeeded, so a refused file leaves the caller's value untouched.
    dimensions = image->dimensions;
    return render.GenerateTexture(image->rgba, image->dimensions);
}

// The same decoding without the engine's file interface or log; the reason for a refusal is
// dropped.
std::optional<CpuImage> DecodeTgaFile(std::span<const std::uint8_t> file) {
    std::string_view error;
    std::optional<TgaImage> image = DecodeTga(file, error);
    if (!image) return std::nullopt;
    CpuImage out;
    out.width = image->dimensions.x;
    out.height = image->dimensions.y;
    out.pixels = std::move(image->rgba);
    return out;
}

}  // namespace zvk::launcher
