#pragma once
// The weapon shortcut HUD: the presentation overlay state the renderer draws at a frame's end
// (the skip prompt, the black screen and the shortcut strip), deposited per display list at
// game.rcpFast3d; the fifteen weapon icons read from the game image's asset directory; and the
// observer around the game's weapon pick and banner update (scope slot 2) that hides the game's
// banner for a shortcut pick and fills the strip's icons, slots and opacity.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace zvk::boot::services {
class RomAssetDirectory;
}
namespace zvk::guest_os {
class GameCallPath;
struct DispatchCall;
}  // namespace zvk::guest_os

namespace zvk {

/// One weapon icon of the HUD: RGBA5551 texels and the box of its opaque part (x1, y1 exclusive).
struct WeaponHudIcon {
    std::vector<std::uint16_t> texels;
    std::uint32_t width = 0, height = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
using WeaponHudIconTable = std::array<WeaponHudIcon, 15>;

/// What the frame-end overlays show. The cutscene features set the two flags, the progress and
/// the frame size; the weapon HUD the icon record (table, slots, alpha, scale).
struct PresentationOverlayState {
    std::uint8_t prompt_visible = 0;
    std::uint8_t black_screen = 0;
    float skip_progress = 0.0f;  // 0 to 1
    std::uint32_t frame_width = 320;
    std::uint32_t frame_height = 240;
    std::shared_ptr<const WeaponHudIconTable> icons;
    std::array<std::uint8_t, 4> slots{0xFF, 0xFF, 0xFF, 0xFF};  // up, right, down, left; 15 or more: empty
    std::uint8_t hud_alpha = 0;  // 0: the HUD is hidden
    float hud_scale = 1.0f;

    /// Nothing to draw.
    bool empty() const noexcept { return prompt_visible == 0 && black_screen == 0 && hud_alpha == 0; }
};

/// The overlay states deposited per display list (the low 24 bits of its address); at most 16.
class PresentationOverlayDeposits {
public:
    static constexpr std::size_t capacity = 16;
    /// Keeps the state for the list; a full map is emptied first; an empty state erases the key.
    void deposit(std::uint32_t display_list, const PresentationOverlayState& state);
    void erase(std::uint32_t display_list) { m_states.erase(display_list & 0xFFFFFFu); }
    /// The state deposited for the list, or the defaults.
    PresentationOverlayState take(std::uint32_t display_list) const;
    std::size_t size() const noexcept { return m_states.size(); }

private:
    std::unordered_map<std::uint32_t, PresentationOverlayState> m_states;
};

}  // namespace zvk

namespace zvk::game {

/// The game's routines and constants of the HUD (revision zvk-us-r0).
namespace weapon_hud {
inline constexpr std::uint32_t control_player = 0x8003'2A48;    // game.controlPlayer
inline constexpr std::uint32_t select_weapon = 0x8003'8430;     // game.controlSelectWeapon
inline constexpr std::uint32_t banner_update = 0x00E0'10F4;     // overlay.hud.weaponBannerUpdate
/// The playable characters' weapon-select sites: (overlay section, offset from its base).
inline constexpr std::array<std::array<std::uint32_t, 2>, 3> select_sites{{{15, 3'808}, {16, 3'868}, {17, 3'248}}};
inline constexpr std::uint32_t control_bytes = 1'424;
inline constexpr std::uint32_t banner_byte = 1'344;             // in the control record
inline constexpr std::uint32_t shortcut_slots = 1'332;          // four bytes in the selected player
inline constexpr std::uint32_t selected_player_bytes = 1'336;
inline constexpr std::uint8_t banner_bits = 0x30;
inline constexpr std::uint64_t banner_hide_retraces = 8;
inline constexpr std::uint32_t icon_sections = 27;
inline constexpr std::uint32_t icon_list_section = 26;
inline constexpr std::uint32_t item_offset_section = 22;
inline constexpr std::uint32_t item_section = 21;
inline constexpr std::uint32_t unpacked_limit = 8'192;
}  // namespace weapon_hud

/// Entry `index` of an asset family: the bytes between big-endian offsets `index` and `index + 1`
/// of the offset section, inside the data section; empty when any of it lies outside.
std::span<const std::uint8_t> rom_asset_span(const boot::services::RomAssetDirectory& directory,
                                             std::uint32_t offset_section, std::uint32_t data_section,
                                             std::uint32_t index);

/// The fifteen weapon icons of the directory; empty when any icon fails its checks. A directory
/// of fewer than 27 sections is "ROM asset index is unavailable" (std::runtime_error).
std::shared_ptr<const WeaponHudIconTable> load_weapon_hud_icons(const boot::services::RomAssetDirectory& directory);

/// The strip's opacity `elapsed` retraces after its slots or record changed: 255 for 120
/// retraces, then down to 102 over 20 more.
std::uint8_t weapon_strip_opacity(std::uint64_t elapsed) noexcept;
/// The banner's share from its position: 0 at 25 and below, 255 from 46 on; 0 outside
/// -30.01..46.01 or when not finite.
std::uint8_t weapon_banner_opacity(float position) noexcept;

/// What the host's input side tells the HUD about a controller port.
class WeaponShortcutPorts {
public:
    virtual ~WeaponShortcutPorts() = default;
    /// The session replays recorded input.
    virtual bool replaying() const = 0;
    /// Byte 16 of the port's input record, as the input poll wrote it (1: a game pad).
    virtual std::uint8_t device_class(std::uint32_t port) const = 0;
    /// A host device is assigned to the port and its pad record is connected.
    virtual bool device_connected(std::uint32_t port) const = 0;
};

/// The session records the HUD reads and writes, and its switches.
struct WeaponHudLinks {
    /// The weapon-shortcuts setting (video key `weapon_shortcuts`, launcher message 0x801D).
    const std::atomic<std::uint8_t>* setting = nullptr;
    const WeaponShortcutPorts* ports = nullptr;
    /// The game image the icons are read from, once the session holds it.
    const std::span<const std::uint8_t>* game_image = nullptr;
    PresentationOverlayState* overlay = nullptr;
};

/// The session's HUD records.
struct WeaponHudSession {
    std::uint32_t picked_record = 0;
    std::uint64_t picked_retrace = 0;
    bool icons_loaded = false;
    std::shared_ptr<const WeaponHudIconTable> icons;
    struct Fade {
        std::uint64_t start = 0;
        std::array<std::uint8_t, 4> slots{};
        std::uint32_t record = 0;
        bool valid = false;
    } fade;
};

/// The HUD natives of one session.
class WeaponShortcutHud {
public:
    explicit WeaponShortcutHud(const WeaponHudLinks& links) noexcept : m_links(links) {}
    WeaponShortcutHud(const WeaponShortcutHud&) = delete;
    WeaponShortcutHud& operator=(const WeaponShortcutHud&) = delete;

    /// Installs scope slot 2 at the three routines.
    void attach(guest_os::GameCallPath& path);

    /// The setting is on and `port` (0..3) has a game pad: in a replay, as the input record
    /// says; otherwise a connected host device.
    bool weapon_shortcuts_available(std::uint32_t port) const;

    const WeaponHudLinks& links() const noexcept { return m_links; }
    WeaponHudSession session;

private:
    WeaponHudLinks m_links;
};

/// The overlay state copied member by member under the list's key (a full map is emptied
/// first), and the icon record (table, slots, alpha, scale) copied into `target`.
void store_overlay_state_entry(PresentationOverlayDeposits& deposits, std::uint32_t display_list,
                               const PresentationOverlayState& state);
void assign_overlay_icons(PresentationOverlayState& target, const PresentationOverlayState& icons);
/// The display-list step at game.rcpFast3d (a0 the list): a list that opens the frame (a2 0)
/// with something to draw takes a copy of the state, any other erases its entry; one that opens
/// the frame then clears the icon record for the next.
void deposit_overlay_state(PresentationOverlayState& overlay, PresentationOverlayDeposits& deposits,
                           const guest_os::DispatchCall& call);

}  // namespace zvk::game
