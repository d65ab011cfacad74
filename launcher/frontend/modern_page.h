// What the modern controls page's markup and its actions share inside the front end: the tuning
// sliders' settings and ranges, and the overlay panel's markup.
#pragma once

#include "launcher/frontend/frontend.h"

#include <optional>
#include <string>
#include <string_view>

namespace zvk::launcher {

/// One slider's setting in a record and its range.
struct ModernTuning {
    std::int32_t* value = nullptr;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
};

/// The setting a slider name tunes for the input type; nothing for a name the type lacks (the
/// stick and vibration sliders of a keyboard player).
std::optional<ModernTuning> FindModernTuning(host::PlayerInputSettings& settings, std::string_view name, bool keyboard);

/// "<n>%": the value itself, or on the stick scale its share of 32767 rounded to nearest.
std::string ModernTuningText(std::int32_t value, bool stick_scale);

/// The panel of the open page overlay; `pause_overlay` while the in-game overlay shows it.
std::string ModernOverlayMarkup(const Ui& ui, bool pause_overlay);

}  // namespace zvk::launcher
