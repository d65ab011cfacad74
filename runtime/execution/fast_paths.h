#pragma once
// The second forms of a few hot guest functions: the fast-path sets A, B and C (dual-path
// translations that reach device registers by a direct call instead of a page fault), their
// inline members, the guest memory reference with device-window diversion, and the two pre-checks
// that put a native body in place of a guest routine. The set switches and the generated variants
// are defined by the image library of every program, as `linked_translated_image` is; the
// dispatcher decides when each may run.

#include <cstdint>
#include <cstring>

#include "runtime/execution/guest_context.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/instruction_flags.h"
#include "runtime/execution/mips_decoding.h"
#include "runtime/execution/runtime_entry.h"

namespace zvk::execution {

// ---- Defined by the image library of every program ----------------------------------------------

/// A member of set A, B or C: runs it with (rdram, ctx) and answers true; any other address:
/// false, nothing touched.
bool dispatch_fastpath_a(std::uint32_t guest_address, std::uint8_t* rdram, zadezo_context* ctx);
bool dispatch_fastpath_b(std::uint32_t guest_address, std::uint8_t* rdram, zadezo_context* ctx);
bool dispatch_fastpath_c(std::uint32_t guest_address, std::uint8_t* rdram, zadezo_context* ctx);
/// Set D: `fastpath_pool_fit` for the game's pool fit routine (0x8004A69C) and
/// `fastpath_pool_release` for its release routine (0x8004ABF4) when the program has them; null
/// for every other address. Each is the dual-path translation of its routine with
/// `cutscene_pool_native` called once where control falls into the head of its scan loop.
GuestFunction dispatch_fastpath_d(std::uint32_t guest_address) noexcept;
void fastpath_pool_fit(std::uint8_t* rdram, zadezo_context* ctx);
void fastpath_pool_release(std::uint8_t* rdram, zadezo_context* ctx);
inline constexpr std::uint32_t cutscene_pool_fit_address = 0x8004'A69C;
inline constexpr std::uint32_t cutscene_pool_release_address = 0x8004'ABF4;
/// The game's table of cutscene pool descriptors (16 bytes apart), which both routines scan.
inline constexpr std::uint32_t cutscene_pool_table = 0x800F'D840;

/// The generated variant of the guest function at `guest_address` (the ordinary translation with
/// one native step inserted); null when the program has none.
GuestFunction generated_variant(std::uint32_t guest_address) noexcept;

/// The native body of the program's collision accessor (its translation without timing calls,
/// whose nested calls of itself go through `collision_call`); null when the program has none.
GuestFunction linked_collision_body() noexcept;

/// Forwards to `dispatch_fastpath_a`. Inline, as everything here that reaches `mmio_access`:
/// the reference stays with the code that links the MMIO monitor.
inline bool try_fastpath_a(std::uint32_t guest_address, std::uint8_t* rdram, zadezo_context* ctx) {
    return dispatch_fastpath_a(guest_address, rdram, ctx);
}

// ---- The device window ------------------------------------------------------------------------

/// Guest 0xA4000000..0xBFFFFFFF, host offsets 0x24000000..0x3FFFFFFF from `rdram`.
inline constexpr std::uint64_t device_window_offset = 0x2400'0000;
inline constexpr std::uint64_t device_window_size = 0x1C00'0000;

/// A sign-extended register value addresses the device window.
constexpr bool in_device_window(std::uint64_t address) noexcept {
    return address + 0x5C00'0000ull < device_window_size;
}

/// One guest location as generated code reaches it: loads and stores inside the device window go
/// to `mmio_access` first and are plain host accesses when it declines (or outside the window).
struct GuestMemoryRef {
    std::uint8_t* rdram;   // host pointer of guest 0x80000000
    std::uint8_t* host;    // host pointer of the location

    static GuestMemoryRef byte(std::uint8_t* rdram, std::uint64_t address) noexcept {
        return {rdram, rdram + byte_lane(window_offset(static_cast<std::uint32_t>(address)))};
    }
    static GuestMemoryRef halfword(std::uint8_t* rdram, std::uint64_t address) noexcept {
        return {rdram, rdram + halfword_lane(window_offset(static_cast<std::uint32_t>(address)))};
    }
    static GuestMemoryRef word(std::uint8_t* rdram, std::uint64_t address) noexcept {
        return {rdram, rdram + window_offset(static_cast<std::uint32_t>(address))};
    }

    bool in_device_window() const noexcept {
        return static_cast<std::uint64_t>(host - rdram) - device_window_offset < device_window_size;
    }

    std::uint8_t load_u8() const noexcept { return load<std::uint8_t>(); }
    std::uint16_t load_u16() const noexcept { return load<std::uint16_t>(); }
    std::uint32_t load_u32() const noexcept { return load<std::uint32_t>(); }
    const GuestMemoryRef& store_u8(std::uint8_t value) const noexcept { return store(value); }
    const GuestMemoryRef& store_u16(std::uint16_t value) const noexcept { return store(value); }
    const GuestMemoryRef& store_u32(std::uint32_t value) const noexcept { return store(value); }

private:
    template <typename T>
    T load() const noexcept {
        if (in_device_window()) {
            std::uint64_t cell = 0;
            if (mmio_access(host, sizeof(T), false, &cell)) return static_cast<T>(cell);
        }
        T value;
        std::memcpy(&value, host, sizeof(T));
        return value;
    }
    template <typename T>
    const GuestMemoryRef& store(T value) const noexcept {
        if (in_device_window()) {
            std::uint64_t cell = value;
            if (mmio_access(host, sizeof(T), true, &cell)) return *this;
        }
        std::memcpy(host, &value, sizeof(T));
        return *this;
    }
};

// ---- Inline members ---------------------------------------------------------------------------

/// A one-instruction leaf (LUI of a device page into t6, JR ra, and a LW into v0 or a SW of a0 in
/// the delay slot) that its set's switch performs itself. The translator recognises a member by
/// its address and these three words.
struct InlineMember {
    std::uint32_t address;
    char set;                  // 'a' or 'c'
    std::uint32_t lui, jr, access;
};

inline constexpr InlineMember inline_members[] = {
    {0x8009'7070, 'a', 0x3C0E'A450, 0x03E0'0008, 0x8DC2'0004},   // v0 = AI word at 0xA4500004
    {0x8009'8040, 'a', 0x3C0E'A410, 0x03E0'0008, 0xADC4'000C},   // DP word at 0xA410000C = a0
    {0x8009'8030, 'c', 0x3C0E'A404, 0x03E0'0008, 0xADC4'0010},   // SP word at 0xA4040010 = a0
    {0x8009'BA20, 'c', 0x3C0E'A404, 0x03E0'0008, 0x8DC2'0010},   // v0 = SP word at 0xA4040010
};

/// Accounts the member's three instructions in order and performs its access (set A through the
/// device-window rule, set C through the SP word helpers). `section` is the member's section.
inline void run_inline_member(const InlineMember& member, std::uint32_t section, std::uint8_t* rdram,
                              zadezo_context* ctx) {
    constexpr std::uint32_t t6 = 14, v0 = 2, a0 = 4;
    const std::uint32_t pc = member.address;
    step_instruction(make_instruction_flags(section, pc, member.lui, true), pc, member.lui, ctx);
    step_instruction(make_instruction_flags(section, pc + 4, member.jr, true), pc + 4, member.jr, ctx);
    step_instruction(make_instruction_flags(section, pc + 8, member.access, true), pc + 8, member.access, ctx);
    const std::uint64_t page = sign_extend_32(mips::imm(member.lui) << 16);
    ctx->gpr[t6] = page;
    const auto offset = static_cast<std::int16_t>(mips::imm(member.access));
    const bool load = mips::opcode(member.access) == mips::op_lw;
    if (member.set == 'a') {
        const GuestMemoryRef ref = GuestMemoryRef::word(rdram, page + static_cast<std::uint64_t>(std::int64_t{offset}));
        if (load) ctx->gpr[v0] = sign_extend_32(ref.load_u32());
        else ref.store_u32(static_cast<std::uint32_t>(ctx->gpr[a0]));
    } else if (load) {
        ctx->gpr[v0] = sign_extend_32(load_word_via_mmio(rdram, page, offset));
    } else {
        store_word_via_mmio(rdram, page, offset, static_cast<std::uint32_t>(ctx->gpr[a0]));
    }
}

// ---- Native bodies ----------------------------------------------------------------------------

/// The shadow-mask filter at 0x004015A8 and the data-cache walk of osWritebackDCacheAll at
/// 0x80098A10.
inline constexpr std::uint32_t native_smoothing_address = 0x0040'15A8;
inline constexpr std::uint32_t native_cache_walk_address = 0x8009'8A10;

/// Pre-checks a call of the shadow-mask filter (a0 canonical, aligned and in RAM; the 64 x 64
/// byte mask whose address is the word at a0 + 0x20 aligned, in RAM and clear of that word) and
/// then runs `smooth_64x64_native`. False leaves everything untouched.
bool try_native_smoothing(std::uint8_t* rdram, zadezo_context* ctx) noexcept;
/// Runs `dcache_walk_native` when rdram and ctx are present and r0 is 0.
bool try_native_cache_walk(std::uint8_t* rdram, zadezo_context* ctx) noexcept;

/// The whole filter: a 3 x 3 pass over the mask's interior (each byte the sum of its 8
/// neighbours >> 3, in place, row-major), then each word w becomes (w >> 4) & 0x0F0F0F0F; the
/// registers left as the guest loop leaves them. No checks of its own.
void smooth_64x64_native(std::uint8_t* rdram, zadezo_context* ctx) noexcept;
/// The walk's registers at its end (t0 = 0x80002000, t1 = 0x80001FF0, t2 = 0x2000, at = 0); the
/// walk has no memory effect here.
void dcache_walk_native(std::uint8_t* rdram, zadezo_context* ctx) noexcept;

}  // namespace zvk::execution

extern "C" {
/// The gameplay-trace mark of a graphics task whose yield came too late (the 0x800507F8
/// variant's step); records nothing while no observer is set.
void complete_late_graphics_yield(std::uint32_t task) noexcept;
}

namespace zvk::execution {
/// The session's observer of `complete_late_graphics_yield`; null removes it.
void set_late_graphics_yield_observer(void (*observer)(void* data, std::uint32_t task) noexcept, void* data) noexcept;

/// The session's native pool scan that `cutscene_pool_native` runs (release 0 fit, 1 release);
/// null removes it, and `cutscene_pool_native` then leaves everything as it is.
using CutscenePoolStep = void (*)(void* data, std::uint32_t release, std::uint32_t table, zadezo_context* ctx);
void set_cutscene_pool_step(CutscenePoolStep step, void* data) noexcept;
/// The data of the step in place; null without one.
void* cutscene_pool_step_data() noexcept;

/// The session's step that `collision_call` runs: one entry of the collision accessor, native or
/// translated, under the run's budget. Null removes it; `collision_call` then enters the native
/// body itself.
using CollisionCallStep = void (*)(void* data, std::uint8_t* rdram, zadezo_context* ctx);
void set_collision_call_step(CollisionCallStep step, void* data) noexcept;
}  // namespace zvk::execution

extern "C" {
/// Called by set D's pool routines at the head of their scan loop: the native scan of the pool
/// whose descriptor the registers name, rewriting the registers as the loop would leave them when
/// it may, else nothing. The loop then runs on with the registers as they stand.
void cutscene_pool_native(std::uint32_t release, std::uint32_t table, zadezo_context* ctx);
/// Called by the collision accessor's native body at each nested call of itself.
void collision_call(std::uint8_t* rdram, zadezo_context* ctx);
}
