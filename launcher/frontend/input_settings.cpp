// The players' input settings files as the launcher names, writes and loads them: the file names,
// the keyboard presets and key names, the replacement of a profile file, the saves of the three
// per-player files, and the loads at start and from the pages. The formats themselves are the
// game's (host/), so that what the launcher writes is exactly what the game reads.
#include "launcher/frontend/frontend.h"
#include "platform/file.h"
#include "platform/key_names.h"
#include "platform/process.h"
#include "platform/text_encoding.h"

#include <atomic>

namespace zvk::launcher {
namespace {

std::string NumberedFileName(std::string_view stem, std::int32_t player) {
    return player <= 0 ? std::string(stem) + ".ini" : std::string(stem) + "-" + std::to_string(player + 1) + ".ini";
}

std::size_t PlayerIndex(std::int32_t player) { return static_cast<std::size_t>(std::clamp(player, 0, 3)); }

/// "<name>.ui.tmp-<pid>-<n>": no other process and no earlier save of this one uses the name.
std::filesystem::path StagingPath(const std::filesystem::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    std::filesystem::path staging = target;
    staging += ".ui.tmp-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter.fetch_add(1));
    return staging;
}

constexpr std::array<std::int32_t, 20> normal_keys{32, 17, 1, 9, 38, 40, 37, 39, 81, 2, 256, 257, 74, 76, 87, 83, 65, 68, 16, 69};
constexpr std::array<std::int32_t, 20> expert_keys{257, 256, 1, 9, 38, 40, 37, 39, 81, 2, 32, 17, 74, 76, 87, 83, 65, 68, 16, 69};
constexpr std::array<std::int32_t, 14> normal_pad{0, 1, 25, 6, 11, 12, 13, 14, 9, 23, 2, 7, -1, -1};
constexpr std::array<std::int32_t, 14> expert_pad{2, 1, 25, 6, 11, 12, 13, 14, 9, 23, 0, 7, -1, -1};

/// The first of the Normal, Expert and Default rows the block equals, else "Custom".
template <std::size_t N>
std::string PresetOf(const std::array<std::int32_t, N>& block, const std::array<std::int32_t, N>& normal,
                     const std::array<std::int32_t, N>& expert, const std::array<std::int32_t, N>& defaults) {
    return block == normal ? "Normal" : block == expert ? "Expert" : block == defaults ? "Default" : "Custom";
}

}  // namespace

std::string ControllerFileName(std::int32_t player) { return NumberedFileName("controller", player); }
std::string ModernControlsFileName(std::int32_t player) { return NumberedFileName("modern-controls", player); }
std::string PcInputFileName(const Ui& ui) { return NumberedFileName("pc-input", ui.current_player); }

host::PcInputSettings MakeKeyboardPreset(bool expert) {
    host::PcInputSettings preset;
    preset.modern = 1;
    preset.mouse_aim = 1;
    preset.key[2] = host::vk::left_button;
    preset.key[3] = host::vk::tab;
    preset.key[9] = host::vk::right_button;
    preset.key[19] = host::vk::of('E');
    preset.key[0] = expert ? host::key_wheel_backward : host::vk::space;
    preset.key[1] = expert ? host::key_wheel_forward : host::vk::control;
    preset.key[10] = expert ? host::vk::space : host::key_wheel_forward;
    preset.key[11] = expert ? host::vk::control : host::key_wheel_backward;
    return preset;
}

std::string KeyName(std::int32_t code) {
    switch (code) {
    case 0: return "Unbound";
    case 1: return "Mouse left";
    case 2: return "Mouse right";
    case 4: return "Mouse middle";
    case 5: return "Mouse side 1";
    case 6: return "Mouse side 2";
    case host::key_wheel_forward: return "Wheel up";
    case host::key_wheel_backward: return "Wheel down";
    default: break;
    }
    const std::string_view name = code > 0 && code < 256 ? platform::key_name_of_virtual_key(code) : std::string_view{};
    return name.empty() ? "Key " + std::to_string(code) : std::string(name);
}

// ---- Writing ----------------------------------------------------------------------------------

bool Ui::WriteProfileFile(std::string_view name, std::string_view text) {
    const std::filesystem::path target = profile_folder / std::string(name);
    std::string error;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // Created new, flushed, moved over the target and the folder flushed; removed on failure.
    const bool written = platform::write_new_file_and_replace(StagingPath(target), target, {bytes, text.size()}, error) ==
                         platform::WriteNewResult::done;
    if (!written) SetText("status", "Cannot save settings.");
    return written;
}

bool Ui::SaveControllerProfile() {
    const std::size_t player = PlayerIndex(current_player);
    const host::ControllerConfig& profile = controller_configs[player];
    if (!WriteProfileFile(ControllerFileName(static_cast<std::int32_t>(player)), host::format_controller_config(profile))) {
        dialog_note.clear();
        return false;
    }
    ApplyControllerProfile(static_cast<std::int32_t>(player));
    dialog_note = "Saved. Applied to the game immediately.";
    SetText("dialog-note", dialog_note);
    return true;
}

void Ui::ApplyControllerProfile(std::int32_t player) {
    host::ControllerConfig applied;
    host::copy_controller_config(applied, controller_configs[PlayerIndex(player)]);
    // A pad named by its key is kept in a slot, which a pad not plugged in holds in its name.
    if (applied.device == host::device_by_key)
        applied.device = host::claim_device_slot(device_slots, applied.device_key, host::saved_controller_name);
    controller_assignment.Store(player, applied);
}

bool Ui::SaveModernControls(const host::PlayerInputSettings& settings) {
    const std::size_t player = PlayerIndex(current_player);
    // A file that could not be read is the user's to repair: a save must not replace it.
    if (modern_profile_unreadable[player]) return false;
    if (WriteProfileFile(ModernControlsFileName(static_cast<std::int32_t>(player)), host::format_modern_controls(settings))) {
        modern_settings[player] = settings;
        save_error_pending = false;
        pending_modern_settings.reset();
        modern_overlay.clear();
        modern_capture_action = -1;
        dialog_note = "Saved";
        return true;
    }
    pending_modern_settings = settings;
    save_error_pending = true;
    modern_overlay = "save-error";
    modern_capture_action = -1;
    dialog_note = "Could not save. Your previous settings are still active.";
    RenderModernOverlay();
    return false;
}

bool Ui::SavePcInput() {
    const std::size_t player = PlayerIndex(current_player);
    const bool saved = WriteProfileFile(PcInputFileName(*this), host::format_pc_input(pc_input[player]));
    dialog_note = saved ? "Saved. Release controls before returning to the game." : "Could not save keyboard settings.";
    SetText("dialog-note", dialog_note);
    return saved;
}

// ---- Loading ----------------------------------------------------------------------------------

void Ui::LoadPcInput() {
    host::PcInputSettings& settings = pc_input[PlayerIndex(current_player)];
    settings = host::PcInputSettings{};
    const std::string text = ReadProfileText(PcInputFileName(*this));
    if (!text.empty()) host::parse_pc_input(text, settings);
}

void Ui::LoadModernControls() {
    for (std::int32_t player = 0; player < 4; ++player) {
        const auto p = static_cast<std::size_t>(player);
        modern_settings[p] = host::PlayerInputSettings{};
        const std::string name = ModernControlsFileName(player);
        const std::string text = ReadProfileText(name);
        if (!text.empty()) {
            modern_profile_unreadable[p] = !host::parse_modern_controls(text, modern_settings[p]);
        } else {
            std::error_code error;
            const auto status = std::filesystem::symlink_status(profile_folder / name, error);
            modern_profile_unreadable[p] = status.type() != std::filesystem::file_type::not_found;
        }
    }
}

void Ui::LoadControllerSettings() {
    // 1. A missing file means no exclusions; one that exists but does not read keeps them.
    const std::string auto_text = ReadProfileText("controller-auto.ini");
    if (!auto_text.empty()) {
        host::parse_controller_auto_config(auto_text, controller_assignment.excluded);
    } else {
        std::error_code error;
        if (std::filesystem::symlink_status(profile_folder / "controller-auto.ini", error).type() ==
            std::filesystem::file_type::not_found)
            controller_assignment.excluded.clear();
    }
    // 2.
    for (std::int32_t player = 0; player < 4; ++player) {
        host::ControllerConfig& pending = controller_configs[static_cast<std::size_t>(player)];
        const std::string text = ReadProfileText(ControllerFileName(player));
        if (!text.empty()) host::parse_controller_config(text, pending);
        ApplyControllerProfile(player);
    }
    // 3. and 4.
    resolved_devices = controller_assignment.Resolve(device_connected, device_slots);
    LoadModernControls();
}

// ---- What the pages read ----------------------------------------------------------------------

std::array<std::int32_t, host::console_button_count> PadPreset(bool expert) { return expert ? expert_pad : normal_pad; }

std::string Ui::InputPresetName() const {
    const std::size_t player = PlayerIndex(current_player);
    if (PlayerUsesKeyboard()) return PresetOf(pc_input[player].key, normal_keys, expert_keys, host::PcInputSettings{}.key);
    return PresetOf(controller_configs[player].map, normal_pad, expert_pad, host::ControllerConfig{}.map);
}

bool Ui::IsKeyboardContext() const {
    // A capture started from the overlay's gamepad pages edits what it targets.
    if (overlay_shown && pad_page == 1 && capture_from_pad_page) return capture_targets_keyboard;
    return PlayerUsesKeyboard();
}

bool Ui::PlayerUsesKeyboard() const {
    if (current_player < 0 || current_player > 3) return false;
    const auto player = static_cast<std::size_t>(current_player);
    const std::int32_t device = controller_configs[player].device;
    return device == host::device_keyboard_mouse ||
           (device == host::device_automatic && resolved_devices[player] == host::device_keyboard_mouse);
}

std::filesystem::path Ui::RuntimeFolder() const {
    std::u16string program = last_snapshot.runtime_text;
    if (program.empty()) {
        std::string text = ReadProfileText("frontend-runtime.txt");
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        if (text.empty() || !platform::valid_utf8(text)) return {};
        program = platform::utf16_of_utf8(text);
    }
    const std::filesystem::path path(platform::utf8_of_utf16(program));
    // A path that ends in a separator names its folder; a bare root stays the root.
    if (!path.has_filename()) return path.has_relative_path() ? path.parent_path() : path;
    return path.parent_path();
}

}  // namespace zvk::launcher
