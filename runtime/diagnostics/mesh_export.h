#pragma once
// The level's walkable track as a JSON document for the launcher's live map, also used for the
// collision surfaces of the live export. Numbers are formatted here, independent of stream flags
// and locale, and the document reaches the stream in one write.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::diagnostics {

inline constexpr std::string_view mesh_number_error = "mod mesh JSON number";

struct MeshTriangle {
    std::uint32_t vertex_a = 0;
    std::uint32_t vertex_b = 0;
    std::uint32_t vertex_c = 0;
    std::uint32_t flags = 0;  // surface flags as the game stores them
    std::uint32_t block = 0;  // track block that holds the face
    std::array<float, 3> normal{};
};

struct TrackMesh {
    std::vector<std::array<float, 3>> vertices;
    std::vector<MeshTriangle> triangles;  // indices are checked by the producer
    std::uint32_t blocks = 0;
};

/// Appends the whole document, ending in "\n", in one write. Throws std::runtime_error
/// "mod mesh JSON number" (writing nothing) when a number cannot be formatted.
void write_mesh_json(std::ostream& out, const TrackMesh& mesh, std::uint32_t level, std::uint64_t generation);

void append_mesh_unsigned(std::string& text, std::uint32_t value);
/// "-" for a set sign bit, then "inf", "nan(ind)" (negative default NaN), "nan", "nan(snan)",
/// or the magnitude as printf's %g would write it.
void append_mesh_float(std::string& text, float value);

}  // namespace zvk::diagnostics
