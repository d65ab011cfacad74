// Fuzzes the native inflate with hostile guest RAM: the input chooses the source, the destination,
// the stack pointer and the declared size and gives the stream, over the cartridge's resident
// section. No host fault, only the known outcomes, no byte changed by a rejection, and success
// only with every declared byte produced.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "game/native/native.h"
#include "guest_programs/test_cartridge_program.h"
#include "runtime/execution/execution.h"

namespace {

std::uint32_t word_of(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

const std::vector<std::uint8_t>& resident_ram() {
    static const std::vector<std::uint8_t> ram = [] {
        std::vector<std::uint8_t> r(zvk::execution::rdram_size);
        const auto& section = zvk::guest_programs::test_cartridge_program::program_sections()[0];
        std::memcpy(r.data() + (section.vram & 0x3F'FFFFu), section.words, (section.size + 3) & ~3u);
        return r;
    }();
    return ram;
}

bool known(std::string_view outcome) {
    for (std::string_view k : {"invalid-guest-context", "invalid-asset-address", "declared-size-out-of-range",
                               "output-length-mismatch", "invalid-guest-address", "host-memory", "decode-work-limit",
                               "unexpected-output-write", "unknown-block-type"})
        if (outcome == k) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk;
    if (size < 16) return 0;
    // Guest RAM and what it must still hold after a rejection, both kept between runs: only the
    // stream's bytes are put back, and after a success the whole RAM.
    static std::vector<std::uint8_t> ram = resident_ram(), expected = ram;
    // Words 0-2: source, destination and stack pointer, near the guest's own ranges or anywhere;
    // word 3: the declared size (small unless its top bit asks for any); the rest: the stream.
    const auto address = [](std::uint32_t w) { return (w & 1u) ? w : 0x8020'0000u + (w & 0x1F'FFFCu); };
    const std::uint32_t source = address(word_of(data)), destination = address(word_of(data + 4));
    const std::uint32_t sp = address(word_of(data + 8)) | (word_of(data + 8) & 2u);
    const std::uint32_t declared = word_of(data + 12) & 0x8000'0000u ? word_of(data + 12) : word_of(data + 12) & 0xFF;
    const std::uint64_t offset = std::uint64_t{source} - 0x8000'0000u;
    std::size_t placed = 0;
    for (; offset < ram.size() && placed + 12 < size && offset + placed < ram.size(); ++placed) {
        const std::uint8_t b = placed < 4 ? static_cast<std::uint8_t>(declared >> (8 * placed)) : placed == 4 ? 0 : data[12 + placed];
        ram[(offset + placed) ^ 3u] = expected[(offset + placed) ^ 3u] = b;
    }
    zadezo_context ctx{};
    ctx.gpr[4] = execution::sign_extend_32(source);
    ctx.gpr[5] = execution::sign_extend_32(destination);
    ctx.gpr[29] = execution::sign_extend_32(sp);
    ctx.gpr[31] = execution::sign_extend_32(0x8000'0400u);
    const zadezo_context start = ctx;
    const game::InflateOutcome outcome = game::native_inflate_asset(ram.data(), &ctx);
    if (outcome.outcome == nullptr) {
        if (outcome.produced != outcome.declared || static_cast<std::uint32_t>(ctx.gpr[2]) != destination) __builtin_trap();
        ram = expected = resident_ram();
        return 0;
    }
    if (!known(outcome.outcome) || outcome.produced > outcome.declared) __builtin_trap();
    if (std::memcmp(ram.data(), expected.data(), ram.size()) != 0 || std::memcmp(&ctx, &start, sizeof ctx) != 0) __builtin_trap();
    const std::vector<std::uint8_t>& resident = resident_ram();
    for (std::size_t k = 0; k < placed; ++k) ram[(offset + k) ^ 3u] = expected[(offset + k) ^ 3u] = resident[(offset + k) ^ 3u];
    return 0;
}
