/*
 * Runs two guest routines as host code and keeps two process-wide callback hooks. Each pre-check
 * finishes before anything is written, then hands over to a native body that does the work and
 * leaves the registers with the values the guest loop ends on. Each hook is a plain slot plus an
 * atomic pointer to it: the setter clears the pointer, fills the slot and publishes it again, and
 * the extern "C" entry points do nothing while the pointer is null.
 */
#include "runtime/execution/fast_paths.h"

#include <atomic>

namespace zvk::execution {
namespace {

constexpr std::uint32_t t6 = 14, a0 = 4, at = 1, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13;
constexpr std::uint32_t mask_side = 64;
constexpr std::uint32_t mask_bytes = mask_side * mask_side;

struct LateYieldObserver {
    void (*observer)(void*, std::uint32_t) noexcept = nullptr;
    void* data = nullptr;
};
std::atomic<const LateYieldObserver*> g_late_yield{nullptr};
LateYieldObserver g_late_yield_slot;

}  // namespace

bool try_native_smoothing(std::uint8_t* rdram, zadezo_context* ctx) noexcept {
    if (rdram == nullptr || ctx == nullptr || ctx->gpr[0] != 0) return false;
    const std::uint64_t a = ctx->gpr[a0];
    const auto low = static_cast<std::uint32_t>(a);
    // The 0x24 is the pointer word's offset 0x20 plus its 4 bytes, so the highest accepted a0 puts
    // that word's last byte on the last byte of RDRAM.
    if (a != sign_extend_32(low) || (low & 3) != 0 || low < kseg0_base || low > kseg0_base + rdram_size - 0x24) return false;
    const std::uint32_t word_at = low + 0x20;
    const std::uint32_t b = load_u32(rdram, word_at);
    // Summed in 64 bits, since b + 4096 could wrap in 32 and pass the upper bound.
    if ((b & 3) != 0 || b < kseg0_base || std::uint64_t{b} + mask_bytes > std::uint64_t{kseg0_base} + rdram_size) return false;
    // The native body reads the mask pointer once, so a mask that covers the pointer word is
    // refused. Both ranges are half-open: b == word_at + 4 is accepted.
    if (b < word_at + 4 && word_at < b + mask_bytes) return false;
    smooth_64x64_native(rdram, ctx);
    return true;
}

bool try_native_cache_walk(std::uint8_t* rdram, zadezo_context* ctx) noexcept {
    if (rdram == nullptr || ctx == nullptr || ctx->gpr[0] != 0) return false;
    dcache_walk_native(rdram, ctx);
    return true;
}

void smooth_64x64_native(std::uint8_t* rdram, zadezo_context* ctx) noexcept {
    const std::uint32_t b = load_u32(rdram, static_cast<std::uint32_t>(ctx->gpr[a0]) + 0x20);
    const auto at_cell = [&](std::uint32_t r, std::uint32_t c) { return b + r * mask_side + c; };
    for (std::uint32_t r = 1; r < mask_side - 1; ++r) {
        for (std::uint32_t c = 1; c < mask_side - 1; ++c) {
            std::uint32_t sum = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (dr != 0 || dc != 0) sum += load_u8(rdram, at_cell(r + dr, c + dc));
            // Because results go back in place, the row above and the cell to the left are already
            // filtered while the rest still hold old values; a separate output buffer would change
            // the result. The sum is at most 8 * 255 = 2040, and 2040 >> 3 = 255 still fits a
            // byte.
            store_u8(rdram, at_cell(r, c), static_cast<std::uint8_t>(sum >> 3));
        }
    }
    // Read before the word pass below rewrites this corner. The 3 x 3 pass never stores to it, as
    // it is on the border.
    const std::uint8_t last_neighbour = load_u8(rdram, at_cell(mask_side - 1, mask_side - 1));
    std::uint32_t last = 0;
    for (std::uint32_t w = 0; w < mask_bytes; w += 4) {
        // Masking before the shift keeps bits from crossing into the next byte: 0xABCD1234 becomes
        // 0x0A0C0103.
        last = (load_u32(rdram, b + w) & 0xF0F0'F0F0u) >> 4;
        store_u32(rdram, b + w, last);
    }
    // The guest loops' registers at their ends: row and column counters, the last cell and the
    // last neighbour read, the mask constant in a0 and the word pointer past the mask.
    ctx->gpr[t0] = sign_extend_32(b + mask_bytes);
    ctx->gpr[t1] = mask_side - 1;
    ctx->gpr[t2] = 0;
    ctx->gpr[t3] = sign_extend_32(at_cell(mask_side - 2, mask_side - 2));
    ctx->gpr[t4] = sign_extend_32(last);
    ctx->gpr[t5] = last_neighbour;
    ctx->gpr[t6] = 0;
    ctx->gpr[a0] = sign_extend_32(0xF0F0'F0F0u);
}

void dcache_walk_native(std::uint8_t*, zadezo_context* ctx) noexcept {
    ctx->gpr[t0] = sign_extend_32(0x8000'2000u);
    ctx->gpr[t1] = sign_extend_32(0x8000'1FF0u);
    ctx->gpr[t2] = 0x2000;
    ctx->gpr[at] = 0;
}

void set_late_graphics_yield_observer(void (*observer)(void* data, std::uint32_t task) noexcept, void* data) noexcept {
    // Unpublished first, so a reader that loads the pointer from here on finds null and not a slot
    // being rewritten.
    g_late_yield.store(nullptr, std::memory_order_release);
    if (observer == nullptr) return;
    g_late_yield_slot = LateYieldObserver{observer, data};
    // Pairs with the acquire load in complete_late_graphics_yield: whoever sees the pointer also
    // sees both fields.
    g_late_yield.store(&g_late_yield_slot, std::memory_order_release);
}

namespace {
struct PoolStepSlot {
    CutscenePoolStep step;
    void* data;
};
PoolStepSlot g_pool_step_slot{};
std::atomic<const PoolStepSlot*> g_pool_step{nullptr};
}  // namespace

void set_cutscene_pool_step(CutscenePoolStep step, void* data) noexcept {
    g_pool_step.store(nullptr, std::memory_order_release);
    if (step == nullptr) return;
    g_pool_step_slot = PoolStepSlot{step, data};
    g_pool_step.store(&g_pool_step_slot, std::memory_order_release);
}

void* cutscene_pool_step_data() noexcept {
    const PoolStepSlot* slot = g_pool_step.load(std::memory_order_acquire);
    return slot != nullptr ? slot->data : nullptr;
}

}  // namespace zvk::execution

extern "C" void cutscene_pool_native(std::uint32_t release, std::uint32_t table, zadezo_context* ctx) {
    const zvk::execution::PoolStepSlot* slot = zvk::execution::g_pool_step.load(std::memory_order_acquire);
    if (slot != nullptr && ctx != nullptr) slot->step(slot->data, release, table, ctx);
}

extern "C" void complete_late_graphics_yield(std::uint32_t task) noexcept {
    const zvk::execution::LateYieldObserver* o = zvk::execution::g_late_yield.load(std::memory_order_acquire);
    if (o != nullptr) o->observer(o->data, task);
}
