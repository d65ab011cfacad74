/*
 * Runs a step before and a step after chosen guest routines, and turns the guest memory it reads
 * into the weapon strip of a PresentationOverlayState. The first step pushes a HudCall when a call
 * is worth following and the second pops it. A successful pick leaves its record and time in the
 * session; a banner update soon after has its banner bits cleared for the length of the call, then
 * fills icons, slots and opacity. The display-list step copies that state and clears the strip, so
 * a later frame shows it only if a banner update has filled it again.
 */
#include "game/native/weapon_hud.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "boot/services/services.h"
#include "game/bindings/bindings.h"
#include "game/native/internal/hook_support.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {

namespace {

namespace hud = weapon_hud;
using boot::services::RomAssetDirectory;

// The top three address bits must name one of the two direct-mapped segments before the range is
// checked, so a null pointer is refused here.
bool usable_record(const GameMemoryContext& memory, std::uint32_t address, std::uint32_t bytes) noexcept {
    const std::uint32_t segment = address & 0xE000'0000u;
    return (segment == 0x8000'0000u || segment == 0xA000'0000u) && memory.contains(address, bytes);
}

/// The open HUD calls of this line of execution, innermost last.
struct HudCall {
    std::uint32_t routine = 0;
    std::uint32_t record = 0;
    // Banner bits that begin_hud cleared and end_hud must put back; 0 means there is nothing to
    // restore.
    std::uint8_t saved_bits = 0;
    bool selection = false;
    // False on a banner call marks one followed just for the trace: end_hud logs it and leaves the
    // overlay alone.
    bool available = false;
};
struct HudCalls {
    std::vector<HudCall> open;
};

std::uint8_t selected_weapon_of(const GameMemoryContext& memory, std::uint32_t character) {
    if (character == 0) return 0xFF;
    return memory.read_u8(character + memory.member_offset("layout.saveCharacter.selectedWeapon"));
}

// Paths that return true have pushed exactly one HudCall and those that return false have pushed
// none, which matches the single pop in end_hud.
bool begin_hud(WeaponShortcutHud& h, guest_os::TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    WeaponHudSession& s = h.session;
    // Forgets the last pick, so only one made after the latest control_player call can hide the
    // banner.
    if (d.guest_address == hud::control_player) {
        s.picked_record = 0;
        return false;
    }
    const GameMemoryContext memory = detail::memory_of(d);
    if (d.guest_address == hud::select_weapon) {
        const std::uint32_t record = d.a(1);
        if (!usable_record(memory, record, hud::control_bytes)) return false;
        const std::uint32_t player = memory.read_u8(record);
        // 4 means no port, which weapon_shortcuts_available refuses. A player number above 3 is
        // never used as an index into the port table.
        std::uint32_t port = 4;
        if (player <= 3 && memory.is_resident("globals.playerPorts")) port = memory.read_resident_u8("globals.playerPorts", player);
        if (port > 3) port = 4;
        if (!h.weapon_shortcuts_available(port)) return false;
        const std::uint32_t ra = d.ra();
        // The return address tells who called. A section whose base is 0 is skipped, or the bare
        // offset could match as an address.
        const bool from_site = std::any_of(hud::select_sites.begin(), hud::select_sites.end(), [&](const auto& site) {
            const std::uint32_t base = detail::live_segment_base(site[0]);
            return base != 0 && ra == base + site[1];
        });
        if (!from_site) return false;
        guest_os::execution_local<HudCalls>().open.push_back({d.guest_address, record, 0, true, false});
        return true;
    }
    // overlay.hud.weaponBannerUpdate
    if (!memory.is_resident("globals.pauseActive") || !memory.is_resident("globals.playerPorts")) return false;
    const std::uint32_t actor = memory.player_actor_for_port(0);
    if (actor == 0 || memory.read_resident_u8("globals.pauseActive", 0) != 0) return false;
    const std::uint32_t control_at = actor + memory.member_offset("layout.actor.control");
    if (!memory.contains(control_at, 4)) return false;
    const std::uint32_t record = memory.read_u32(control_at);
    if (!usable_record(memory, record, hud::control_bytes)) return false;
    if (!h.weapon_shortcuts_available(0)) {
        const diagnostics::GameplayTrace* trace = d.session.gameplay_trace;
        if (trace == nullptr || !trace->recording()) return false;
        guest_os::execution_local<HudCalls>().open.push_back({d.guest_address, record, 0, false, false});
        return true;
    }
    if (!s.icons_loaded && h.links().game_image != nullptr) {
        // Set before the load, so a failed one isn't repeated at each banner update. While no game
        // image is linked the flag stays false and the load can still happen.
        s.icons_loaded = true;
        const console::LinkedGameData& data = console::linked_game_data();
        const RomAssetDirectory directory(*h.links().game_image, data.asset_directory, data.descriptor->revision_id);
        s.icons = load_weapon_hud_icons(directory);
    }
    if (s.icons == nullptr) return false;
    HudCall open{d.guest_address, record, 0, false, true};
    const std::uint64_t now = d.session.progress().vi_retraces;
    // The window includes its end: a pick at retrace 100 hides the banner through 108. A cleared
    // picked_record of 0 matches nothing, as usable_record has refused a zero record.
    if (record == s.picked_record && now <= s.picked_retrace + hud::banner_hide_retraces) {
        const std::uint8_t banner = memory.read_u8(record + hud::banner_byte);
        open.saved_bits = banner & hud::banner_bits;
        if (open.saved_bits != 0) memory.write_u8(record + hud::banner_byte, banner & ~hud::banner_bits);
    }
    guest_os::execution_local<HudCalls>().open.push_back(open);
    return true;
}

void end_hud(WeaponShortcutHud& h, guest_os::TranslatedCall& call) {
    std::vector<HudCall>& calls = guest_os::execution_local<HudCalls>().open;
    if (calls.empty()) return;
    // A copy, because pop_back destroys the element; popping before the other returns keeps the
    // stack balanced.
    const HudCall open = calls.back();
    calls.pop_back();
    const guest_os::DispatchCall& d = call.dispatch;
    WeaponHudSession& s = h.session;
    const std::uint64_t now = d.session.progress().vi_retraces;
    if (open.routine == hud::select_weapon) {
        // Register 2 holds the routine's return value, so a refused pick is not remembered.
        if (open.selection && d.reg(2) != 0) {
            s.picked_record = open.record;
            s.picked_retrace = now;
        }
        return;
    }
    const GameMemoryContext memory = detail::memory_of(d);
    // Restored ahead of the early returns below, so none can leave the bits cleared. OR-ing into a
    // fresh read keeps what the routine changed in the same byte.
    if (open.saved_bits != 0) {
        const std::uint32_t at = open.record + hud::banner_byte;
        memory.write_u8(at, memory.read_u8(at) | open.saved_bits);
    }
    // Without a resident position the bits are those of a quiet NaN, for which
    // weapon_banner_opacity gives 0.
    const std::uint32_t position_bits =
        memory.is_resident("hud.weaponBannerPosition") ? memory.read_resident_u32("hud.weaponBannerPosition", 0) : 0x7FC0'0000u;
    const std::uint32_t character = memory.player_character(open.record);
    if (!open.available) {
        const std::uint8_t device = h.links().ports != nullptr ? h.links().ports->device_class(0) : 0;
        detail::trace(d, "weapon-selector-stock", {now, selected_weapon_of(memory, character), position_bits, device});
        return;
    }
    if (!memory.is_resident("globals.selectedPlayer") || character == 0 || h.links().overlay == nullptr) return;
    const std::uint32_t player = memory.read_resident_u32("globals.selectedPlayer", 0);
    if (!usable_record(memory, player, hud::selected_player_bytes)) return;
    const std::uint32_t weapons = memory.read_u16(character + memory.member_offset("layout.saveCharacter.weapons"));
    PresentationOverlayState& overlay = *h.links().overlay;
    overlay.icons = s.icons;
    const bool wide = memory.is_resident("globals.frontendDisplayFlags") &&
                      (memory.read_resident_u32("globals.frontendDisplayFlags", 0) & (1u << 30)) != 0;
    overlay.hud_scale = wide ? 180.0f / 240.0f : 1.0f;
    std::array<std::uint8_t, 4> slots{};
    for (std::uint32_t j = 0; j < 4; ++j) {
        const std::uint8_t weapon = memory.read_u8(player + hud::shortcut_slots + j);
        // The range test comes first and bounds the shift. Weapon 3 needs bit 3: a mask of 0x0008
        // keeps it, 0x0004 turns the slot into 0xFF.
        slots[j] = weapon <= 14 && ((weapons >> weapon) & 1u) != 0 ? weapon : 0xFF;
    }
    overlay.slots = slots;
    WeaponHudSession::Fade& fade = s.fade;
    // Any change of slots or record restarts the fade at now, which brings the strip back to full
    // opacity.
    if (!fade.valid || fade.slots != slots || fade.record != open.record) fade = {now, slots, open.record, true};
    const std::uint8_t strip = weapon_strip_opacity(now - fade.start);
    const std::uint8_t banner = weapon_banner_opacity(std::bit_cast<float>(position_bits));
    // Multiplies the two opacities with rounding: 128 and 102 give (13056 + 127) / 255 = 51.
    overlay.hud_alpha = static_cast<std::uint8_t>((std::uint32_t{banner} * strip + 127) / 255);
    detail::trace(d, "weapon-shortcut-hud",
                  {now, overlay.hud_alpha, open.saved_bits, selected_weapon_of(memory, character), weapons, slots[0],
                   slots[1], slots[2], slots[3], position_bits});
}

}  // namespace

// At 130 retraces the fall is 10 * 3 / 60 = 0.5, giving 178.5, rounded to 179.
std::uint8_t weapon_strip_opacity(std::uint64_t elapsed) noexcept {
    if (elapsed <= 120) return 255;
    const double fall = std::min(1.0, static_cast<double>(elapsed - 120) * 3.0 / 60.0);
    return static_cast<std::uint8_t>(std::lround(255.0 - fall * 153.0));
}

// NaN is refused before the clamp, which would pass it on to lround. Position 35.5 gives 10.5 / 21
// = 0.5, hence 128.
std::uint8_t weapon_banner_opacity(float position) noexcept {
    if (!std::isfinite(position) || position < -30.01f || position > 46.01f) return 0;
    const float share = std::clamp((position - 25.0f) / 21.0f, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(share * 255.0f));
}

bool WeaponShortcutHud::weapon_shortcuts_available(std::uint32_t port) const {
    if (port > 3 || m_links.setting == nullptr || m_links.setting->load(std::memory_order_relaxed) == 0 ||
        m_links.ports == nullptr)
        return false;
    // A replay goes by the recorded device class, so its result doesn't depend on what is plugged
    // into the host.
    if (m_links.ports->replaying()) return m_links.ports->device_class(port) == 1;
    return m_links.ports->device_connected(port);
}

void WeaponShortcutHud::attach(guest_os::GameCallPath& path) {
    const std::uint64_t filter = guest_os::scope_filter_bit(hud::control_player) |
                                 guest_os::scope_filter_bit(hud::select_weapon) |
                                 guest_os::scope_filter_bit(hud::banner_update);
    path.scopes.install(
        guest_os::ScopeSlot::weapon_shortcut_hud,
        {[](void* data, guest_os::TranslatedCall& call) {
             const std::uint32_t a = call.guest_address();
             // A 64-bit filter can't tell all addresses apart, so the address is compared again;
             // begin_hud would treat any other one as a banner update.
             if (a != hud::control_player && a != hud::select_weapon && a != hud::banner_update) return false;
             return begin_hud(*static_cast<WeaponShortcutHud*>(data), call);
         },
         [](void* data, guest_os::TranslatedCall& call) { end_hud(*static_cast<WeaponShortcutHud*>(data), call); }, this,
         0, filter});
}

void store_overlay_state_entry(PresentationOverlayDeposits& deposits, std::uint32_t display_list,
                               const PresentationOverlayState& state) {
    deposits.deposit(display_list, state);
}

void assign_overlay_icons(PresentationOverlayState& target, const PresentationOverlayState& icons) {
    target.icons = icons.icons;
    target.slots = icons.slots;
    target.hud_alpha = icons.hud_alpha;
    target.hud_scale = icons.hud_scale;
}

void deposit_overlay_state(PresentationOverlayState& overlay, PresentationOverlayDeposits& deposits,
                           const guest_os::DispatchCall& call) {
    const std::uint32_t key = call.a(0) & 0xFFFFFFu;
    // Erasing matters when a list address is reused: the entry left by an earlier frame would
    // otherwise be drawn again.
    if (call.a(2) != 0 || overlay.empty()) {
        deposits.erase(key);
    } else {
        store_overlay_state_entry(deposits, key, overlay);
        detail::trace(call, "presentation-overlay-deposit",
                      {call.session.progress().vi_retraces, key, overlay.prompt_visible, overlay.black_screen,
                       overlay.hud_alpha, std::uint64_t{overlay.slots[0]} << 24 | overlay.slots[1] << 16 |
                                              overlay.slots[2] << 8 | overlay.slots[3]});
    }
    // Must follow the deposit, which needs the filled strip. The cutscene flags, progress and
    // frame size are kept.
    if (call.a(2) == 0) assign_overlay_icons(overlay, PresentationOverlayState{});
}

}  // namespace zvk::game
