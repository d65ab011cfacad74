#pragma once
// The native console OS's devices: cartridge DMA with overlay publication, the controllers, the
// flash save, RSP tasks, and the small cache, interrupt-mask, address and bzero routines. What
// they need of the console hardware model and of the graphics and audio bridges comes through
// the two narrow ports below, which the session implements.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::console {
struct SaveBinding;
}

namespace zvk::guest_os {

struct ColdOverlayState;

class NativeServiceTable;
struct DispatchSession;

/// The SP model as the RSP services check it.
struct SpModelView {
    bool present = false;
    bool task_started = false;
    std::uint32_t status = 0;
    std::uint64_t dma_count = 0;
};

/// What the native OS services need of the console hardware model.
class ConsolePort {
public:
    virtual ~ConsolePort() = default;
    /// The normalised game image, big-endian as the cartridge holds it; empty when none.
    virtual std::span<const std::uint8_t> rom_image() const = 0;
    virtual SpModelView sp_model() const = 0;
    /// The running RSP task is over: the SP status becomes `status`, the interrupt-pending flag
    /// is clear and no task is running any more.
    virtual void finish_sp_task(std::uint32_t status) = 0;
    virtual bool pif_status_present() const = 0;
    /// The guest wrote the boot-termination value to the PIF status word.
    virtual bool pif_boot_terminated() const = 0;
    /// The MI interrupt mask the model holds; none when it exposes no mask.
    virtual std::optional<std::uint32_t> mi_interrupt_mask() const = 0;
};

/// The values of the "gfx-..." trap text of the bridge's last task, its frame count and its two
/// task words.
struct GraphicsDiagnosticRecord {
    std::array<std::uint32_t, 12> values{};
    std::uint64_t frame_count = 0;
    std::array<std::uint32_t, 2> task_words{};
};

/// The graphics bridge and the audio microcode as the RSP services drive them.
class RspTaskBridge {
public:
    virtual ~RspTaskBridge() = default;
    /// The scene-capture preparation may stand in for a full one: it is enabled, the renderer
    /// write-back probe is off, no poll target is set and no capture request is pending.
    virtual bool scene_capture_preparation() const = 0;
    virtual bool prepare_graphics_stages(const GuestMemoryView& ram) = 0;
    /// An empty scene record for a 320 x 240 frame at scale 1.0.
    virtual void append_empty_scene() = 0;
    virtual std::size_t scene_records() const = 0;
    /// The last scene record exists and is not yet submitted.
    virtual bool last_scene_unsubmitted() const = 0;
    virtual GraphicsDiagnosticRecord diagnostic() const = 0;
    virtual void submit_graphics_task(std::uint32_t guest_address, std::uint32_t flag) = 0;
    /// Runs the loaded audio task; false when it was refused.
    virtual bool run_audio_task(const GuestMemoryView& ram) = 0;
};

/// One port's host input as the input poll leaves it.
struct PadRecord {
    std::uint16_t buttons = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    std::uint8_t present = 0;
    std::uint8_t reserved = 0;
};

struct BzeroRange {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

/// The native OS's device state of a session.
struct NativeDeviceState {
    // ---- Ports, set by the session ---------------------------------------------------------
    ConsolePort* console = nullptr;               // null: no hardware model
    RspTaskBridge* rsp_bridge = nullptr;          // null: RSP tasks cannot run
    console::SaveBinding* saves = nullptr;        // the flash store and its file
    ColdOverlayState* overlays = nullptr;
    const bool* input_replay_active = nullptr;    // null: no replay
    bool guest_controller_init = false;           // ZVK_PHASE9_CONTROLLER_GUEST_INIT = "1"
    bool si_count_probe = false;                  // ZVK_PHASE9_SI_COUNT_PROBE = "1"

    // ---- PI --------------------------------------------------------------------------------
    std::uint32_t pi_command_queue = 0;     // the latest DMA is the session's `last_pi_dma`
    std::uint64_t death_restart_calls = 0;
    std::uint64_t death_restart_published = 0;

    // ---- SI and controllers ----------------------------------------------------------------
    std::array<PadRecord, 4> pads{};
    std::array<std::uint8_t, 64> pending_pif_reply{};
    bool pending_pif_reply_valid = false;
    bool guest_controller_init_used = false;
    std::int32_t controller_read_thread = -1;
    /// The controller-return trace: its stream (null while closed), its poll ranges [first, last]
    /// and the lines written.
    std::ostream* controller_return = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> controller_return_ranges;
    std::uint32_t controller_return_lines = 0;
    std::uint64_t game_pressed_observations = 0;
    std::uint64_t game_stick_observations = 0;
    std::uint64_t menu_stick_observations = 0;
    std::uint64_t nonzero_button_reads = 0;
    std::uint16_t last_game_pressed = 0;
    std::int8_t last_game_stick_x = 0;
    std::int8_t last_game_stick_y = 0;
    std::int8_t last_menu_stick_x = 0;
    std::int8_t last_menu_stick_y = 0;

    // ---- RSP -------------------------------------------------------------------------------
    std::uint64_t yield_requests = 0;
    std::uint64_t yield_queries = 0;
    std::uint64_t prepare_time_total = 0;         // microseconds
    std::uint64_t prepare_time_max = 0;
    std::uint64_t audio_task_time_total = 0;

    // ---- Caches, interrupt mask, bzero -----------------------------------------------------
    std::uint32_t interrupt_mask = 0;
    BzeroRange bzero_in_progress;
};

/// The flash handle osFlashInit and osFlashReInit answer.
inline constexpr std::uint32_t flash_handle = 0x8010'4EE0u;

/// Ports 0..3 whose pad record shows a controller, bit n for port n.
std::uint32_t connected_controller_mask(std::span<const PadRecord, 4> pads) noexcept;
/// Answers the controller status commands of a PIF command block for the ports in `mask`; true,
/// with the block answered and byte 63 cleared, only for a well-formed block of status commands.
/// Any other block stays as it was.
bool answer_pif_status_commands(std::span<std::uint8_t, 64> block, std::uint32_t mask) noexcept;

/// Marks the RSP as finished after a task the runtime ran natively (only under the leaf checks).
void complete_rsp_task(DispatchSession& session, std::uint32_t guest_address);
/// Applies the flash store's pending command and saves the image when a file is bound.
bool flush_flash_store(DispatchSession& session);

/// Register the routines of each device; false when one is already taken.
bool register_pi_services(NativeServiceTable& table) noexcept;
bool register_controller_services(NativeServiceTable& table) noexcept;
bool register_flash_services(NativeServiceTable& table) noexcept;
bool register_rsp_services(NativeServiceTable& table) noexcept;
bool register_memory_services(NativeServiceTable& table) noexcept;

}  // namespace zvk::guest_os
