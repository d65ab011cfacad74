// Feeds arbitrary PIF RAM blocks through SI DMA as the game would. A block the write accepts
// must be answered by the read-back, the answers must keep the block's layout, and a refused
// write must leave PIF RAM as it was.

#include "runtime/console/pif_command_block.h"
#include "runtime/console/internal/si_device.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk::console;
    if (size < 65) return 0;
    SiDevice si;
    for (std::size_t c = 0; c < controller_channel_count; ++c) {
        si.channels[c] = ControllerChannel{static_cast<std::uint16_t>(data[64] * 257u), data[64], data[64],
                                           static_cast<std::uint8_t>((data[64] >> c) & 1)};
    }
    std::vector<std::uint8_t> ram(0x100);
    for (std::size_t k = 0; k < 64; ++k) ram[k ^ 3] = data[k];
    const RdramView view{ram.data(), ram.size()};

    const std::array<std::uint8_t, pif_ram_size> before = si.pif_ram;
    if (!si_register_write(si, si_reg::pif_addr_wr64b, si_pif_ram_address, 0, view)) {
        if (si.pif_ram != before || si.busy != 0) std::abort();
        return 0;
    }
    if (!si_register_write(si, si_reg::pif_addr_rd64b, si_pif_ram_address, 1, view)) std::abort();
    // Answers go only into receive bytes: the answered block parses the same and checking it
    // again changes nothing.
    std::array<std::uint8_t, pif_ram_size> check = si.pif_ram;
    if (si.command_pending != 0 && (!pif_command_block(si, check, false, nullptr) || check != si.pif_ram)) {
        std::abort();
    }
    for (std::size_t k = 0; k < 64; ++k) {
        if (ram[k ^ 3] != si.pif_ram[k]) std::abort();
    }
    return 0;
}
