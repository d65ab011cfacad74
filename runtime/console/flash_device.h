#pragma once
// The flash chip's bus behaviour in front of its FlashStore: command register, data port, status
// and identification answers, the page buffer filled by PI DMA, and how long operations take.
// The MMIO monitor and the PI model call it; it never faults, a refusal is a false or an outcome
// text for the monitor to record.

#include <array>
#include <cstdint>
#include <span>

namespace zvk::console {

class FlashStore;

inline constexpr std::uint64_t flash_count_clock_hz = 46'875'000;
inline constexpr std::uint32_t flash_data_page = 0xA8000000;
inline constexpr std::uint32_t flash_command_page = 0xA8010000;
inline constexpr std::uint32_t flash_domain_first = 0x08000000;
inline constexpr std::uint32_t flash_domain_last = 0x0800FFFF;

enum class FlashMode : std::uint32_t { read_array = 0, status = 1, identify = 2, page_buffer_write = 3 };
enum class FlashPage : std::uint8_t { data, command };

/// PI direction 1 copies flash to RAM.
inline constexpr std::uint32_t flash_to_ram = 1;

namespace flash_status {
inline constexpr std::uint8_t idle_after_completion = 0x8C;
inline constexpr std::uint8_t programming = 0x0D;
inline constexpr std::uint8_t erasing = 0x0E;
}  // namespace flash_status

struct FlashRegisterRead {
    std::uint32_t value = 0;
    const char* outcome = nullptr;  // set when the monitor must record a refusal
};

class FlashDevice {
public:
    /// Refused when already attached, the store has a pending operation, `reserved` is not 0 or
    /// the clock is not in 1 to 1,000,000,000 Hz.
    bool attach(FlashStore* store, std::uint32_t reserved, std::uint64_t count_clock, std::uint64_t start_time);

    /// Completes an operation whose deadline has passed; false without a store, when time runs
    /// backwards or when the commit fails.
    bool advance(std::uint64_t now);
    /// A write of the command register.
    bool clock(std::uint32_t command_word, std::uint64_t now);
    /// A PI DMA in the flash domain; `ram` is guest RAM in storage order (byte x at x ^ 3).
    bool command(std::uint32_t direction, std::uint32_t cartridge_address, std::uint32_t ram_address,
                 std::uint32_t length, std::span<std::uint8_t> ram, std::uint64_t now);

    /// CPU reads and writes of the two flash pages; `offset` is within the page.
    FlashRegisterRead read_register(FlashPage page, std::uint32_t offset, std::uint64_t now);
    const char* write_register(FlashPage page, std::uint32_t offset, std::uint32_t value, std::uint64_t now);

    const FlashStore* store() const { return m_store; }
    FlashMode mode() const { return m_mode; }
    std::uint8_t status() const { return m_status; }
    std::uint64_t last_time() const { return m_last_time; }
    std::uint64_t completions() const { return m_completions; }
    bool busy() const { return m_operation.busy != 0; }
    std::uint64_t deadline() const { return m_operation.deadline; }
    std::span<const std::uint8_t> page_buffer() const { return m_page_buffer; }

private:
    enum class PendingErase : std::uint32_t { none = 0, sector = 1, chip = 2 };
    struct Operation {
        std::uint64_t deadline = 0;
        std::uint8_t busy = 0;
    };

    bool catch_up(std::uint64_t now);
    bool start_operation(bool program, std::uint32_t page, std::uint64_t now);

    FlashStore* m_store = nullptr;
    std::array<std::uint8_t, 128> m_page_buffer{};
    FlashMode m_mode = FlashMode::read_array;
    PendingErase m_pending_erase = PendingErase::none;
    std::uint64_t m_count_clock = 0;
    std::uint64_t m_last_time = 0;
    std::uint64_t m_completions = 0;
    std::uint32_t m_erase_page = 0;
    std::uint8_t m_status = 0;
    std::uint8_t m_d2_toggle = 0;
    Operation m_operation;
};

bool flash_device_advance(FlashDevice& device, std::uint64_t now);
bool flash_device_clock(FlashDevice& device, std::uint32_t command_word, std::uint64_t now);
bool flash_device_command(FlashDevice& device, std::uint32_t direction, std::uint32_t cartridge_address,
                          std::uint32_t ram_address, std::uint32_t length, std::span<std::uint8_t> ram,
                          std::uint64_t now);

}  // namespace zvk::console
