#pragma once
// The device models behind their watched pages: each page's face turns the monitor's register
// reads and writes into the model's transactions, raises the MI bits and records refusals. Also
// the start-up of the models and the events the CPU timing slow path delivers.

#include <cstdint>

#include "runtime/console/mmio_monitor.h"

namespace zvk::console {

class FlashDevice;

struct DeviceStartUp {
    RdramView ram;
    GameImageView rom;                 // the normalised image; its first word gives the PI timing
    FlashDevice* flash = nullptr;      // attached to the session's flash store
    std::uint64_t now = 0;
    std::uint32_t count_clock = count_clock_hz;
    std::uint32_t video_clock = video_clock_hz;
};

/// Switches the device models on: RAM and ROM views, PI domain-1 timing, AI and VI clocks (the VI
/// interrupt line raised, as after the boot), MI bits with VI pending. False when a value is
/// refused.
bool start_device_models(MmioMonitor& monitor, const DeviceStartUp& start) noexcept;

/// The page faces of one monitor. Attach after the models are set up; detach before this dies.
class DevicePages {
public:
    explicit DevicePages(MmioMonitor& monitor) noexcept;
    ~DevicePages();
    DevicePages(const DevicePages&) = delete;
    DevicePages& operator=(const DevicePages&) = delete;

    void attach() noexcept;
    void detach() noexcept;

    struct Face : MmioDevice {
        Face(MmioMonitor& monitor, std::size_t page) noexcept : m_monitor(monitor), m_page(page) {}
        MmioReadAnswer read_register(std::uint32_t offset) noexcept override;
        MmioWriteAnswer write_register(std::uint32_t offset, std::uint32_t& word) noexcept override;
        MmioMonitor& m_monitor;
        std::size_t m_page;
    };

private:
    MmioMonitor& m_monitor;
    Face m_sp;
    Face m_sp_pc;
    Face m_vi;
    Face m_ai;
    Face m_pi;
    Face m_si;
    Face m_flash_data;
    Face m_flash_command;
    bool m_attached = false;
};

/// The earliest device event: the VI interrupt and the busy PI, SI, SP task, DP, AI and flash
/// deadlines; all ones when nothing is due.
std::uint64_t next_device_event_time(const MmioMonitor& monitor) noexcept;

struct DeviceEventResult {
    bool vi_interrupt = false;      // the VI event ran: the audio drain follows it
    const char* failure = nullptr;  // the session ends with this operation
};
/// Completes the PI, SI and AI transfers and the VI interrupt due at the monitor's now, then sets
/// the MI bits of SP, SI, AI and PI from their interrupt flags. A failure is also recorded as the
/// monitor's device failure, which ends the session at the timing code's next check.
DeviceEventResult complete_due_device_events(MmioMonitor& monitor) noexcept;

}  // namespace zvk::console
