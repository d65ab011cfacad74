// The launcher's front end: the presentation of a window's document (device, surface, engine,
// fonts, context, document and listener), the file interface over the documents and pictures the
// launcher carries, and the main document's state object `Ui`. One presentation per process,
// used on the thread of its window only.
#pragma once

#include "host/controller_config.h"
#include "host/device_slots.h"
#include "host/modern_controls.h"
#include "host/pc_input.h"
#include "host/sdl_controller_library.h"
#include "host/xinput_library.h"
#include "launcher/frontend/home_scene.h"
#include "launcher/ui/ui.h"
#include "platform/desktop_settings.h"
#include "platform/window_messages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvk::boot::services {
class ConfigFileReader;
struct ConfigFileValue;
}  // namespace zvk::boot::services

namespace zvk::frontend {

/// The video settings the overlay and the video window edit and hand to the shell's apply.
struct VideoDialogSettings {
    std::int32_t mode = 0;          // frame-rate mode: 0 original, 1 custom, 2 unlimited
    std::int32_t fps = 60;
    bool vsync = true;
    std::int32_t blur = 1;
    std::int32_t fog = 100;
    std::int32_t graphics_api = 0;
    bool weapon_shortcuts = true;
    bool fullscreen = false;
    bool pause_when_inactive = false;
    std::int32_t size = 0;          // 0 keeps the window's size, 1..4 an entry of the size table
    std::int32_t actor_detail = 0;  // 1 high, anything else original
    std::int32_t shadows = 0;       // 1 enhanced, anything else original
    bool operator==(const VideoDialogSettings&) const = default;
    /// Whether two records draw alike: API, mode, vsync and blur, and the fps in custom mode
    /// (the fog percentage is the caller's to compare).
    static bool SameRenderSettings(const VideoDialogSettings& a, const VideoDialogSettings& b);
};

}  // namespace zvk::frontend

namespace zvk::launcher::zvk_audio {
class Ui;
}
namespace zvk::launcher::zvk_storage {
class Ui;
}
namespace zvk::launcher::zvk_video {
class Ui;
}
namespace zvk::launcher::zvk_live {
class ToolUi;
}

namespace zvk::launcher {

class SystemInterface_Win32;
class TextInputMethodEditor_Win32;
class RenderInterface_Vulkan;
class FrontendSurface;
class FrontendOverlayChain;

// ---- The embedded documents and pictures ----------------------------------------------------

/// The window icon's resource.
inline constexpr std::uint32_t icon_resource = 1;

struct ResourceName {
    std::string_view name;
    std::uint32_t id;
};
/// The 29 names the file interface serves from the program's resources, in the order they are
/// compared ("generic.tga" shares 212 with "xbox.tga").
std::span<const ResourceName> ResourceNames();

/// The engine's file interface: a path's file name served from the program's resources, and in a
/// live tool window "rom-asset/asset-<n>.tga" from its live asset folder. Every refusal is a 0
/// handle.
class Resources final : public Rml::FileInterface {
public:
    using Finder = std::function<std::optional<std::span<const std::byte>>(std::uint32_t id)>;
    /// The running program's resources unless a test gives its own.
    explicit Resources(Finder finder = {});
    ~Resources() override;

    /// Set once, before a tool window's document loads; empty in the main window.
    void SetLiveAssetFolder(std::filesystem::path folder) { m_live_asset_folder = std::move(folder); }
    const std::filesystem::path& GetLiveAssetFolder() const { return m_live_asset_folder; }

    Rml::FileHandle Open(const Rml::String& path) override;
    void Close(Rml::FileHandle file) override;
    std::size_t Read(void* buffer, std::size_t size, Rml::FileHandle file) override;
    /// The new position must lie between 0 and the size; otherwise false, the position unchanged.
    bool Seek(Rml::FileHandle file, long offset, int origin) override;
    std::size_t Tell(Rml::FileHandle file) override;

private:
    Rml::FileHandle OpenLiveAsset(std::string_view path);

    Finder m_finder;
    std::filesystem::path m_live_asset_folder;
};

// ---- The UI log -------------------------------------------------------------------------------

/// The system interface the engine is given: the window's system interface for time, cursor,
/// clipboard and the input method's placement, and the UI log, one "<type>: <message>" line per
/// engine message (1 error, 3 warning).
class LogSystem final : public Rml::SystemInterface {
public:
    /// The log is opened once, truncating; one that cannot be opened loses its messages.
    LogSystem(SystemInterface_Win32& system, const std::filesystem::path& log_path);
    ~LogSystem() override;

    double GetElapsedTime() override;
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override;
    void SetMouseCursor(const Rml::String& cursor_name) override;
    void SetClipboardText(const Rml::String& text) override;
    void GetClipboardText(Rml::String& text) override;
    /// Forwarded, so that the input method's windows stand at the caret.
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;

private:
    struct Log;
    SystemInterface_Win32& m_system;
    std::unique_ptr<Log> m_log;
};

// ---- The main document's state ----------------------------------------------------------------

/// The shell state the window hands to each frame (all false and empty in tool windows).
struct ShellSnapshot {
    bool game_running = false;
    bool worker_running = false;
    bool fullscreen = false;
    bool testing_mods = false;
    std::u16string game_image_path;
    std::u16string runtime_text;
    std::u16string status_text;
    bool pause_when_inactive = false;
    bool operator==(const ShellSnapshot&) const = default;
};

/// The players' device choice: excluded device keys, the four stored configurations (a device
/// -4 already turned into its slot), and the last automatic picks (-1: none yet).
struct ControllerAssignment {
    std::set<std::string> excluded;
    std::array<host::ControllerConfig, 4> configs{};
    std::array<std::int32_t, 4> last_automatic{-1, -1, -1, -1};

    /// A configuration for `player` (0-3) whose device or key differ forgets its automatic pick.
    void Store(std::int32_t player, const host::ControllerConfig& config);
    /// The four players' devices: explicit choices first, then automatic ones, which keep their
    /// last pick while it is unclaimed and not excluded; player 1 falls back to the keyboard.
    std::array<std::int32_t, 4> Resolve(const std::array<bool, host::device_slot_count>& connected,
                                        const host::DeviceSlots& slots);
};

/// One row of the in-game overlay ("ov-" rows).
struct OverlayRow {
    std::uint16_t value = 0;
    std::string text;
    std::uint64_t data = 0;
};

/// A held pad direction of the modern-controls page and when it repeats.
struct DirectionRepeat {
    std::int32_t direction = 0;
    std::string key;
    double next_repeat = 0.0;
};

/// A document's stack of short notices in its "toast" element: shown fully transparent by
/// `Show`, then moved in, faded and removed by `Animate` on every frame of the window.
class Toast {
public:
    struct Entry {
        Rml::Element* element = nullptr;
        std::string text;
        double shown = 0.0;    // seconds of the listener's clock
        float offset = 0.0f;   // the stacking offset in dp, gliding to its target
    };
    static constexpr std::size_t max_entries = 8;
    static constexpr double lifetime = 4.62;

    /// Nothing for an empty text, a document without "toast", or the newest notice's text again
    /// within its lifetime; the oldest goes when 8 are queued.
    void Show(Rml::ElementDocument* document, std::string_view text, double now);
    /// Expires, slides and fades the notices; under reduced motion they stand in place.
    void Animate(double now, bool reduced_motion);
    const std::deque<Entry>& Entries() const { return m_entries; }
    /// The time of the last animation step; negative before the first notice.
    double LastStep() const { return m_last_step; }

private:
    void DropOldest();
    Rml::ElementDocument* m_document = nullptr;
    std::deque<Entry> m_entries;
    double m_last_step = -1.0;
};

/// How a binding meets the actions that already hold its input.
enum class ConflictMode { Ask = 0, Replace = 1, KeepBoth = 2 };
enum class BindingResult { Refused = 0, Conflict = 1, Unchanged = 2, Applied = 3 };

/// One group of the modern page's key map and diagram list.
struct BindingGroup {
    std::string title;
    std::vector<std::int32_t> codes;
    bool add_key = false;
};

/// The binding rules on one record (its key bindings when `keyboard`, else its pad bindings):
/// range and device checks, then a conflict reported (`Ask`), overwritten (`Replace`) or kept.
BindingResult ApplyModernBinding(host::PlayerInputSettings& settings, bool keyboard, std::int32_t action, std::int32_t input,
                                 ConflictMode mode);
/// The other actions holding `input` in a layer `action` shares; none for the unbound value.
std::array<bool, host::modern_binding_count> ConflictingActions(const host::PlayerInputSettings& settings, bool keyboard,
                                                                std::int32_t action, std::int32_t input);
/// One slider of the modern page; the shown value is of 32767 on the stick scale.
std::string RangeSettingMarkup(std::string_view id, std::string_view label, std::int32_t value, std::int32_t minimum,
                               std::int32_t maximum, bool stick_scale);
/// The decimal number after a prefix ("-12" too); nothing for any other suffix.
std::optional<std::int32_t> IndexAfter(std::string_view action, std::string_view prefix);

/// The state object and listener of the main document (also of the controllers and about
/// windows). Read and written directly by the front end's steps; its window's thread only.
class Ui final : public Rml::EventListener {
public:
    using XInputProbe = std::function<std::uint32_t(std::uint32_t user_index, host::XInputState* state)>;
    using DeviceProvider = std::function<void(std::vector<host::DeviceSlot>& devices)>;
    using Clock = std::function<double()>;

    /// Every member as below; nothing else happens.
    Ui();
    /// Members go in reverse order: the controller library closes, the configuration reader's
    /// thread (when it started) is stopped and joined.
    ~Ui() override;
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    /// Ignored while `events_suspended`; otherwise the action of the nearest element with a
    /// data-action, from the target up: a popup, a setting saved, a capture armed, or a command
    /// name for `command_callback` (which must be set).
    void ProcessEvent(Rml::Event& event) override;
    /// audio.ini of the profile folder into `volume` and `muted`; false, both unchanged, when it
    /// is missing or not a valid settings text.
    bool LoadAudioSettings();
    /// controller-auto.ini of the profile folder into the excluded device keys; false, the keys
    /// unchanged, when it is missing or invalid.
    bool LoadDeviceAssignment();
    /// The exclusions (emptied when the file is missing), the four controller files, the resolved
    /// devices and the modern-controls files, from the profile folder.
    void LoadControllerSettings();
    /// Each player's modern-controls file over the defaults; a file that exists but does not read
    /// marks the player's profile unreadable.
    void LoadModernControls();

    // ---- Popups, menus and dialogs ----
    /// Builds and shows the named popup (a menu "menu-<name>" or a dialog), also when it is open
    /// already: a rebuild keeps the focus and the dialog's scroll offset.
    void OpenPopup(const std::string& id);
    /// Closes whatever is open; in the controllers and about windows closes the window.
    void ClosePopup();
    bool IsMenuOpen() const { return open_popup.starts_with("menu-"); }
    /// True when an open menu used the key.
    bool HandleMenuKey(std::uint32_t virtual_key);
    /// Held and newly pressed XInput button bits: the Start and Back chord shows or closes the
    /// in-game overlay, whose pages the pad then walks; else an open menu's. True when used.
    bool HandlePadButtons(std::uint16_t held, std::uint16_t pressed);
    /// The focus to the dialog body's first usable control, else to "overlay-return".
    void MoveDialogFocus();
    /// True when a pending keyboard binding capture consumed the window message.
    bool HandlePcInputCapture(std::uint32_t message, std::uint64_t wparam);
    /// The document's element of an id ("#self", "#document" and "#parent" name the document).
    Rml::Element* FindElement(const char* id) const;
    /// The element's text, escaped; nothing for a missing element.
    void SetText(const char* id, std::string_view text);

    // ---- The profile's files and the settings the events change ----
    /// A file of the profile folder of at most 64 KiB, whole; empty otherwise.
    std::string ReadProfileText(std::string_view name) const;
    /// Replaces the file whole through a temporary of this process's own, so that two launcher
    /// processes saving one file never move each other's half-written bytes into place; a
    /// failure shows "Cannot save settings." in the status line and keeps the old file.
    bool WriteProfileFile(std::string_view name, std::string_view text);
    void SaveAudioSettings();
    void ToggleMute();
    /// A notice of the main document timed by `toast_clock`.
    void ShowToast(std::string_view text);
    /// Ctrl+Tab: the previous or next of the video, audio, controllers and help tabs, wrapping;
    /// nothing while a confirmation, a page overlay or a binding capture is open.
    void CycleTab(bool backwards);
    /// One video row of the in-game overlay stepped (+1 or -1) or set to `value` (the sliders),
    /// handed to `apply_video` (or `apply_bug_fixes`); nothing until the overlay read video.ini.
    void StepOverlaySetting(const std::string& row, std::int32_t step, std::int32_t value);
    /// A pad or keyboard binding is being learned in the in-game overlay.
    bool IsCapturingBinding() const;

    // ---- The in-game settings overlay ----
    /// Shows the overlay over the game (the Start and Back chord) on its Video tab.
    void ShowPauseOverlay();
    /// Opens "video", "audio", "controllers" or "help" in the overlay with its settings read
    /// again, the Controls tab on its first page; the focus on the page's first control.
    void OpenSettingsTab(const std::string& tab);
    void SetQuitConfirm(bool open);
    /// The overlay's click and change events; false leaves the event to the other handlers.
    bool HandleOverlayEvent(Rml::Event& event, const std::string& action);
    /// A key (or a pad direction and A as arrow keys and Enter) in the overlay with the modifier
    /// bits it came with; false when the key was not used.
    bool HandleKey(std::uint32_t virtual_key, int modifiers);
    /// Escape and B: the confirmation, a page overlay, a capture, a Controls page, an open list,
    /// else the overlay (or popup) closes.
    void GoBack();
    /// The help panel beside the pad pages for the element, and the selection mark; nothing for
    /// the element shown already or one without help.
    void SetPadHelp(Rml::Element* element);
    /// Per frame while a pad page shows: the help panel follows the focus.
    void SyncPadFocus();
    std::string VideoPadMarkup();
    std::string AudioPadMarkup();
    /// The Controls tab's body for `pad_page`.
    std::string ControlsPadMarkup();
    std::string BindingTableMarkup();
    /// With an empty action the player options' rows; with a "pad-opt-" action that option
    /// stepped and saved (an empty result).
    std::string PlayerOptions(const std::string& action, std::int32_t direction);
    /// 0 player options, 1 binding table, 2 device list, 3 binding detail.
    void ShowPadPage(std::int32_t page);
    /// One "pad-" action of the Controls pages; direction +1 or -1.
    void PadAction(std::string action, std::int32_t direction);
    /// The arrow keys on the Controls pages; true when used.
    bool PadHandleKey(Rml::Element* focused, std::uint32_t virtual_key);
    /// The Controls pages back on their first page with no binding targeted.
    void ResetPadPageState();
    void StepPadPreset(std::int32_t direction);
    void RestoreDefaultBinding(bool keyboard);
    void PadBindingCell(const std::string& action);
    /// At the end of each frame: the about window's one timing line in frontend-ui-timing.log.
    void LogAboutTiming(std::uint64_t frame_start);
    /// The current player's controller file; on success the assignment takes it (a device -4 as
    /// its slot).
    bool SaveControllerProfile();
    /// The player's file-form configuration into the assignment, a device -4 as its slot.
    void ApplyControllerProfile(std::int32_t player);
    /// The record as the current player's modern-controls file; never over a file that could not
    /// be read. A failure keeps the record for "Retry save".
    bool SaveModernControls(const host::PlayerInputSettings& settings);
    bool SavePcInput();
    /// The current player's keyboard-and-mouse file over the defaults.
    void LoadPcInput();
    /// The current player's device is mouse and keyboard.
    bool PlayerUsesKeyboard() const;
    /// Per tick while a check is pending: frontend-update.txt every 0.25 s until it holds an
    /// answer or the 30 s deadline passes; then the notice and an open updates page follow.
    void PollUpdateStatus();
    /// Starts an update check through the command callback ("updates"), or shows the sample
    /// update in preview mode; nothing in the controllers window or while one is pending.
    void StartUpdateCheck();
    /// "Normal", "Expert", "Default" or "Custom": the current player's key or pad block.
    std::string InputPresetName() const;
    /// Whether the controls in view are the keyboard's.
    bool IsKeyboardContext() const;
    /// The folder of the game program, where its SDL2 is: the shell's game-program path, else
    /// frontend-runtime.txt of the profile folder; empty when neither names one.
    std::filesystem::path RuntimeFolder() const;

    // ---- Input devices and their assignment ----
    /// The device slots, the 20 connected flags and the resolved devices.
    void RefreshDeviceStates();
    /// For the current player: -2 and -1 always; a connected device nobody else holds.
    bool IsDeviceAvailable(std::int32_t device) const;
    /// Keeps `picker_selection` on something the picker may offer.
    void ResolveSelectedDevice();
    /// Makes `device` (-3, -2, -1 or 0-19) the current player's: the exclusions and the
    /// controller file written, or nothing changed and a note.
    bool SaveDeviceAssignment(std::int32_t device);
    /// Applies controller files other processes changed, while the controllers popup is closed.
    void PollControllerFiles();
    /// The controllers popup's assignment texts, tab labels and learn buttons.
    void RefreshAssignmentStatus();
    std::string DevicePickerMarkup();
    std::string DeviceMenuMarkup() const;
    /// The picker's and the header's "device-" actions.
    void HandleDeviceAction(std::string_view action);

    // ---- The controls pages: chips, art, the mapping page, captures and the pads ----
    /// 0 generic, 1 Xbox, 2 PlayStation: the symbols setting, else what the device suggests.
    std::int32_t ResolvedGlyphFamily() const;
    /// "Automatic · <family of the device>" (the symbols setting does not change it).
    std::string AutomaticGlyphLabel() const;
    /// The toolbar's "Button symbols" label and select, with `style` (0 to 2) selected.
    std::string GlyphSelectMarkup(std::int32_t style) const;
    /// The key name in the keyboard context, else the pad input's name in the player's family.
    std::string InputDisplayName(std::int32_t code) const;
    /// The name of binding rows and accessibility labels.
    std::string PadInputLongName(std::int32_t code) const;
    /// The input the diagram marks; -100 for none.
    std::int32_t HighlightedInput() const;
    /// The chip of one input, `size` dp high; `on` is a selected row's look.
    std::string BindingChipMarkup(std::int32_t code, bool on, std::int32_t size) const;
    /// The controller diagram of the player: the art, the highlight and the hit areas.
    std::string PadArtMarkup() const;
    /// The controller mapping page of the current player.
    std::string BuildMappingPage() const;
    /// The controllers popup's header: a tab per player and the current player's device.
    std::string BuildProfileHeader();
    /// Once per main-window frame: the devices' toasts, the binding captures' steps, the pads'
    /// navigation and play shortcut, the popup's rebuild on device changes, the player marks.
    void PollControllers();
    /// Per frame, from the poll: the modern capture's countdown, arming and pad input.
    void TickModernCapture();
    /// The modern page overlay's filter of window messages; true when consumed.
    bool HandleModernOverlayMessage(std::uint32_t message, std::uint64_t wparam);
    /// Closes the modern page overlay with a note.
    void CloseModernOverlay(std::string_view note);
    /// The hold-B rule of the overlay's binding table on this frame's flags; true when the held B
    /// cancelled the capture.
    bool HoldToCancelCapture(std::array<bool, 27>& flags, bool armed);
    /// The gamepad binding capture's step for the current player's device on this frame.
    void StepPadCapture(std::int32_t device, bool present, const host::XInputState& state);
    /// The modern controls page's pad navigation while no capture runs.
    void ModernPadNavigation();
    // ---- The modern controls page ----
    std::string ControlStyleMarkup() const;
    std::string ModernContentMarkup() const;
    std::vector<BindingGroup> BuildBindingGroups() const;
    std::string BindingGroupMarkup(const BindingGroup& group, bool diagram) const;
    std::string KeyMapColumnsMarkup() const;
    std::string DiagramMarkup() const;
    /// The labels of the actions bound to the code in the layers of the mask, joined by " + ".
    std::string ActionsForInput(std::int32_t code, std::int32_t layers) const;
    std::string InputLabel(std::int32_t code) const;
    std::string InputRowNote(std::int32_t code) const;
    std::string SensitivityTabMarkup() const;
    std::string AdvancedTabMarkup() const;
    std::string HowItPlaysMarkup() const;
    std::string ModernResetButtonMarkup() const;
    std::string BuildActionList(bool palette, bool scope_only) const;
    std::string BuildKeyboardMouseArt() const;
    /// Draws the open page overlay into "modern-overlay" and focuses its Cancel, or empties and
    /// hides it and gives the focus back to the element that opened it.
    void RenderModernOverlay();
    /// The modern page's events; true when consumed.
    bool HandleModernControlsEvent(Rml::Event& event, Rml::Element* target, const std::string& action);
    /// Starts waiting for an input for an action (0-44), or for a new input (-2).
    void BeginModernCapture(std::int32_t action);
    void FinishModernCapture(std::int32_t input);
    void AssignModernBinding(std::int32_t action, std::int32_t input, ConflictMode mode);
    bool CanSwapConflict() const;
    /// Backs the unreadable profile up beside itself, then writes the defaults over it.
    void RepairModernProfile();
    /// The focus to the next (+1) or previous (-1) control of the open overlay, device list or
    /// dialog, wrapping.
    void MoveOverlayFocus(std::int32_t delta);
    /// The focused select's next enabled option in the direction; false when no select has the
    /// focus.
    bool StepFocusedSelect(std::int32_t delta);
    /// The held direction (bits 1 up, 2 down, 4 left, 8 right) of a device slot to repeat now, or
    /// 0: vertical ones anywhere, sideways ones on a range or a data-repeat control, after 0.32 s
    /// and then every 0.14 s or 0.055 s; the slot resets unless `check`.
    std::int32_t RepeatHeldDirection(std::int32_t slot, std::int32_t held, std::int32_t pressed, bool check);

    bool events_suspended = false;
    bool controllers_window = false;
    bool about_window = false;
    platform::WindowHandle window = 0;
    std::function<void(const std::string&)> command_callback;
    ShellSnapshot last_snapshot;
    double verification_start = -1.0;
    /// The milliseconds tick of the frame step and the about timing.
    std::function<std::uint64_t()> tick_ms;
    bool controllers_refresh_pending = false;
    /// The graphics API the in-game video page shows as active (-1: none reported).
    std::int32_t overlay_active_api = -1;
    ControllerAssignment controller_assignment;
    std::unique_ptr<boot::services::ConfigFileReader> controller_file_reader;
    std::shared_ptr<const std::vector<boot::services::ConfigFileValue>> controller_file_result;
    host::DeviceSlots device_slots{};
    /// The XInput entry points: pads 0-3 are read through them, and where they exist SDL leaves
    /// Xbox-type pads to them.
    host::XInputLibrary xinput_library = host::load_xinput();
    host::SdlControllerLibrary sdl_controllers{&host::steady_tick_ms, &xinput_library};
    DeviceProvider device_provider;
    std::uint64_t next_device_probe = 0;
    std::array<host::ControllerConfig, 4> controller_configs{};
    std::array<host::PcInputSettings, 4> pc_input{};
    std::array<std::int32_t, 4> resolved_devices{-2, -2, -2, -2};
    std::int32_t pad_capture_row = -1;
    std::int32_t key_capture_row = -1;
    bool key_capture_armed = false;
    bool device_picker_open = false;
    bool mapping_settings_view = false;
    std::int32_t picker_input_type = 0;   // -3 mouse and keyboard, -1 automatic, 0 controller
    std::int32_t picker_selection = -2;
    double key_capture_deadline = 0.0;
    XInputProbe xinput_get_state;
    std::function<bool()> window_focus_test;
    bool pad_capture_armed = false;
    double pad_capture_deadline = 0.0;
    std::array<host::PlayerInputSettings, 4> modern_settings{};
    bool glyph_refresh_pending = false;
    // The modern-controls page.
    std::int32_t modern_context = 1;
    std::int32_t selected_input = -100;
    std::int32_t modern_capture_action = -1;
    std::int32_t modern_capture_player = -1;
    std::int32_t modern_capture_device = -2;
    std::int32_t conflict_action = -1;
    std::int32_t conflict_input = -1;
    double modern_capture_deadline = 0.0;
    std::string modern_overlay;   // the open page overlay ("capture" ...)
    std::string focus_return_id;
    std::string dialog_note;
    std::optional<host::PlayerInputSettings> pending_modern_settings;
    std::function<bool()> all_keys_released;
    // Further controls-page state.
    bool modern_capture_armed = false;
    bool save_error_pending = false;
    bool reset_tuning_only = false;
    bool modern_settings_tab = false;
    bool modern_advanced_tab = false;
    bool modern_diagram_view = false;
    std::array<bool, 4> modern_profile_unreadable{};
    std::array<DirectionRepeat, 20> direction_repeat{};
    std::function<bool(const frontend::VideoDialogSettings&, std::u16string& error)> apply_video;
    std::function<bool(bool)> apply_bug_fixes;
    bool overlay_bug_fixes = true;
    frontend::VideoDialogSettings overlay_video;
    std::string video_note;
    bool video_loaded = false;
    bool overlay_shown = false;
    // The overlay's sub-state.
    bool quit_confirm_open = false;
    bool back_hold_active = false;
    double back_hold_start = 0.0;
    std::int32_t pad_page = 0;
    std::int32_t selected_binding_row = 0;
    std::string pad_help_id;
    bool capture_targets_keyboard = false;
    bool capture_from_pad_page = false;
    std::array<OverlayRow, 20> overlay_rows{};
    Clock clock;
    /// The UI clock's seconds; 0 without a clock.
    double Now() const { return clock ? clock() : 0.0; }
    bool mapping_advanced_tab = false;
    bool mapping_diagram_shown = false;
    Rml::ElementDocument* document = nullptr;
    std::filesystem::path profile_folder;
    std::int32_t volume = 100;
    std::int32_t current_player = 0;
    bool muted = false;
    double readout_last_update = -1.0;
    std::array<bool, host::device_slot_count> device_connected{};
    Toast toast;
    Clock toast_clock;
    bool reduced_motion = false;
    bool update_pending = false;
    bool update_preview = false;
    double update_deadline = 0.0;
    double update_next_poll = 0.0;
    std::string update_state;
    std::string update_version;
    std::string update_message;
    std::string update_available_version;
    std::string open_popup;
    std::string sessions_cache;
    std::string selected_session;
    bool foreground_at_last_poll = false;
    // The about and help panels' timing for frontend-ui-timing.log.
    std::uint64_t about_open_tick = 0;
    std::uint64_t about_built_tick = 0;
    std::uint64_t about_logged_tick = 0;
    std::uint32_t about_message_age = 0;
    std::uint32_t about_open_count = 0;
    std::u16string about_rom_path;   // the game-image path the about page shows
    std::string region = "us";
    double library_next_poll = 0.0;
    bool library_busy = false;
    bool library_ready = false;
    std::string library_text;   // the library file as the card last showed it
    /// The modern-controls view whose scroll offsets were last kept.
    std::string scroll_view_key;
    // The controller poll's memory of the previous frame (its foreground is
    // `foreground_at_last_poll`).
    std::array<std::uint16_t, host::device_slot_count> pad_prev_buttons{};
    std::array<bool, host::device_slot_count> pad_active_noted{};
    std::array<std::uint16_t, host::device_slot_count> pad_prev_stick{};
    std::array<bool, 27> modern_pad_previous{};
    bool modern_pad_released = false;
};

// ---- The main page's game images, update notice and about page -------------------------------

/// Per tick: the game-image card follows frontend-rom-library.tsv and the shell's state (at most
/// every 0.2 s, at once when busy changes; rebuilt only when something changed).
void RomLibraryPage(Ui& ui, const ShellSnapshot& status);
/// The About page's RML from the about template (resource 209) and the game image's state.
std::string AboutMarkup(const Ui& ui);

// ---- Input settings files and devices ---------------------------------------------------------

/// "controller.ini", "controller-<n>.ini" for players 2-4 (index 1-3); the same for the others.
std::string ControllerFileName(std::int32_t player);
std::string ModernControlsFileName(std::int32_t player);
/// The current player's keyboard-and-mouse file.
std::string PcInputFileName(const Ui& ui);
/// The Normal (false) or Expert (true) keyboard preset.
host::PcInputSettings MakeKeyboardPreset(bool expert);
/// The display name of a key code (UTF-8): the mouse's own names, the key's, else "Key <code>".
std::string KeyName(std::int32_t code);

/// Refreshes the SDL controllers into the slots (SDL2 loaded from the game program's folder,
/// retried every 2,000 ms).
void RefreshInputDevices(Ui& ui);
/// XInput's state of a device: 0 read, 1167 for a slot without a usable controller; ids 0-3 are
/// the Ui's XInput probe.
std::uint32_t GetPadState(Ui& ui, std::int32_t device, host::XInputState* state);
std::string DeviceLabel(const Ui& ui, std::int32_t device);
/// The key of a device id: "xinput:<n>", a slot's key, else empty.
std::string DeviceKey(std::int32_t device, const host::DeviceSlots* slots);

// ---- The pad pages' rows ----------------------------------------------------------------------

/// A pad page being built (empty target: rows append to `markup`) or stepped (the target row's
/// value moves by `direction` steps).
struct PadRowContext {
    std::string target;
    std::string* markup = nullptr;
    std::int32_t direction = 0;
};
/// The label of a modern action ("Fire"); empty past the table.
std::string ModernActionLabel(std::size_t action);
/// The heading is RML (not escaped).
void SettingHeadingMarkup(std::string& markup, std::string_view heading);
/// A button whose id is its action, title and help escaped, then the attributes as given.
std::string PadButtonMarkup(std::string_view id, std::string_view title, std::string_view help, std::string_view label_markup,
                            std::string_view attributes);
/// An option row: label, then the value between the arrows (the previous one only when asked).
std::string PadOptionMarkup(std::string_view id, std::string_view label, std::string_view help, std::string_view value,
                            bool previous_arrow, bool repeat);
/// "pad-opt-<name>": appended while building; the stepped value for the target row (wrapped or
/// clamped to minimum..maximum); the current value for any other.
std::int32_t PadOptionRow(PadRowContext& page, std::string_view name, std::string_view label, std::string_view help,
                          std::int32_t current, std::int32_t minimum, std::int32_t maximum, std::int32_t step,
                          std::string_view value_text, bool wrap);
/// The same showing "<n>%" (of 32767 when `scale`); the result is stored back into `value`.
std::int32_t PercentOptionRow(PadRowContext& page, std::string_view name, std::string_view label, std::string_view help,
                              std::int32_t& value, std::int32_t minimum, std::int32_t maximum, std::int32_t step, bool scale);
/// A slider row of the pad pages: the row selects, the input changes the setting.
std::string RangeRowMarkup(std::string_view range_id, std::string_view input_action, std::string_view value_id,
                           std::string_view label, std::string_view help, std::int32_t value, std::int32_t minimum,
                           std::int32_t maximum, std::string_view suffix);
/// The pad pages' frame: the rows beside the help panel; the panel is filled anew after it.
std::string PadLayoutMarkup(Ui& ui, std::string_view rows);
void OverlayOptionRow(std::string& markup, std::string_view name, std::string_view label, std::string_view help,
                      std::string_view value_text);
std::string PadCellMarkup(std::string_view id_prefix, std::int32_t column, std::string_view label, std::string_view help,
                          bool disabled, std::string_view row_key, std::string_view title);
/// "pad-device-<id>" for a device the current player may take ("Selected" or "Assign").
void DeviceChoiceRow(const Ui& ui, std::string& markup, std::int32_t device, std::string_view label);
/// Bindings are the player's key codes on mouse and keyboard, else pad input codes.
bool IsBindingSet(const Ui& ui, std::span<const std::int32_t> bindings, std::size_t index);
std::string BindingInputName(const Ui& ui, std::span<const std::int32_t> bindings, std::size_t index);
/// "Use <input> to <phrase>." or "Bind <action> to <phrase>.".
std::string BindingHint(const Ui& ui, std::span<const std::int32_t> bindings, std::size_t index, std::string_view phrase);

// ---- Binding chips, controller art and pad input flags ----------------------------------------

/// A rectangle of an art image, in pixels.
struct ArtRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
/// A glow of the highlight atlas and where it lies on its art, in percent of the art's box.
struct HighlightCell {
    std::int32_t code = 0;
    ArtRect rect;
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
};
/// A clickable input of a pad art, in percent of the art's box.
struct ArtHitArea {
    std::int32_t code = 0;
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
};
inline constexpr std::size_t chip_cell_count = 124;
/// The chip atlas's cells: pad cells 0-107 (Xbox, PlayStation, generic), mouse cells 108-123.
std::span<const ArtRect> ChipCells();
/// The 44 glows: 18 for each pad art, 8 for the mouse art.
std::span<const HighlightCell> HighlightCells();
std::span<const ArtHitArea> ArtHitAreas(bool playstation);
/// The name of a pad input in a family (0 generic, 1 Xbox, 2 PlayStation).
std::string PadInputName(std::int32_t code, std::int32_t family);
/// The glow of an input on an art (0 Xbox, 1 PlayStation, 2 mouse); empty for none.
std::string ArtHighlightMarkup(std::int32_t code, std::int32_t art_family);
/// A controls-page button with a plain-text label (escaped).
std::string ActionButtonMarkup(std::string_view action, std::string_view label, bool selected, bool disabled);
/// One tuning slider of the mapping page ("deadzone", "threshold" or "trigger"); the title is RML.
std::string TuningSliderMarkup(std::string_view key, std::string_view title, std::int32_t value);
/// One on/off setting: the title and hint escaped, then the switch.
std::string SwitchRowMarkup(std::string_view action, std::string_view title, std::string_view hint, bool on);
/// The Normal (false) or Expert (true) pad layout of the 14 console controls.
std::array<std::int32_t, host::console_button_count> PadPreset(bool expert);

/// The binding code of a key, mouse button or wheel message (1, 2, 4 the buttons, 5 and 6 the X
/// buttons, 256 and 257 the wheel away and towards); nothing for any other message.
std::optional<std::int32_t> CaptureInputCode(std::uint32_t message, std::uint64_t wparam);
/// Key-up, character and button-up messages, which a capture swallows.
bool IsCaptureRelease(std::uint32_t message);

/// The pressed buttons and half-axes of a pad state, indexed by pad input code 0-26.
using PadInputFlags = std::array<bool, 27>;
/// XInput's form, with the fixed 16000 thresholds (Y flipped to the codes' downward axis).
PadInputFlags DecodePadButtons(const host::XInputState& state);
/// The current player's device under its modern-controls thresholds; all false without one.
PadInputFlags ModernPadFlags(Ui& ui);

// ---- The document utilities ------------------------------------------------------------------

/// & < > " as entities; every other byte copied.
std::string EscapeHtml(std::string_view text);
/// As `EscapeHtml`, each line feed a "<br/>" and each carriage return dropped.
std::string EscapeHtmlLines(std::string_view text);
/// One menu or dialog action button "action-<id>", with its shortcut span last.
std::string MenuItemMarkup(const Ui& ui, std::string_view id, std::string_view label, bool disabled,
                           std::string_view shortcut = {});
/// A button of the controls pages "action-<action>" with an RML label (not escaped) and extra
/// classes after "mc-button ".
std::string McButtonMarkup(std::string_view action, std::string_view label, std::string_view classes, bool selected,
                           bool disabled);
/// UTF-16 text as UTF-8, each unpaired surrogate as U+FFFD (the system conversion's way).
std::string WideToUtf8(std::u16string_view text);
/// Focuses the element with a visible focus and scrolls it into view (nearest, both axes)
/// through every scrolling ancestor; false for none or one that takes no focus.
bool FocusAndReveal(Rml::Element* element);
/// A plain button; nothing escaped, and an empty class still writes its attribute.
std::string ButtonMarkup(std::string_view id, std::string_view label, std::string_view class_name);
/// The text up to its first NUL, at most 4,096 bytes; empty for a null pointer.
std::string BoundedCString(const char* text);

/// What `RemoveUnfocusable` removes.
enum class FocusFilter { visible_enabled, enabled, visible_enabled_outside_tabs };
/// Removes in place, keeping order, the elements that must not take keyboard or pad focus;
/// returns the new end. Visible means the element and all its ancestors.
std::vector<Rml::Element*>::iterator RemoveUnfocusable(std::vector<Rml::Element*>& elements, FocusFilter filter);
/// Moves the focus among the candidates (in document order): forwards to the next, backwards to
/// the previous, wrapping, and from none of them to the first or, backwards, the last; `reveal`
/// scrolls the new one into view. Nothing for no candidates.
void CycleFocusAmong(const std::vector<Rml::Element*>& candidates, Rml::Context* context, bool backwards, bool reveal);
/// An attribute as a whole decimal number; `fallback` when it is absent or anything else.
std::int32_t IntegerAttribute(const Rml::Element* element, const char* name, std::int32_t fallback);
/// The element itself or its nearest ancestor with an id; null for none (an event's target).
Rml::Element* NearestWithId(Rml::Element* element);
/// The paired form: entries whose element has a disabled attribute go.
template <typename T>
typename std::vector<std::pair<Rml::Element*, T>>::iterator RemoveUnfocusable(std::vector<std::pair<Rml::Element*, T>>& entries) {
    return std::remove_if(entries.begin(), entries.end(),
                          [](const std::pair<Rml::Element*, T>& entry) { return entry.first->HasAttribute("disabled"); });
}


// ---- The presentation -------------------------------------------------------------------------

/// What a window's presentation is made from besides its window; tests replace the probes.
struct PresentationSetup {
    platform::WindowHandle window = 0;
    std::filesystem::path profile_folder;
    std::function<void(const std::string&)> command_callback;
    /// Empty for the main window; "controllers", "about" and the tool windows' names.
    std::string kind;
    bool preview_update = false;
    std::function<bool(const frontend::VideoDialogSettings&, std::u16string& error)> apply_video;
    std::function<bool(bool)> apply_bug_fixes;
    /// Whether the desktop animates; the desktop's setting (animated when it has none) unless set.
    std::function<bool()> animations_enabled;
    /// How near in time and space two clicks make a double click; the desktop's unless set.
    std::function<platform::DoubleClickLimits()> double_click_limits;
    /// The milliseconds tick of the about timing; the steady clock unless set.
    std::function<std::uint64_t()> tick_ms;
    /// Where the failure text goes; a message box "Cannot start interface" unless set.
    std::function<void(const std::string&)> show_failure;
    /// The settings window's data root as the launcher handed it on; nothing when unset.
    std::optional<std::string> data_root_variable;
};

/// The window that shows an open menu or dialog above the game's window, fed from the UI frame:
/// a child stacked above the launcher window's children while the in-game overlay is open, else
/// a pop-up window over it. Made on first use, re-made when the mode flips.
struct FallbackOverlay {
    static constexpr const char* title = "ZVK launcher panel";
    platform::WindowHandle window = 0;
    bool child = false;
    std::unique_ptr<FrontendOverlayChain> chain;
    int width = 0;
    int height = 0;
    /// The frame rectangle to show once the frame is presented (right and bottom exclusive).
    std::optional<platform::WindowRect> pending;

    ~FallbackOverlay();
    /// Shows `rect` (client coordinates of `launcher`, inside the frame) of the source surface's
    /// frame; an empty rectangle hides the window. Throws "Cannot create launcher overlay" or
    /// "Cannot present launcher overlay".
    void Present(platform::WindowHandle launcher, FrontendSurface& source, const platform::WindowRect& rect, bool child_mode);
    /// Copies the pending rectangle of the frame just presented into the window.
    void PresentPending();
    void Hide();
    void Release();
};

/// The overlay window's procedure: mouse messages go on to the launcher window (through `send`,
/// synchronously) at the launcher's client coordinates, the wheels' screen points unchanged;
/// activation by a click is refused.
std::int64_t FallbackOverlayWindowProc(const platform::WindowMessage& message,
                                       const std::function<std::int64_t(const platform::WindowMessage&)>& send);

/// The presentation of one window's document. Process-wide: `GetFrontendPresentation`.
class FrontendPresentation {
public:
    FrontendPresentation();
    ~FrontendPresentation();
    FrontendPresentation(const FrontendPresentation&) = delete;
    FrontendPresentation& operator=(const FrontendPresentation&) = delete;

    platform::WindowHandle window = 0;
    platform::WindowHandle shield_window = 0;
    platform::WindowHandle tracked_window = 0;   // mouse-leave tracking pending
    platform::WindowHandle popup_window = 0;     // the popup layer: the fallback overlay's window
    bool popup_capture = false;
    bool overlay_press = false;   // a mouse press held over the in-game overlay
    std::unique_ptr<FrontendSurface> surface;
    /// Goes before the surface whose device its swap chain belongs to.
    FallbackOverlay fallback_overlay;
    std::unique_ptr<SystemInterface_Win32> system_interface;
    std::unique_ptr<TextInputMethodEditor_Win32> text_input;
    Resources resources;
    /// The instancers of the documents' custom elements, registered before the document loads;
    /// they go after the engine has shut down.
    std::vector<std::unique_ptr<Rml::ElementInstancer>> instancers;
    std::unique_ptr<LogSystem> log_system;
    Rml::Context* context = nullptr;
    Ui ui;
    /// The audio window's listener, in the audio tool's process only.
    std::unique_ptr<zvk_audio::Ui> audio_ui;
    /// The settings and video windows' listeners, in those tools' processes only.
    std::unique_ptr<zvk_storage::Ui> storage_ui;
    std::unique_ptr<zvk_video::Ui> video_ui;
    /// The live map or inventory window's listener, in those tools' processes only.
    std::unique_ptr<zvk_live::ToolUi> live_ui;
    bool rml_initialised = false;
    int client_width = 0;
    int client_height = 0;
    /// The document shown, and where the two logs are.
    Rml::ElementDocument* document = nullptr;
    std::filesystem::path ui_log_path;
    std::filesystem::path presentation_log_path;
};

/// The presentation of this process, or null.
FrontendPresentation* GetFrontendPresentation();
/// Destroys the presentation of this process, if any, and leaves none.
void ResetFrontendPresentation();

/// The document each window kind shows: "main.rml" for "", "controllers"; "about-window.rml";
/// the settings windows' own; "live-map.rml" for "map", "live-inventory.rml" for every other.
std::string_view DocumentOfKind(std::string_view kind);
/// The presentation and UI log files of a kind, in the profile folder.
std::string PresentationLogName(std::string_view kind);
std::string UiLogName(std::string_view kind);

/// Builds the window's presentation, replacing any earlier one. False after the failure's text
/// was shown ("Cannot start interface") and the presentation destroyed.
bool StartPresentation(const PresentationSetup& setup);
/// The same from the window's own arguments, as the launcher's main window and the tool windows
/// call it; the desktop's animation setting and message boxes as they are.
bool StartPresentation(platform::WindowHandle window, const std::filesystem::path& profile_folder,
                       std::function<void(const std::string&)> command_callback, std::string kind, bool preview_update,
                       std::function<bool(const frontend::VideoDialogSettings&, std::u16string& error)> apply_video,
                       std::function<bool(bool)> apply_bug_fixes);
/// Follows the window's client size (1 x 1 at least) and DPI (pixel ratio dpi / 96). A surface
/// failure goes to the UI log; the size is not taken, so the next call tries again.
void ResizeFrontendSurface();
/// Lays out, draws and presents the presentation's document; 0 when it worked, else the
/// surface's error code (UiGraphicsError).
std::uint32_t PresentFrontendFrame();
/// The first half of `PresentFrontendFrame`: lays out and draws the document into the frame.
void DrawFrontendFrame();
/// The second half: presents the drawn frame; 0 when it worked.
std::uint32_t PresentDrawnFrontendFrame();
/// Takes the presentation out of the process and destroys it.
void DestroyFrontend();
/// Throws "UI graphics error <code as unsigned decimal>" for a negative result.
void CheckUiResult(std::int32_t result);
/// Hides the popup layer window when it exists and is visible.
void HidePopupLayer();

/// One 16 ms frame of the window's presentation with the shell's state: the document follows
/// what changed (popups rebuilt, classes, the status line, the verification timer, the home
/// readout), the toasts move, and the document is drawn and presented (sync interval 1).
void FrontendFrame(const ShellSnapshot& shell);
/// The main document's part of a frame (the document following the shell's state, the toasts),
/// without drawing: what `FrontendFrame` does for the main and controllers windows before it draws.
void FrontendDocumentStep(FrontendPresentation& presentation, const ShellSnapshot& shell);
/// Whether the presentation draws through a composition layer (never on this system).
bool FrontendUsesComposition();
void SetFrontendShieldWindow(platform::WindowHandle shield);
/// Ctrl+M: the main window's mute (a tool window does nothing).
void ToggleFrontendMute();
/// The renderer's active graphics API as the game reports it; `fallback` when the asked one was
/// unavailable (a toast, and the in-game video page's note).
void ReportActiveGraphicsApi(int api, bool fallback);
/// Per tick: the mouse captured into the window while a popup of the main window is open in the
/// foreground; otherwise released and the popup layer hidden.
void UpdatePopupCapture(FrontendPresentation& presentation);
/// Per tick, after `UpdatePopupCapture`: an open menu or dialog over a running game shown in the
/// fallback overlay window above it; otherwise that window hidden.
void UpdateFallbackOverlay(FrontendPresentation& presentation);
/// After the frame's present: the overlay's copy of it. A failure of either step leaves the
/// launcher without the overlay (the UI log says why) and the next frame makes it again.
void PresentFallbackOverlay(FrontendPresentation& presentation);
/// Routes one of the window's mouse, keyboard, focus and activation messages: the popup layer's
/// bookkeeping, the main Ui's shortcuts and captures, Tab inside an open popup, else the context.
/// `target` 0 is the presentation's own window.
void FrontendProcessMessage(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam,
                            platform::WindowHandle target = 0);
/// Follows the pointer in a window: a mouse move to the context at the packed client position.
void TrackFrontendMouse(FrontendPresentation& presentation, platform::WindowHandle window, std::int64_t position);
/// Ends a mouse press held over a popup: a leave and a left-button release to the context.
void EndOverlayPress(FrontendPresentation& presentation);
/// True when the main Ui shows a popup.
bool FrontendPopupOpen();
/// True when the open popup is a dialog (the shell then leaves F11 and Escape to the front end).
bool FrontendModalOpen();
/// Opens a panel of the main window by name; empty is the shell's back request.
void ShowFrontendPanel(const std::string& name);

}  // namespace zvk::launcher
