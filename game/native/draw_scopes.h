#pragma once
// The draw fixes and call-trace scopes around the game's object draws. Draw fixes change one
// guest value for the duration of a draw routine and put it back afterwards: the level-of-detail
// override (slot 21), the animated camera's flag (slot 24), the door indicator's opacity (slot 1)
// and the drawn front-end object id, the outer scope of every call. Trace scopes record which
// routines run while a chosen one is active: the custom object (slot 18), the printed object's
// calls by type (slot 19) and the calls under a listed routine (slot 20).

#include <array>
#include <atomic>
#include <optional>
#include <cstdint>
#include <vector>

#include "game/bindings/bindings.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::guest_os {
class GameCallPath;
struct DispatchSession;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::game {

/// The game's routines and words the scopes watch (revision zvk-us-r0).
namespace draw_scopes {
inline constexpr std::uint32_t print_custom_object = 0x8000'AA34;  // owner.native.objPrintCustomObject
inline constexpr std::uint32_t print_model_object = 0x8000'CC64;   // game.objPrintModelObject
inline constexpr std::uint32_t print_object = 0x8000'DB94;         // game.objPrintObject
inline constexpr std::uint32_t front_draw_object = 0x8005'A0D0;    // game.frontDrawObject
inline constexpr std::uint32_t render_mode_byte = 0x800A'0A20;
inline constexpr std::uint32_t front_mode_byte = 0x800A'51B0;
inline constexpr std::uint32_t front_section = 41;
inline constexpr std::uint32_t front_site = 0x288C;                // return address in section 41
inline constexpr std::uint16_t door_indicator_type = 67;
inline constexpr std::uint32_t anim_camera_kind = 0x002F'001E;
/// The 64-byte camera matrix the front-end objects are drawn through.
inline constexpr std::uint32_t front_object_matrix = 0x800F'AAF0;
inline constexpr std::uint32_t first_scaled_front_object = 27, last_scaled_front_object = 36;
inline constexpr float front_object_row_scale = 1.03125f;
inline constexpr std::size_t print_call_capacity = 512;
inline constexpr std::size_t scope_call_capacity = 1'024;
}  // namespace draw_scopes

/// A pointer the draw scopes may follow: 4-aligned (for a byte or halfword read, aligned to its
/// width), top byte 0x00, 0x80 or 0xA0, a non-zero 24-bit offset with `bytes` bytes inside RAM.
bool valid_guest_pointer(std::uint32_t pointer, std::uint32_t bytes, std::uint32_t alignment = 4) noexcept;

/// A guest byte or word a scope changed for one call; the restore writes the saved value back
/// once and clears the address, so a second restore does nothing.
struct HeldByte {
    std::uint32_t address = 0;  // 0: nothing held
    std::uint8_t saved = 0;
};
struct HeldInt {
    std::uint32_t address = 0;
    std::uint32_t saved = 0;
};
void restore_byte_if_held(const GameMemoryContext& memory, HeldByte& held) noexcept;
void restore_int_if_held(const GameMemoryContext& memory, HeldInt& held) noexcept;

/// What the level-of-detail override holds for its call: the model's distance word and the
/// render-mode byte, both set to 0.
struct ActorLodOverride {
    HeldInt distance;
    HeldByte render_mode;
};
/// Tests the call (game.objPrintModelObject with `high_detail`); when every check holds, saves
/// and zeroes both values. Inactive (nothing held) otherwise.
ActorLodOverride begin_actor_lod_override(const GameMemoryContext& memory, std::uint32_t guest_address,
                                          std::uint32_t a0, bool high_detail);
/// game.objPrintObject with the fixes on: an "AnimCamera" object gets bit 2 of its flags byte.
HeldByte begin_anim_camera_flag(const GameMemoryContext& memory, std::uint32_t guest_address, std::uint32_t a3,
                                bool fixes_on);
/// A door indicator drawn with a partial opacity is drawn opaque.
HeldByte begin_door_indicator_opacity(const GameMemoryContext& memory, std::uint32_t actor);

/// The paused front-end's objects 27 to 36 drawn a little narrow by the game under the port's
/// aspect: the first element of each row of their matrix widened for the draw, then put back.
class FrontObjectMatrixScale {
public:
    /// Active only while paused with bit 30 of the display flags set, a KSEG0 matrix with 64 bytes
    /// in RAM and four finite row heads of magnitude at most 32,768; writes them scaled.
    FrontObjectMatrixScale(const GameMemoryContext& memory, std::uint32_t matrix, std::uint32_t display_flags,
                           bool paused);
    ~FrontObjectMatrixScale();
    FrontObjectMatrixScale(const FrontObjectMatrixScale&) = delete;
    FrontObjectMatrixScale& operator=(const FrontObjectMatrixScale&) = delete;

    bool active() const noexcept { return m_matrix != 0; }
    std::uint32_t matrix() const noexcept { return m_matrix; }
    /// Big-endian floats at matrix + 0, + 16, + 32, + 48 as two halfwords each; "invalid mod
    /// memory range" when one leaves RAM.
    void write_floats(const std::array<float, 4>& values) const;
    /// Writes the saved row heads back, once.
    void restore() noexcept;

private:
    const GameMemoryContext m_memory;
    std::array<float, 4> m_saved{};
    std::uint32_t m_matrix = 0;   // 0: inactive
};

/// Ends the slot's scale (restoring its floats) and builds a new one in it.
void emplace_front_object_scale(std::optional<FrontObjectMatrixScale>& slot, const GameMemoryContext& memory,
                                std::uint32_t matrix, std::uint32_t display_flags, bool paused);

/// The drawn front-end object id for a call: s1 for the front-end site's draw of object 52 in
/// front-end mode 24 with rendering enhancements on, -1 for any other game.frontDrawObject call;
/// nullopt leaves the id as it is.
std::optional<std::int32_t> front_object_draw_id(std::uint32_t guest_address, bool enhancements, std::uint32_t ra,
                                                 std::uint32_t front_site, std::uint8_t front_mode,
                                                 std::uint32_t a0, std::uint32_t s1) noexcept;

/// One counted call of the trace tables.
struct CallCount {
    std::uint64_t key = 0;   // routine << 32 | object type or scope routine
    std::uint32_t ra = 0;
    std::uint64_t count = 0;
};

/// The switches and session records the draw scopes read.
struct DrawScopeLinks {
    /// Rendering enhancements: the applied frame-rate mode is "custom" or "unlimited".
    const bool* enhancements = nullptr;
    /// The launcher's actor-detail setting (window message 0x801B): 1 is high.
    const std::atomic<std::uint32_t>* actor_detail = nullptr;
    std::vector<std::uint16_t> print_types;   // ZVK_DIAGNOSTIC_PRINT_TYPES
    std::vector<std::uint32_t> scope_calls;   // ZVK_DIAGNOSTIC_SCOPE_CALLS
};

/// The session's draw scopes and their records.
class DrawScopes final : public guest_os::RendererCallScopes {
public:
    explicit DrawScopes(DrawScopeLinks links) noexcept : m_links(std::move(links)) {}
    DrawScopes(const DrawScopes&) = delete;
    DrawScopes& operator=(const DrawScopes&) = delete;

    /// Installs slots 1, 18 to 22 and 24; the trace slots only with their lists set.
    void attach(guest_os::GameCallPath& path);
    /// Becomes the session's outer call scope, around the scopes it had (the camera
    /// trigonometry's), which it opens and closes inside its own.
    void attach(guest_os::DispatchSession& session) noexcept;

    void open(guest_os::DispatchCall& call) override;
    void camera_step_now(guest_os::DispatchCall& call) override;
    void close(guest_os::DispatchCall& call) noexcept override;

    const DrawScopeLinks& links() const noexcept { return m_links; }
    bool enhancements() const noexcept { return m_links.enhancements != nullptr && *m_links.enhancements; }
    bool high_detail() const noexcept {
        return m_links.actor_detail != nullptr && m_links.actor_detail->load(std::memory_order_relaxed) == 1;
    }

    // Session records, touched only by the running guest execution.
    std::int32_t drawn_front_object = -1;
    std::uint32_t custom_object = 0;
    std::uint32_t custom_matrix = 0;
    std::uint32_t printed_object = 0;
    struct OpenScope {
        std::uint32_t routine = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    } open_scope;
    std::vector<CallCount> print_calls;
    std::vector<CallCount> scope_call_counts;

private:
    DrawScopeLinks m_links;
    guest_os::RendererCallScopes* m_inner = nullptr;
};

}  // namespace zvk::game
