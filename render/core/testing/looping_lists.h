#pragma once
// Display lists that branch back on themselves, as a broken game might send them: the test
// cartridge's frame set-up (a colour image, fill mode, matrices, a viewport), then a body run
// again and again through an F3D branch. Each one must end at the State's recording bounds.

#include <cstdint>
#include <string>
#include <vector>

namespace Kiln::testing {

inline constexpr std::uint32_t loopingListAddress = 0x1000;
inline constexpr std::size_t loopingListRAMBytes = 4 * 1024 * 1024;

struct LoopingList {
    const char* name;
    std::vector<std::uint32_t> body;  // word pairs before the branch back
    std::string reason;               // the bound it ends at
};

namespace looping_detail {
inline constexpr std::uint32_t loopAddress = 0x1100;
inline constexpr std::uint32_t matrixAddress = 0x2000;
inline constexpr std::uint32_t viewportAddress = 0x2080;
inline constexpr std::uint32_t verticesAddress = 0x2100;
}  // namespace looping_detail

inline std::vector<LoopingList> loopingLists() {
    using namespace looping_detail;
    return {// Rectangles in one state join one draw: their corners reach the bound.
            {"fill_rectangles", {0xF64FC3BC, 0}, "it records more than 262144 vertices"},
            // Two colour images in turn, each with a fill: every change ends a pair.
            {"colour_images",
             {0xFF10013F, 0x00100000, 0xF64FC3BC, 0, 0xFF10013F, 0x00200000, 0xF64FC3BC, 0},
             "it records more than 4096 framebuffer pairs"},
            // One cycle: four vertices and two triangles each time round.
            {"vertices_and_triangles",
             {0xBA001402, 0x00000000, 0x04300040, verticesAddress, 0xBF000000, 0x00000A14, 0xB5000000, 0x000A141E},
             "it records more than 262144 vertices"},
            {"full_sync", {0xF64FC3BC, 0, 0xE9000000, 0}, "it runs more than 32 full syncs"}};
}

/// Lays `loop` into `ram` (host-order words of loopingListRAMBytes) with its list at loopingListAddress.
inline void writeLoopingList(std::vector<std::uint32_t>& ram, const LoopingList& loop) {
    using namespace looping_detail;
    ram.assign(loopingListRAMBytes / 4, 0);
    const auto words = [&ram](std::uint32_t address, const std::vector<std::uint32_t>& values) {
        for (std::size_t i = 0; i < values.size(); i++) ram[address / 4 + i] = values[i];
    };
    words(loopingListAddress, {0xFF10013F, 0x00100000, 0xBA001402, 0x00300000, 0xF7000000, 0xF801F801, 0x01030040,
                               matrixAddress, 0x01020040, matrixAddress, 0x03800010, viewportAddress, 0x06010000,
                               loopAddress});
    std::vector<std::uint32_t> body = loop.body;
    body.insert(body.end(), {0x06010000, loopAddress});  // DL: branch back, no return
    words(loopAddress, body);
    // The identity: integer halves 1 on the diagonal, fractions 0.
    words(matrixAddress, {0x00010000, 0, 0x00000001, 0, 0, 0x00010000, 0, 0x00000001});
    words(viewportAddress, {(640u << 16) | 480u, 511u << 16, (640u << 16) | 480u, 511u << 16});
    // Four vertices: x and y, z and flag, s and t, an RGBA colour. They make no rectangle, so the
    // triangles over them share one draw and the vertices run out first.
    words(verticesAddress, {0x00000000, 0, 0, 0xFF0000FF, 0x00010000, 0, 0, 0x00FF00FF, 0x00010001, 0, 0, 0x0000FFFF,
                            0x00000002, 0, 0, 0xFFFFFFFF});
}

}  // namespace Kiln::testing
