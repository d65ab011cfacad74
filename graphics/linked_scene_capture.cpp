// Apart from the record and its observers, so that only programs that capture the linked game's
// scene need its game data and translated image.
#include "graphics/scene_capture_calls.h"

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"

namespace zvk::graphics {

SceneCaptureRecord::SceneCaptureRecord() : SceneCaptureRecord(game::linked_presentation_bindings()) {}

std::uint32_t live_section_base(std::uint32_t section) noexcept {
    const std::uint32_t* live = execution::live_section_addresses();
    return live != nullptr && section < ::section_count() ? live[section] : 0;
}

const SceneCaptureRoutines& linked_scene_capture_routines() {
    static const SceneCaptureRoutines routines = resolve_scene_capture_routines(console::linked_game_data());
    return routines;
}

}  // namespace zvk::graphics
