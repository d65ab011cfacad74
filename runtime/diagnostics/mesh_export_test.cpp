/*
 * Pins the exact text of the mesh document and its numbers. Float forms are checked from chosen
 * bit patterns, from values at the format's edges and against printf on random bits; whole
 * documents are then compared byte for byte.
 */
#include "runtime/diagnostics/mesh_export.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zvk::diagnostics {
namespace {

std::string mesh_float(float value) {
    std::string text;
    append_mesh_float(text, value);
    return text;
}

TEST(MeshExport, FloatForms) {
    struct Case {
        std::uint32_t bits;
        const char* expected;
    };
    // Bit patterns are used because NaNs that differ only in payload need different text, such as
    // 0xffc00000 and 0xffc00001.
    const Case cases[] = {
        {0x0000'0000, "0"},         {0x8000'0000, "-0"},        {0x7f80'0000, "inf"},
        {0xff80'0000, "-inf"},      {0xffc0'0000, "-nan(ind)"}, {0x7fc0'0000, "nan"},
        {0xffc0'0001, "-nan"},      {0x7fe0'0000, "nan"},       {0x7f80'0001, "nan(snan)"},
        {0xffbf'ffff, "-nan(snan)"},
    };
    for (const Case c : cases) EXPECT_EQ(mesh_float(std::bit_cast<float>(c.bits)), c.expected) << std::hex << c.bits;

    struct Value {
        float value;
        const char* expected;
    };
    // Six significant digits, with an exponent once it is below -4 or reaches 6: 0.0001 stays
    // plain, 0.00001 becomes 1e-05, and 999999.5 rounds up to 1e+06.
    const Value values[] = {
        {0.1f, "0.1"},          {1e7f, "1e+07"},         {123456.7f, "123457"}, {0.00001f, "1e-05"},
        {0.0001f, "0.0001"},    {0.5f, "0.5"},           {100000.0f, "100000"}, {1234.567f, "1234.57"},
        {-2.5f, "-2.5"},        {1.5e7f, "1.5e+07"},     {3.4028235e38f, "3.40282e+38"},
        {1e-45f, "1.4013e-45"}, {999999.5f, "1e+06"},
    };
    for (const Value v : values) EXPECT_EQ(mesh_float(v.value), v.expected) << v.expected;
}

TEST(MeshExport, FiniteFloatsMatchPrintfGeneralFormat) {
    // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
    std::mt19937 random(42);
    for (int i = 0; i < 20'000; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        // Infinities and NaNs have their own spellings here, covered by FloatForms, so they are
        // not compared with printf.
        if (!std::isfinite(value)) continue;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", static_cast<double>(value));
        ASSERT_EQ(mesh_float(value), expected) << std::hexfloat << value;
    }
}

TEST(MeshExport, EmptyMeshIsTheFrame) {
    std::ostringstream out;
    write_mesh_json(out, TrackMesh{}, 0, 0);
    EXPECT_EQ(out.str(), "{\"schema\":1,\"level\":0,\"generation\":0,\"blocks\":0,\"vertices\":[],\"triangles\":[]}\n");
}

TEST(MeshExport, DocumentWithVerticesTrianglesAndLargestNumbers) {
    TrackMesh mesh;
    mesh.blocks = 3;
    mesh.vertices = {{0.1f, -0.0f, 1e7f}, {1.0f, 2.0f, 3.0f}};
    // Index 4294967295 names no vertex of this mesh: the writer prints indices without checking
    // them. Flags 0x20 must come out as decimal 32.
    mesh.triangles = {{0, 1, 4294967295u, 0x20, 2, {0.0f, 1.0f, -0.5f}}, {1, 0, 1, 0, 0, {1.0f, 0.0f, 0.0f}}};
    std::ostringstream out;
    out << std::hex << std::showpos;  // stream flags must not matter
    write_mesh_json(out, mesh, 4294967295u, 18446744073709551615ull);
    EXPECT_EQ(out.str(),
              "{\"schema\":1,\"level\":4294967295,\"generation\":18446744073709551615,\"blocks\":3,"
              "\"vertices\":[[0.1,-0,1e+07],[1,2,3]],\"triangles\":["
              "{\"v\":[0,1,4294967295],\"flags\":32,\"block\":2,\"normal\":[0,1,-0.5]},"
              "{\"v\":[1,0,1],\"flags\":0,\"block\":0,\"normal\":[1,0,0]}]}\n");
}

TEST(MeshExport, UnsignedAppendsDecimalDigits) {
    // The leading "x" shows that the digits are added to the text and do not replace it.
    std::string text = "x";
    append_mesh_unsigned(text, 0);
    append_mesh_unsigned(text, 4294967295u);
    EXPECT_EQ(text, "x04294967295");
}

}  // namespace
}  // namespace zvk::diagnostics
