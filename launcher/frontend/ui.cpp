/*
 * Builds the front end's state object with default clocks and input probes, and loads two small
 * settings files from the profile folder. The probes are held in function members, so a caller can
 * replace each one, and the defaults look up the object's window and XInput library when called,
 * not when built. Both loaders need the profile folder set first and report failure only through
 * their result.
 */
#include "audio/audio.h"
#include "boot/services/config_file_reader.h"
#include "launcher/frontend/frontend.h"
#include "platform/file.h"

#include <chrono>

namespace zvk::launcher {
namespace {

// Gives 0.0 while RmlUi has no system interface installed, so the clocks built on it can be called
// at that stage too.
double EngineTime() {
    Rml::SystemInterface* system = Rml::GetSystemInterface();
    return system != nullptr ? system->GetElapsedTime() : 0.0;
}

constexpr std::uintmax_t controller_auto_limit = 8192;

// What XInput answers for a pad it cannot read.
constexpr std::uint32_t error_device_not_connected = 1167;

}  // namespace

Ui::Ui()
    : tick_ms([] {
          return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count());
      }),
      xinput_get_state([this](std::uint32_t user_index, host::XInputState* state) -> std::uint32_t {
          return xinput_library.get_state != nullptr ? xinput_library.get_state(user_index, state) : error_device_not_connected;
      }),
      window_focus_test([this] { return window != 0 && platform::foreground_window() == window; }),
      all_keys_released([] {
          for (std::uint32_t key = 1; key <= 255; ++key) {
              if (platform::async_key_down(key)) return false;
          }
          return true;
      }),
      clock(&EngineTime),
      toast_clock(&EngineTime) {
    for (host::ControllerConfig& config : controller_assignment.configs) config = host::ControllerConfig{};
}

Ui::~Ui() = default;

// Assigns the fields only after the whole text has parsed as valid, so a refused file never
// changes one of them alone.
bool Ui::LoadAudioSettings() {
    std::string text;
    if (platform::read_regular_file(profile_folder / "audio.ini", audio::max_master_volume_bytes, text) !=
        platform::ReadFileResult::read) {
        return false;
    }
    const audio::MasterVolumeSetting setting = audio::parse_master_volume(text);
    if (!setting.valid) return false;
    volume = static_cast<std::int32_t>(setting.volume);
    muted = setting.muted;
    return true;
}

// The parser fills the member directly, and is not called when the read fails.
bool Ui::LoadDeviceAssignment() {
    std::string text;
    return platform::read_regular_file(profile_folder / "controller-auto.ini", controller_auto_limit, text) ==
               platform::ReadFileResult::read &&
           host::parse_controller_auto_config(text, controller_assignment.excluded);
}

}  // namespace zvk::launcher
