/*
 * Gives the expected values that GPU results are compared with, one plain function per
 * calculation. The codecs and histogram functions work on single values, while the image functions
 * walk every output texel and gather weighted samples through Image. Weights and tap positions
 * have functions of their own, which the image passes call, so a test can check them apart from
 * the sampling. Nothing is shared between calls, and results depend on the arguments alone.
 */
#include "render/core/testing/shader_reference.h"

#include <algorithm>
#include <cmath>

namespace Kiln::reference {

// Needs x of at least 0, since the floor is cast to an unsigned integer. An exact half moves up
// only from an odd floor: 2.5 gives 2 and 3.5 gives 4.
std::uint32_t nearestEven(float x) {
    const float f = std::floor(x);
    const float d = x - f;
    auto n = static_cast<std::uint32_t>(f);
    if (d > 0.5f || (d == 0.5f && (n & 1) != 0)) n += 1;
    return n;
}

std::uint16_t encodeColor16(const Color& color, std::uint32_t dither, bool highPrecision) {
    const auto channel = [&](float c) {
        // The dither is added after rounding to 8 bits, and the sum is capped at 255 so that it
        // cannot spill into the next field. A value of 100 gives 12 with dither 0, but 104 >> 3 =
        // 13 with dither 4; 255 stays at 31 with any dither.
        return std::min(nearestEven(std::clamp(c * 255.0f, 0.0f, 255.0f)) + dither, 255u) >> 3;
    };
    // Takes bit 2 of the rounded alpha, which is not a threshold at one half. Alpha 1 gives 255,
    // whose low three bits are 7, so the bit is 1; alpha 0.5 gives 127.5, rounded to 128, whose
    // low three bits are 0, so the bit is 0.
    const std::uint32_t alpha = ((nearestEven(color[3] * (highPrecision ? 65535.0f : 255.0f)) % 8) >> 2) & 1;
    return static_cast<std::uint16_t>(channel(color[0]) << 11 | channel(color[1]) << 6 | channel(color[2]) << 1 |
                                      alpha);
}

Color decodeColor16(std::uint16_t value) {
    // Fills the low three bits with the top three, so that the ends of the range stay exact: 31
    // becomes 255 and then 1.0, 0 stays 0, and 16 becomes 132.
    const auto widen = [](std::uint32_t c) { return static_cast<float>((c << 3) | (c >> 2)) / 255.0f; };
    return {widen((value >> 11) & 31), widen((value >> 6) & 31), widen((value >> 1) & 31),
            static_cast<float>(value & 1)};
}

// Turns the depth into an 18-bit integer and stores it as a 3-bit exponent and an 11-bit mantissa,
// with the low two bits 0. The exponent counts the leading one bits, so steps shrink from 64 at
// exponent 0 to 1 at exponents 6 and 7, near depth 1. Depth 0.5 becomes 0x20000, with exponent 1
// and mantissa 0, so the word is 0x2000.
std::uint16_t encodeDepth16(float z) {
    const std::uint32_t d = nearestEven(std::clamp(z, 0.0f, 1.0f) * 262143.0f);
    std::uint32_t e = 0;
    while (e < 7 && (d & (0x20000u >> e)) != 0) e++;
    // The min keeps the shift from going below 0 at exponent 7. The leading ones are still in m
    // here; the mask on the next line removes them.
    const std::uint32_t m = d >> (6 - std::min(6u, e));
    return static_cast<std::uint16_t>((e << 13) | ((m << 2) & 0x1FFC));
}

float decodeDepth16(std::uint16_t value) {
    const std::uint32_t e = value >> 13;
    const std::uint32_t m = (value & 0x1FFCu) >> 2;
    // The second term is the smallest integer with e leading ones: 0 for e = 0, 0x20000 for e = 1.
    // Word 0xFFFC gives 2047 + 260096 = 262143, so depth 1 comes back exactly.
    const std::uint32_t d = (m << (6 - std::min(6u, e))) + (0x40000u - (0x40000u >> e));
    return static_cast<float>(d) / 262143.0f;
}

// Sixteen rounds in 32-bit unsigned arithmetic, where wrapping is part of the result. The second
// half of a round uses the y just updated, so the two lines cannot change places, and z is
// discarded at the end.
std::uint32_t randomWord(std::uint32_t a, std::uint32_t b) {
    std::uint32_t y = a, z = b, sum = 0;
    for (int i = 0; i < 16; i++) {
        sum += 0x9E3779B9u;
        y += ((z << 4) + 0xA341316Cu) ^ (z + sum) ^ ((z >> 5) + 0xC8013EA4u);
        z += ((y << 4) + 0xAD90777Du) ^ (y + sum) ^ ((y >> 5) + 0x7E95761Eu);
    }
    return y;
}

std::uint32_t ditherValue(std::uint32_t x, std::uint32_t y, std::uint32_t pattern, std::uint32_t seed,
                          std::uint32_t index) {
    static constexpr std::uint32_t magicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    static constexpr std::uint32_t bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
    // The 4 x 4 tables repeat over the image, row by row: pixel (5, 2) uses cell 9, which is 5 in
    // the first table and 7 in the second. Every pattern yields 0 to 7, less than one step of a
    // 5-bit channel.
    const std::uint32_t cell = (y & 3) * 4 + (x & 3);
    switch (pattern) {
    case 0: return magicSquare[cell];
    case 1: return bayer[cell];
    case 2: return randomWord(seed, index) & 7;
    default: return 0;
    }
}

const Color& Image::sampleNearest(float u, float v) const {
    const auto texel = [](float t, std::uint32_t size) {
        // Clamps before the cast, so a negative coordinate gives texel 0 and 1.0 gives the last
        // one: with size 4, floor(4.0) becomes 3. The size must not be 0.
        return static_cast<std::uint32_t>(std::clamp(std::floor(t * static_cast<float>(size)), 0.0f,
                                                     static_cast<float>(size - 1)));
    };
    return at(texel(u, width), texel(v, height));
}

// Each set is the product of one weight pair per axis: about (0.721, 0.279) inside, (0.613, 0.387)
// at the first texel and (1, 0) at the last, where no further neighbour exists. The order is own
// texel, right, below, diagonal, and each set adds up to 1 within rounding.
std::array<float, 4> textureFilterWeights(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                          std::uint32_t height) {
    const bool left = x == 0, right = x == width - 1, top = y == 0, bottom = y == height - 1;
    if (!left && !right && !top && !bottom) return {0.51982701f, 0.20116401f, 0.20116401f, 0.077846996f};
    // Corners are tested before single edges, because a corner also meets the edge conditions
    // below.
    if (left && top) return {0.37579039f, 0.23722701f, 0.23722701f, 0.14975558f};
    if (right && top) return {0.61301738f, 0.0f, 0.38698259f, 0.0f};
    if (left && bottom) return {0.61301738f, 0.38698259f, 0.0f, 0.0f};
    if (right && bottom) return {1.0f, 0.0f, 0.0f, 0.0f};
    if (left) return {0.44197917f, 0.27901042f, 0.1710382f, 0.10797221f};
    if (right) return {0.72098958f, 0.0f, 0.27901042f, 0.0f};
    if (top) return {0.44197917f, 0.1710382f, 0.27901042f, 0.10797221f};
    return {0.72098958f, 0.27901042f, 0.0f, 0.0f};
}

Image textureFilter(const Image& input) {
    Image output(input.width, input.height);
    const float tx = 1.0f / static_cast<float>(input.width), ty = 1.0f / static_cast<float>(input.height);
    for (std::uint32_t y = 0; y < input.height; y++) {
        for (std::uint32_t x = 0; x < input.width; x++) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // The offsets pick the texel itself, its right neighbour, the one below and the
            // diagonal one. Past the edge, each falls back to the last column or row.
            const Color* s[4] = {
                &input.sampleNearest((fx + 0.1130175f) * tx, (fy + 0.1130175f) * ty),
                &input.sampleNearest((fx + 1.5f) * tx, (fy + 0.11301723f) * ty),
                &input.sampleNearest((fx + 0.11301723f) * tx, (fy + 1.5f) * ty),
                &input.at(std::min(x + 1, input.width - 1), std::min(y + 1, input.height - 1)),
            };
            const auto w = textureFilterWeights(x, y, input.width, input.height);
            for (int c = 0; c < 4; c++) {
                output.at(x, y)[c] = w[0] * (*s[0])[c] + w[1] * (*s[1])[c] + w[2] * (*s[2])[c] + w[3] * (*s[3])[c];
            }
        }
    }
    return output;
}

std::array<Tap, 4> bicubicTaps(std::uint32_t x, std::uint32_t y, std::uint32_t outputWidth,
                               std::uint32_t outputHeight) {
    constexpr float t = 0.91666669f;
    const float w = static_cast<float>(outputWidth), h = static_cast<float>(outputHeight);
    // Positions are in output pixels and divided by the output size, so the taps do not depend on
    // the input's size. For x = 10 they lie at about 9.886 and 11.25; at x = 0 the first is
    // negative and sampleNearest clamps it.
    const float ax = (static_cast<float>(x) - 0.5f + 0.38636366f) / w, bx = (static_cast<float>(x) + 1.5f - 0.25f) / w;
    const float ay = (static_cast<float>(y) - 0.5f + 0.38636366f) / h, by = (static_cast<float>(y) + 1.5f - 0.25f) / h;
    // mix(mix(D, C, t), mix(B, A, t), t)
    return {{{ax, ay, t * t}, {bx, ay, t * (1 - t)}, {ax, by, (1 - t) * t}, {bx, by, (1 - t) * (1 - t)}}};
}

Image bicubicScaling(const Image& input, std::uint32_t outputWidth, std::uint32_t outputHeight) {
    Image output(outputWidth, outputHeight);
    for (std::uint32_t y = 0; y < outputHeight; y++) {
        for (std::uint32_t x = 0; x < outputWidth; x++) {
            Color sum{};
            for (const Tap& tap : bicubicTaps(x, y, outputWidth, outputHeight)) {
                const Color& s = input.sampleNearest(tap.u, tap.v);
                // The four weights are products of t and 1 - t and add up to 1, so an even colour
                // keeps its value within rounding.
                for (int c = 0; c < 4; c++) sum[c] += tap.weight * s[c];
            }
            output.at(x, y) = sum;
        }
    }
    return output;
}

Image boxFilter(const Image& input, std::int32_t scaleX, std::int32_t scaleY, std::int32_t misalignX,
                std::int32_t misalignY) {
    // Integer division drops an incomplete last block: width 10 at scale 4 gives 2 columns. Both
    // scales must be above 0.
    Image output(input.width / static_cast<std::uint32_t>(scaleX), input.height / static_cast<std::uint32_t>(scaleY));
    const auto w = static_cast<std::int32_t>(input.width), h = static_cast<std::int32_t>(input.height);
    for (std::uint32_t y = 0; y < output.height; y++) {
        for (std::uint32_t x = 0; x < output.width; x++) {
            Color sum{};
            for (std::int32_t j = 0; j < scaleY; j++) {
                for (std::int32_t i = 0; i < scaleX; i++) {
                    // Signed arithmetic lets a negative shift clamp to 0. With width 8, scale 2
                    // and shift 1, x = 3 reads columns 7 and 8, and 8 becomes 7, so that texel
                    // counts twice and the divisor stays the full block size.
                    const std::int32_t sx = std::clamp(static_cast<std::int32_t>(x) * scaleX + i + misalignX, 0, w - 1);
                    const std::int32_t sy = std::clamp(static_cast<std::int32_t>(y) * scaleY + j + misalignY, 0, h - 1);
                    const Color& s = input.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
                    for (int c = 0; c < 4; c++) sum[c] += s[c];
                }
            }
            for (int c = 0; c < 4; c++) output.at(x, y)[c] = sum[c] / static_cast<float>(scaleX * scaleY);
        }
    }
    return output;
}

std::uint32_t histogramBin(const Color& color, float minLuminance, float oneOverLuminanceRange) {
    const float l = color[0] * 0.2127f + color[1] * 0.7152f + color[2] * 0.0722f;
    if (l < 1e-6f) return 0;
    // With minimum 0 and range 1, a luminance of 0.5 falls in bin 32. Bin 63 needs the top of the
    // range or more, and a lit colour below the minimum goes to bin 1.
    return 1 + static_cast<std::uint32_t>(std::clamp((l - minLuminance) * oneOverLuminanceRange, 0.0f, 1.0f) * 62.0f);
}

float histogramMean(const std::array<std::uint32_t, 64>& bins, std::uint32_t pixelCount, float minLuminance,
                    float luminanceRange) {
    std::uint32_t weighted = 0;
    for (std::uint32_t i = 0; i < bins.size(); i++) weighted += bins[i] * i;
    const std::int64_t lit = std::int64_t{pixelCount} - bins[0];
    // Bin 0 adds nothing to the sum and is taken out of the count, so black pixels do not pull the
    // mean down. The max avoids a division by 0 when all pixels are black.
    const float mean = static_cast<float>(weighted) / static_cast<float>(std::max<std::int64_t>(lit, 1));
    // Undoes the scaling of histogramBin: a mean bin of 32 gives 31 / 62, the middle of the range.
    return (mean - 1.0f) / 62.0f * luminanceRange + minLuminance;
}

std::vector<Color> smoothNormals(const std::vector<float>& positions, const std::vector<std::uint32_t>& colors,
                                 const std::vector<std::uint32_t>& faces, std::uint32_t start, std::uint32_t count) {
    using Vec = std::array<float, 3>;
    const auto position = [&](std::uint32_t v) { return Vec{positions[4 * v], positions[4 * v + 1], positions[4 * v + 2]}; };
    const auto sub = [](const Vec& a, const Vec& b) { return Vec{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto normalize = [](const Vec& a) {
        const float length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        return Vec{a[0] / length, a[1] / length, a[2] / length};
    };
    std::vector<Color> normals(colors.size(), Color{});
    // Indices left over after the last whole triangle are ignored.
    const std::uint32_t triangles = count / 3;
    for (std::uint32_t t = 0; t < triangles; t++) {
        for (std::uint32_t k = 0; k < 3; k++) {
            const std::uint32_t c = faces[start + 3 * t + k];
            Vec sum{};
            for (std::uint32_t f = 0; f < triangles; f++) {
                const std::uint32_t* u = &faces[start + 3 * f];
                const Vec e1 = sub(position(u[1]), position(u[0])), e2 = sub(position(u[2]), position(u[0]));
                // Normalising first gives each face the same weight whatever its area. The winding
                // sets the direction: (0,0,0), (2,0,0), (0,2,0) gives (0, 0, 1).
                const Vec n = normalize({e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                         e1[0] * e2[1] - e1[1] * e2[0]});
                for (std::uint32_t j = 0; j < 3; j++) {
                    const Vec d = sub(position(u[j]), position(c));
                    // Compares the squared distance, which works as the limit is 1. The test runs
                    // per corner, so a face with two matching corners adds its normal twice.
                    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= 1.0f && colors[u[j]] == colors[c]) {
                        for (int i = 0; i < 3; i++) sum[i] += n[i];
                    }
                }
            }
            const Vec n = normalize(sum);
            // A vertex shared by several triangles is computed again with the same result. The 1
            // in the last place tells computed vertices from untouched ones.
            normals[c] = {n[0], n[1], n[2], 1.0f};
        }
    }
    return normals;
}

}  // namespace Kiln::reference
