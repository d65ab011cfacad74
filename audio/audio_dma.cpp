// SP DMA, the overlay tables and the overlay runner.
#include "audio/audio_dma.h"

#include <array>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "runtime/guest_os/guest_os.h"

namespace zvk::audio {
namespace {

// The DMA entry points take no context argument, so they find their run through this pointer. It
// does not own the context.
thread_local AudioDmaContext* current_context = nullptr;
std::uint32_t secondary_swaps = 0;

// Length 0xFFF passes and 0x1000 does not, so an accepted transfer is at most 4,096 bytes.
constexpr std::uint32_t dma_limit_bits = ~std::uint32_t{0xFFF};  // IMEM, beyond 4 KiB, count or skip
// Keeps bits 3 to 22, so 0xA001'2347 becomes 0x01'2340.
constexpr std::uint32_t rdram_address_mask = 0x7F'FFF8;
// Keeps bit 23 as well: 0x80'0100 stays 0x80'0100 for the window test while RAM is accessed at
// 0x100.
constexpr std::uint32_t watched_address_mask = 0xFF'FFF8;
constexpr std::uint32_t dmem_start_mask = 0xFF8;

// Built at program start, read-only afterwards: IMEM address to slot, then per slot the overlay's
// offset from the microcode address to the overlay variant.
const std::map<std::uint32_t, std::uint32_t> overlay_slots = {{0x1238, 0}};
// Indexed by the slot found in overlay_slots, so a new slot there needs its own map here.
const std::array<std::map<std::uint32_t, std::uint32_t>, 1> overlay_variants = {{{{0x1B8, 0}, {0xF80, 1}}}};

// Throws with the guest runtime's own message text. The reference points into the map, which must
// outlive it.
template <typename Map>
const typename Map::mapped_type& at_or_throw(const Map& map, const typename Map::key_type& key) {
    const auto found = map.find(key);
    if (found == map.end()) throw std::out_of_range(std::string(guest_os::invalid_map_key));
    return found->second;
}

// Null when the transfer cannot go ahead; the fault is then already recorded.
AudioDmaContext* begin_transfer(std::uint32_t memory_address, std::uint32_t length) {
    AudioDmaContext* context = current_context;
    if (context == nullptr) return nullptr;
    // Or-ing the two values lets one mask reject a high bit in either.
    if (context->memory == nullptr || ((memory_address | length) & dma_limit_bits) != 0) {
        context->fault = true;
        return nullptr;
    }
    return context;
}

}  // namespace

// Only the address is stored, so the context must outlive the scope.
AudioDmaScope::AudioDmaScope(AudioDmaContext& context) noexcept { current_context = &context; }
AudioDmaScope::~AudioDmaScope() { current_context = nullptr; }
AudioDmaContext* current_audio_dma_context() noexcept { return current_context; }

std::uint32_t secondary_variant_swaps() noexcept { return secondary_swaps; }
void reset_secondary_variant_swaps() noexcept { secondary_swaps = 0; }

// The resident function runs first; each overlay_swap exit then names the next variant through the
// context's DMA fields. Any other exit code ends the loop and is returned.
std::uint32_t run_audio_microcode(const AudioMicrocodeTranslation& translation, std::uint8_t* guest_ram,
                                  std::uint32_t microcode_address) {
    MicrocodeContext context{};
    std::array<std::uint32_t, overlay_variants.size()> selected{};
    std::uint32_t code = translation.resident(guest_ram, &context);
    while (code == microcode_exit::overlay_swap) {
        const std::uint32_t slot = at_or_throw(overlay_slots, context.dma_memory_address);
        // Unsigned subtraction wraps, so 0x0E80 - 0xFFFF'FF00 still gives 0xF80. Both lookups come
        // before the call, so an unlisted swap throws before a variant runs.
        const std::uint32_t variant = at_or_throw(overlay_variants[slot], context.dma_dram_address - microcode_address);
        selected[slot] = variant;
        if (variant == 1) ++secondary_swaps;
        // The same context goes in again, which carries register state across the swap.
        code = translation.overlay_variants[variant](guest_ram, &context);
    }
    return code;
}

}  // namespace zvk::audio

extern "C" {

void rsp_dma_read(std::uint32_t memory_address, std::uint32_t dram_address, std::uint32_t length) noexcept {
    zvk::audio::AudioDmaContext* context = zvk::audio::begin_transfer(memory_address, length);
    if (context == nullptr) return;
    // The length holds the byte count less one, rounded up to 8: 0 gives 8, 8 gives 16.
    const std::uint32_t size = (length | 7) + 1;
    std::array<std::uint8_t, zvk::audio::rsp_dmem_size> staging{};
    // Reading into staging first leaves DMEM untouched when the read is refused.
    if (!context->memory->read(0, dram_address & zvk::audio::rdram_address_mask, {staging.data(), size})) {
        context->fault = true;
        return;
    }
    ++context->reads;
    context->bytes_read += size;
    const std::uint32_t start = memory_address & zvk::audio::dmem_start_mask;
    // start + i can pass 0xFFF; wrapping is left to the accessor.
    for (std::uint32_t i = 0; i < size; ++i) zvk::audio::rsp_set_dmem_byte(start + i, staging[i]);
}

void rsp_dma_write(std::uint32_t memory_address, std::uint32_t dram_address, std::uint32_t length) noexcept {
    zvk::audio::AudioDmaContext* context = zvk::audio::begin_transfer(memory_address, length);
    if (context == nullptr) return;
    const std::uint32_t size = (length | 7) + 1;
    std::array<std::uint8_t, zvk::audio::rsp_dmem_size> staging{};
    const std::uint32_t start = memory_address & zvk::audio::dmem_start_mask;
    for (std::uint32_t i = 0; i < size; ++i) staging[i] = zvk::audio::rsp_dmem_byte(start + i);
    const std::span<const std::uint8_t> bytes{staging.data(), size};
    if (!context->memory->write(0, dram_address & zvk::audio::rdram_address_mask, bytes)) {
        context->fault = true;
        return;
    }
    ++context->writes;
    context->bytes_written += size;
    // Wraps to a large value for an address below the window, which the first comparison below
    // rules out.
    const std::uint32_t offset = (dram_address & zvk::audio::watched_address_mask) - context->window_base;
    const bool inside = (dram_address & zvk::audio::watched_address_mask) >= context->window_base &&
                        offset < context->window_size && size <= context->window_size - offset;
    if (!inside) return;
    // RAM is already written and counted here, so a refusal sets the fault without undoing the
    // write.
    if (!context->memory->write_watched(offset, bytes)) {
        context->fault = true;
        return;
    }
    ++context->watched_writes;
    context->watched_bytes += size;
}

}  // extern "C"
