#pragma once
// The supervised child's session: the machine, the session record and the game run, built in a
// fixed order by `run` and torn down in reverse when the run comes back. A session that ends well
// never comes back: its result line is printed and the process ends inside the game run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "boot/environment_table.h"
#include "boot/session_files.h"
#include "boot/session_settings.h"
#include "boot/session_state.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
class DeviceEventTrace;
class DeviceEventProbeRecorder;
}  // namespace zvk::diagnostics

namespace zvk::boot::native {

/// Where the guest run of the session starts and with what.
struct ChildRun {
    std::uint32_t retrace_target = 0;
    std::uint32_t poll_target = 0;
    bool play = false;
};

inline constexpr std::uint32_t unbounded_retraces = 0xFFFF'FFFFu;
inline constexpr std::uint64_t probe_handoff_limit = 1'000'000;
/// The guest clock at the reset transfer, before the entry stub's own steps are added twice.
inline constexpr std::uint64_t boot_clock_origin = 14'421'016;
inline constexpr std::uint32_t overlay_slot_base = 0x40'0000;
inline constexpr std::uint32_t overlay_slot_end = 0x80'0000;
inline constexpr std::uint32_t guest_cpu_root_status = 0x3400'0000;

/// The retrace target of a run: unbounded in play and poll runs, else the probe count.
constexpr std::uint32_t child_retrace_target(std::uint32_t retraces, std::uint32_t polls, bool play) noexcept {
    return play || polls != 0 ? unbounded_retraces : retraces;
}

class ChildSession {
public:
    ChildSession(const char* rom_path, ChildRun run, const Environment& env) noexcept;
    /// Tears down what `run` built, in the reverse of its order.
    ~ChildSession();
    ChildSession(const ChildSession&) = delete;
    ChildSession& operator=(const ChildSession&) = delete;

    /// Builds everything and runs the game; returns only on failure, with the exit code.
    int run();

private:
    int fail(const SetupResult& result);
    int fail(std::string_view message, int code = setup_exit_code);
    /// Appends the settings' support-log tags that are not logged yet.
    void log_new_tags();
    SetupFacts facts() const;

    int build_machine();
    int build_session();
    int read_session_settings();
    /// Hands the device-event, ERET-transfer and instruction-effect files to their traces, each
    /// keeping the one handle on its file; a trace that cannot start ends through the trap.
    void open_probe_traces();
    int index_sections();
    /// Opens the game window, shown in play runs unless the diagnostic switch hides it.
    void open_game_window();
    int start_devices();
    int start_runtime();
    /// Points the timing model's slow path at the session's traces, probes and pacing.
    void wire_slow_path();
    void install_fault_records();
    /// The live tools' request files, read on their own thread from the output folder.
    void start_live_command_reader();
    int run_guest();
    void end_after_run();

    const char* m_rom_path;
    ChildRun m_run;
    const Environment& m_env;
    SessionSettings m_settings;
    std::size_t m_logged_tags = 0;
    bool m_tags_open = false;

    // In the order of construction; the destructor releases them in reverse.
    console::GameImage m_image;
    std::unique_ptr<console::BootMemoryImage> m_boot_image;
    std::unique_ptr<console::GuestAddressSpace> m_space;
    console::RdramView m_ram{};
    console::EntryStubResult m_stub{};
    std::unique_ptr<zvk::execution::GeneratedOverlayRegistry> m_registry;
    std::unique_ptr<detail::State> m_state;
    ProbeStreams m_probe_streams;
    ClockSampleStreams m_clock_streams;
    std::unique_ptr<console::FlashDevice> m_flash_device;
    std::unique_ptr<console::DevicePages> m_device_pages;
    std::unique_ptr<console::TimingDevicePort> m_device_port;
    std::unique_ptr<guest_os::DispatchHost> m_dispatch_host;
    std::unique_ptr<guest_os::CallStepPort> m_call_step_port;
    guest_os::NativeDevicePorts m_device_ports;
    bool m_dispatch_registered = false;
    bool m_exception_hook_registered = false;
    bool m_hardware_registered = false;
    std::shared_ptr<zvk::execution::GeneratedOverlayDispatchGate> m_entry_gate;
    // What the slow path reaches through the execution session; released before the State.
    std::unique_ptr<execution::LineSink> m_timing_lines;
    std::unique_ptr<execution::LineSink> m_os_clock_lines;
    std::unique_ptr<execution::TraceRecordSink> m_gameplay_records;
    std::unique_ptr<execution::TimingTraceRecords> m_timing_records;
    std::unique_ptr<execution::PointProbe> m_point_probe;
    std::unique_ptr<audio::HostAudioPacing> m_audio_pacing;
    std::unique_ptr<execution::ViPacing> m_vi_pacing;
    std::unique_ptr<execution::DeviceEventHooks> m_event_hooks;
    std::unique_ptr<diagnostics::DeviceEventProbeRecorder> m_device_event_probe;
    std::unique_ptr<diagnostics::GuestMemoryWriteWatch> m_write_watch;
};

}  // namespace zvk::boot::native
