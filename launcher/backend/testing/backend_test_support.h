// What the back ends' tests share: TGA files made in memory, rectangles, frames drawn on the CPU
// back end, and PPM images to store references in.
#pragma once

#include "launcher/backend/backend.h"
#include "launcher/ui/testing/ui_test_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zvk::launcher::testing {

/// A TGA file: the 18-byte header, then the pixel bytes as given.
inline std::string TgaFile(int image_type, int width, int height, int bits_per_pixel, int descriptor, const std::vector<std::uint8_t>& pixels) {
    std::string file(18, '\0');
    file[2] = static_cast<char>(image_type);
    file[12] = static_cast<char>(width & 0xFF);
    file[13] = static_cast<char>(width >> 8);
    file[14] = static_cast<char>(height & 0xFF);
    file[15] = static_cast<char>(height >> 8);
    file[16] = static_cast<char>(bits_per_pixel);
    file[17] = static_cast<char>(descriptor);
    file.append(pixels.begin(), pixels.end());
    return file;
}

/// Two triangles over a rectangle, one colour, texture coordinates 0 to 1 across it.
inline Rml::Mesh RectMesh(float x, float y, float width, float height, Rml::ColourbPremultiplied colour) {
    Rml::Mesh mesh;
    mesh.vertices = {{{x, y}, colour, {0, 0}}, {{x + width, y}, colour, {1, 0}}, {{x + width, y + height}, colour, {1, 1}}, {{x, y + height}, colour, {0, 1}}};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

inline Rml::CompiledGeometryHandle CompileRect(Rml::RenderInterface& render, float x, float y, float width, float height,
                                               Rml::ColourbPremultiplied colour) {
    const Rml::Mesh mesh = RectMesh(x, y, width, height, colour);
    return render.CompileGeometry(mesh.vertices, mesh.indices);
}

using Pixel = std::array<std::uint8_t, 4>;

/// P6 with the red, green and blue bytes as they are (premultiplied over black).
inline bool WritePpm(const CpuImage& image, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&image.pixels[i]), 3);
    return static_cast<bool>(out);
}

/// The image of a P6 file, alpha 255; empty when it cannot be read.
inline CpuImage ReadPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255 || width <= 0 || height <= 0 || width > 4096 ||
        height > 4096) {
        return {};
    }
    in.get();
    CpuImage image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        if (!in.read(reinterpret_cast<char*>(&image.pixels[i]), 3)) return {};
        image.pixels[i + 3] = 255;
    }
    return image;
}

/// The first pixel whose red, green or blue differs, as "x,y: r g b vs r g b"; empty when none do.
inline std::string FirstDifference(const CpuImage& actual, const CpuImage& expected) {
    if (actual.width != expected.width || actual.height != expected.height) {
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + " vs " + std::to_string(expected.width) + "x" +
               std::to_string(expected.height);
    }
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const Pixel a = actual.At(x, y), e = expected.At(x, y);
            if (a[0] != e[0] || a[1] != e[1] || a[2] != e[2]) {
                std::ostringstream text;
                text << x << "," << y << ": " << int(a[0]) << " " << int(a[1]) << " " << int(a[2]) << " vs " << int(e[0]) << " " << int(e[1]) << " "
                     << int(e[2]);
                return text.str();
            }
        }
    }
    return {};
}

}  // namespace zvk::launcher::testing
