#pragma once
// What the shader library's shaders compute, written again on the CPU for the tests that compare
// the GPU with it: the console's pixel codecs, the dither values, the filter weights and taps and
// the luminance histogram. Never linked into the program.

#include <array>
#include <cstdint>
#include <vector>

namespace Kiln::reference {

using Color = std::array<float, 4>;

/// x rounded to the nearest integer, halves to even.
std::uint32_t nearestEven(float x);

/// RGBA 5-5-5-1 with the dither value added to each 8-bit channel before it is cut to 5 bits.
std::uint16_t encodeColor16(const Color& color, std::uint32_t dither, bool highPrecision);
Color decodeColor16(std::uint16_t value);
/// The console's 16-bit depth word of a depth from 0 to 1.
std::uint16_t encodeDepth16(float z);
float decodeDepth16(std::uint16_t value);

/// The TEA-based random word of the GPU programs.
std::uint32_t randomWord(std::uint32_t a, std::uint32_t b);
/// Pattern 0 magic square, 1 Bayer, 2 random by the seed and the pixel's index, else 0.
std::uint32_t ditherValue(std::uint32_t x, std::uint32_t y, std::uint32_t pattern, std::uint32_t seed,
                          std::uint32_t index);

/// An image of RGBA floats, rows packed.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Color> texels;

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), texels(std::size_t{w} * h) {}
    Color& at(std::uint32_t x, std::uint32_t y) { return texels[std::size_t{y} * width + x]; }
    const Color& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t{y} * width + x]; }
    /// Nearest sampling with clamped coordinates, as the library's nearest clamp sampler does at
    /// normalised coordinate (u, v).
    const Color& sampleNearest(float u, float v) const;
};

/// The texture filter's weights of s0 to s3 at texel (x, y) of a width x height texture.
std::array<float, 4> textureFilterWeights(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                          std::uint32_t height);
Image textureFilter(const Image& input);

/// One sample of the bicubic scaling: where it is taken (normalised) and its weight.
struct Tap {
    float u;
    float v;
    float weight;
};
std::array<Tap, 4> bicubicTaps(std::uint32_t x, std::uint32_t y, std::uint32_t outputWidth,
                               std::uint32_t outputHeight);
Image bicubicScaling(const Image& input, std::uint32_t outputWidth, std::uint32_t outputHeight);

/// The mean of each scale x scale block (clamped to the input), shifted by the misalignment.
Image boxFilter(const Image& input, std::int32_t scaleX, std::int32_t scaleY, std::int32_t misalignX = 0,
                std::int32_t misalignY = 0);

/// The histogram bin of a colour: 0 for black, else 1 to 63 over the luminance range.
std::uint32_t histogramBin(const Color& color, float minLuminance, float oneOverLuminanceRange);
/// The average luminance of a histogram, before any adaptation.
float histogramMean(const std::array<std::uint32_t, 64>& bins, std::uint32_t pixelCount, float minLuminance,
                    float luminanceRange);

/// The smooth normal of every corner of the triangles faces[start .. start + count): the normalised
/// sum of the face normals over each corner of the range within distance 1 of it and of its colour
/// (positions x, y, z, w per vertex). Vertices no triangle uses stay (0, 0, 0, 0).
std::vector<Color> smoothNormals(const std::vector<float>& positions, const std::vector<std::uint32_t>& colors,
                                 const std::vector<std::uint32_t>& faces, std::uint32_t start, std::uint32_t count);

}  // namespace Kiln::reference
