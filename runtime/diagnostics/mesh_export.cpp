/*
 * Builds the whole document in one string and hands it to the stream at the end, so a number that
 * fails to format throws before a byte is out. write_mesh_json walks vertices, then triangles;
 * their coordinates and normals go through append_vector to append_mesh_float, and the integers
 * through append_number.
 */
#include "runtime/diagnostics/mesh_export.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <stdexcept>

namespace zvk::diagnostics {
namespace {

// These masks split an IEEE 754 single into sign, exponent and mantissa; the quiet bit is the top
// mantissa bit. 0xffc00000 is thus negative, all-ones exponent, mantissa equal to quiet_bit.
constexpr std::uint32_t sign_bit = 0x8000'0000;
constexpr std::uint32_t exponent_bits = 0x7f80'0000;
constexpr std::uint32_t mantissa_bits = 0x007f'ffff;
constexpr std::uint32_t quiet_bit = 0x0040'0000;

template <typename T>
void append_number(std::string& text, T value) {
    char digits[64];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    if (error != std::errc()) throw std::runtime_error(std::string(mesh_number_error));
    text.append(digits, end);
}

void append_vector(std::string& text, const std::array<float, 3>& v) {
    text += '[';
    append_mesh_float(text, v[0]);
    text += ',';
    append_mesh_float(text, v[1]);
    text += ',';
    append_mesh_float(text, v[2]);
    text += ']';
}

}  // namespace

void append_mesh_unsigned(std::string& text, std::uint32_t value) { append_number(text, value); }

void append_mesh_float(std::string& text, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const bool negative = (bits & sign_bit) != 0;
    if (negative) text += '-';
    // An all-ones exponent means infinity or NaN. The exact negative default NaN must be tested
    // before the general quiet case, which would also match it: 0xffc00000 gives "-nan(ind)",
    // 0xffc00001 gives "-nan".
    if ((bits & exponent_bits) == exponent_bits) {
        const std::uint32_t mantissa = bits & mantissa_bits;
        if (mantissa == 0) text += "inf";
        else if (negative && mantissa == quiet_bit) text += "nan(ind)";
        else if ((mantissa & quiet_bit) != 0) text += "nan";
        else text += "nan(snan)";
        return;
    }
    // to_chars with a precision writes what printf's %g writes in the C locale.
    char digits[64];
    // The sign is already written, so it is cleared here, which also makes negative zero come out
    // as "-0".
    const double magnitude = static_cast<double>(std::bit_cast<float>(bits & ~sign_bit));
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::general, 6);
    if (error != std::errc()) throw std::runtime_error(std::string(mesh_number_error));
    text.append(digits, end);
}

void write_mesh_json(std::ostream& out, const TrackMesh& mesh, std::uint32_t level, std::uint64_t generation) {
    constexpr std::size_t triangle_cap = 262'144;
    constexpr std::size_t vertex_cap = 131'072;
    std::string text;
    // An estimate, not a limit: 2,000 triangles and 1,000 vertices reserve 228,128 bytes. The caps
    // bound only the reservation; a larger mesh is still written in full.
    const std::size_t reserve = std::min(mesh.triangles.size(), triangle_cap) * 100 +
                                std::min(mesh.vertices.size(), vertex_cap) * 28 + 128;
    text.reserve(reserve);

    text += "{\"schema\":1,\"level\":";
    append_mesh_unsigned(text, level);
    text += ",\"generation\":";
    // The generation has 64 bits, so it bypasses append_mesh_unsigned, which takes 32.
    append_number(text, generation);
    text += ",\"blocks\":";
    append_mesh_unsigned(text, mesh.blocks);
    text += ",\"vertices\":[";
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        // The comma goes before each element except the first, so an empty list stays "[]".
        if (i != 0) text += ',';
        append_vector(text, mesh.vertices[i]);
    }
    text += "],\"triangles\":[";
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        const MeshTriangle& t = mesh.triangles[i];
        if (i != 0) text += ',';
        text += "{\"v\":[";
        append_mesh_unsigned(text, t.vertex_a);
        text += ',';
        append_mesh_unsigned(text, t.vertex_b);
        text += ',';
        append_mesh_unsigned(text, t.vertex_c);
        text += "],\"flags\":";
        append_mesh_unsigned(text, t.flags);
        text += ",\"block\":";
        append_mesh_unsigned(text, t.block);
        text += ",\"normal\":";
        append_vector(text, t.normal);
        text += '}';
    }
    text += "]}\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace zvk::diagnostics
