// Fuzzes the native pool scan with hostile guest RAM: the input chooses the descriptor's address
// and words, the registers at the loop's head and the nodes' bytes. No host fault, RAM never
// written, the registers untouched by a refusal, and a success only with the end node inside the
// pool and the best block a free one of at least the size asked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/native/native.h"
#include "runtime/execution/execution.h"

namespace {

std::uint32_t word_of(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk;
    if (size < 32) return 0;
    static std::vector<std::uint8_t> ram(execution::rdram_size);
    // Word 0: the descriptor's address, near the end of RAM or anywhere; words 1-3: its capacity,
    // count and node array (mostly small and near it); words 4-6: the owner or size, a flag word
    // and a register-damage word; the rest: the nodes' bytes from the node array on.
    const bool release = (data[31] & 1) != 0;
    const std::uint32_t w0 = word_of(data);
    const std::uint32_t descriptor = (w0 & 1u) ? w0 : 0x803F'0000u + (w0 & 0xFFFCu);
    const std::uint32_t capacity = (data[30] & 1) ? word_of(data + 4) : word_of(data + 4) & 0x3F;
    const std::uint32_t count = (data[30] & 2) ? word_of(data + 8) : word_of(data + 8) & 0x3F;
    const std::uint32_t w3 = word_of(data + 12);
    const std::uint32_t nodes = (data[30] & 4) ? w3 : 0x803F'8000u + (w3 & 0x7FFCu);
    const auto put = [&](std::uint32_t address, std::uint32_t value) {
        if (address >= 0x8000'0000u && address - 0x8000'0000u <= ram.size() - 4 && (address & 3) == 0)
            execution::store_u32(ram.data(), address, value);
    };
    put(descriptor, capacity);
    put(descriptor + 4, count);
    put(descriptor + 8, nodes);
    for (std::size_t k = 32; k + 4 <= size; k += 4) put(nodes + static_cast<std::uint32_t>(k - 32), word_of(data + k));
    const std::vector<std::uint8_t> before = ram;

    zadezo_context ctx{};
    const std::uint32_t argument = word_of(data + 16);
    if (release) {
        ctx.gpr[3] = execution::sign_extend_32(nodes);
        ctx.gpr[4] = execution::sign_extend_32(argument);
        ctx.gpr[6] = 20;
    } else {
        ctx.gpr[8] = execution::sign_extend_32(nodes);
        ctx.gpr[9] = 20;
        ctx.gpr[6] = 0x7FFF'FFFF;
        ctx.gpr[16] = ~0ull;
        ctx.gpr[17] = execution::sign_extend_32(argument);
    }
    ctx.gpr[7] = ~0ull;
    // Some runs damage one register of the head's set.
    const std::uint32_t damage = word_of(data + 24);
    if ((damage & 0xF) == 0) ctx.gpr[(damage >> 4) & 31] ^= std::uint64_t{damage >> 9} | 1u;
    const zadezo_context start = ctx;
    const bool done = game::run_cutscene_pool_step(ram.data(), execution::rdram_size, &ctx, release, descriptor);
    if (std::memcmp(ram.data(), before.data(), ram.size()) != 0) __builtin_trap();
    if (!done) {
        if (std::memcmp(&ctx, &start, sizeof ctx) != 0) __builtin_trap();
        return 0;
    }
    const std::uint64_t end = release ? ctx.gpr[5] : ctx.gpr[4];
    if (end >= capacity || capacity > 32'768 || ctx.hi != 0 || ctx.lo != execution::sign_extend_32(static_cast<std::uint32_t>(end * 20)))
        __builtin_trap();
    if (!release && ctx.gpr[16] != ~0ull) {
        const std::uint32_t best = nodes + static_cast<std::uint32_t>(ctx.gpr[16]) * 20;
        const auto best_size = static_cast<std::int32_t>(execution::load_u32(ram.data(), best + 4));
        if (ctx.gpr[16] >= capacity || execution::load_u16(ram.data(), best + 8) != 0 ||
            best_size < static_cast<std::int32_t>(argument) || static_cast<std::int64_t>(ctx.gpr[6]) != best_size)
            __builtin_trap();
    }
    return 0;
}
