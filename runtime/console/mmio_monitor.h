#pragma once
// The device-register page monitor. Guest loads and stores to the twelve device pages become
// device transactions: stage one fills a register's value before a read, stage two runs the
// device after a write. Three ways in share the stages: the fault path (the page has no access;
// the faulting instruction is decoded and carried out against the page's copy, or, for forms the
// decoder does not know, single-stepped against the opened page), a step mode for diagnosis, and
// `mmio_access` for generated code that knows it is touching a device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/console/internal/device_models.h"
#include "runtime/console/guest_address_space.h"

namespace zvk::diagnostics {
struct TrapSession;
}
namespace zvk::execution {
struct CpuTimingState;
}

namespace zvk::console {

/// Page indexes of `device_page_addresses`.
namespace mmio_page = execution::mmio_page;

/// What a device answers to a read of one register word.
struct MmioReadAnswer {
    enum class Kind : std::uint8_t {
        value = 0,    // the read sees `value`
        stored = 1,   // the read sees the word stored in the page
        refused = 2,  // the access is invalid and ends the session
    };
    Kind kind = Kind::stored;
    std::uint32_t value = 0;
    const char* outcome = nullptr;  // a transaction the model refused; the read still completes
};

/// What a device answers to a completed write of one register word.
struct MmioWriteAnswer {
    bool accepted = true;           // false: the access is invalid and ends the session
    const char* outcome = nullptr;  // a transaction the model refused; the write still counts
};

/// A device model behind one watched page. Called on the guest thread, inside the fault
/// handler: no allocation, no locks, no blocking calls.
class MmioDevice {
public:
    virtual ~MmioDevice() = default;
    /// A read of the word at `offset` (a multiple of 4).
    virtual MmioReadAnswer read_register(std::uint32_t offset) noexcept = 0;
    /// A write that has left `word` at `offset` (a multiple of 4); the model may change the
    /// word the page keeps.
    virtual MmioWriteAnswer write_register(std::uint32_t offset, std::uint32_t& word) noexcept = 0;
};

struct MmioMonitorOptions {
    bool step_mode = false;    // pages opened per access and single-stepped, no shadow copies
    bool direct_mode = true;   // `mmio_access` serves generated code
};

struct MmioPageProfile {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t total_time = 0;    // nanoseconds
    std::uint64_t longest_time = 0;
};
/// Ticks a second of the page profile's times.
inline constexpr std::uint64_t mmio_profile_frequency = 1'000'000'000;

struct MmioCounters {
    std::uint64_t decoded_accesses = 0;
    std::uint64_t stepped_accesses = 0;
    std::uint64_t direct_accesses = 0;
    std::uint64_t all_accesses = 0;
    std::uint64_t invalid_accesses = 0;
};

struct MmioLastWrite {
    std::uint32_t page = 0;
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
};

/// Counters of the register words the timing hooks reach without the monitor's fault path.
struct MmioDirectCounters {
    std::uint64_t sp_reads = 0;
    std::uint64_t sp_writes = 0;
    std::uint64_t mi_mask_reads = 0;
    std::uint64_t mi_mask_writes = 0;
};

/// The session journal as the monitor counts into it: each register read or write with the
/// register's KSEG1 address and the access width in bytes. Called inside the fault handler: the
/// callee must not allocate or lock.
struct MmioJournal {
    void (*count_event)(void* data, std::uint32_t type, std::uint32_t address, std::uint32_t width) noexcept = nullptr;
    void* data = nullptr;
};
namespace mmio_journal_event {
inline constexpr std::uint32_t register_read = 10;
inline constexpr std::uint32_t register_write = 11;
}  // namespace mmio_journal_event

/// Outcome texts of accesses the monitor itself refuses.
namespace mmio_outcome {
inline constexpr const char* invalid_pif_access = "invalid-pif-access";
inline constexpr const char* refused_register_read = "refused-register-read";
inline constexpr const char* refused_register_write = "refused-register-write";
inline constexpr const char* invalid_mi_mask_write = "invalid-mi-mask-write";
inline constexpr const char* unfinished_stepped_access = "unfinished-stepped-access";
}  // namespace mmio_outcome

class MmioMonitor {
public:
    explicit MmioMonitor(GuestAddressSpace& space) noexcept;
    MmioMonitor(const MmioMonitor&) = delete;
    MmioMonitor& operator=(const MmioMonitor&) = delete;

    /// The model behind a page; null detaches. With `always` it also runs while the device
    /// models are off (the SP and PIF models have their own switches).
    void attach_device(std::size_t page, MmioDevice* device, bool always = false) noexcept;
    void set_devices_enabled(bool on) noexcept { m_devices_enabled = on; }
    bool devices_enabled() const noexcept { return m_devices_enabled; }
    /// The session's trap record; refusals end the session through it.
    void set_trap_session(diagnostics::TrapSession* session) noexcept { m_trap_session = session; }
    void set_pif_access_allowed(bool on) noexcept { m_pif_access_allowed = on; }
    bool pif_boot_done() const noexcept { return m_pif_boot_done; }
    /// The MI interrupt-mask model: the mask a write of MI offset 0x0C sets and clears.
    void set_mi_mask_model(bool on, std::uint32_t mask) noexcept;
    std::uint32_t mi_mask() const noexcept { return m_mi_mask; }
    /// The page profile (ZVK_DIAGNOSTIC_MMIO_PROFILE): the fault path counts and times each
    /// page's accesses.
    void set_profile(bool on) noexcept { m_profile_on = on; }
    bool profile_on() const noexcept { return m_profile_on; }

    /// The guest clock in COUNT ticks, copied in by the CPU timing code.
    std::uint64_t now() const noexcept { return m_now; }
    void set_now(std::uint64_t ticks) noexcept { m_now = ticks; }
    /// Grows with every completed register write while the devices are on.
    std::uint64_t write_epoch() const noexcept { return m_write_epoch; }
    /// A device state change made outside the monitor's own ways in (the timing hooks' direct
    /// SP and MI-mask accesses): the timing fast path must re-read the deadlines.
    void increment_write_epoch() noexcept { ++m_write_epoch; }
    /// The cells the timing record points at: the write epoch its fast path compares, and the
    /// COUNT copy its hooks write.
    std::uint64_t* write_epoch_cell() noexcept { return &m_write_epoch; }
    std::uint64_t* now_cell() noexcept { return &m_now; }
    std::uint32_t mi_interrupt_bits() const noexcept { return m_mi_interrupt_bits; }
    void set_mi_interrupt(std::uint32_t bit, bool raised) noexcept;

    /// The outcome text of the last refused device transaction, null when none.
    const char* failure() const noexcept { return m_failure; }
    /// Records a device transaction the model refused; the access itself still completes.
    void set_failure(const char* outcome) noexcept { m_failure = outcome; }
    /// Ends the session with the fail-closed trap when a device refused a transaction; the CPU
    /// timing slow path calls it at every check with the guest pc it is at.
    void check_device_failure(std::uint32_t guest_pc) noexcept;

    const MmioCounters& counters() const noexcept { return m_counters; }
    const MmioLastWrite& last_write() const noexcept { return m_last_write; }
    void set_last_write(std::uint32_t page, std::uint32_t offset, std::uint32_t value) noexcept {
        m_last_write = MmioLastWrite{page, offset, value};
    }
    /// Non-zero once an access hit a register the models do not support (misaligned or beyond
    /// its page's registers); counts them, saturating. The host-call dispatcher ends the run on it.
    std::uint32_t unsupported_access() const noexcept { return m_unsupported_access; }
    const std::uint32_t* unsupported_access_word() const noexcept { return &m_unsupported_access; }

    /// The timing hooks' direct SP register access (ZVK_DIAGNOSTIC_DIRECT_SP_ACCESS) and MI-mask
    /// access (ZVK_DIAGNOSTIC_DIRECT_MI_MASK_ACCESS) switches.
    void set_direct_sp_access(bool on) noexcept { m_direct_sp_access = on; }
    bool direct_sp_access() const noexcept { return m_direct_sp_access; }
    void set_direct_mi_mask_access(bool on) noexcept { m_direct_mi_mask_access = on; }
    bool direct_mi_mask_access() const noexcept { return m_direct_mi_mask_access; }
    const MmioDirectCounters& direct_counters() const noexcept { return m_direct_counters; }
    void count_direct_sp_access(bool write) noexcept { ++(write ? m_direct_counters.sp_writes : m_direct_counters.sp_reads); }
    void count_direct_mi_mask_access(bool write) noexcept {
        ++(write ? m_direct_counters.mi_mask_writes : m_direct_counters.mi_mask_reads);
    }
    /// The MI-mask model is on with a valid mask.
    bool mi_mask_ready() const noexcept { return m_mi_mask_model && m_mi_mask_valid; }
    /// A mask the timing hooks worked out from a guest write: the record and the page word.
    void set_mi_mask(std::uint32_t mask) noexcept;
    /// The pages are armed and the fault path is live.
    bool installed() const noexcept { return m_installed; }
    const MmioPageProfile& page_profile(std::size_t page) const noexcept { return m_profile[page]; }
    bool shadow_mode() const noexcept { return m_shadow_mode; }
    /// `mmio_access` serves generated code (ZVK_DIAGNOSTIC_MMIO_DIRECT is not "0").
    bool direct_mode() const noexcept { return m_direct_mode; }
    bool access_in_flight() const noexcept { return m_in_flight.page != idle_page; }
    bool pif_access_allowed() const noexcept { return m_pif_access_allowed; }

    /// The device models' state: registers, deadlines, pending flags, the VI line clock, the AI
    /// queue and record ring.
    DeviceModels& models() noexcept { return m_models; }
    const DeviceModels& models() const noexcept { return m_models; }

    // The two stages, public for the ways in and the device tests.
    /// Stage one for an access of `size` bytes at `offset` of `page`, against `page_memory`
    /// (the page's copy or the page): a read finds each touched register word's value there.
    bool prepare_access(std::size_t page, std::uint32_t offset, std::uint32_t size, bool write,
                        std::uint8_t* page_memory) noexcept;
    /// Stage two over the in-flight access.
    bool complete_access() noexcept;
    /// The direct path of `mmio_access`.
    bool direct_access(std::uint8_t* host_address, std::uint32_t size, bool write, std::uint64_t* value) noexcept;
    /// Counts an access made through the SP word hooks or the MI-mask callback.
    void record_access(std::size_t page, std::uint32_t host_address_low, bool write) noexcept;

    /// The word a read of the status register at `guest_address` gives now, when the last access
    /// the monitor served was a whole-word read of it through the fault path or `mmio_access` and
    /// the register reads the same until a device event or write (SP_STATUS, PI_STATUS): a guest
    /// loop that polls it may be repeated without faults. Nothing otherwise, or with the page
    /// profile on (it times each fault).
    std::optional<std::uint32_t> repeatable_read(std::uint32_t guest_address) const noexcept;
    /// Serves that read `count` more times, each counted as its way in counts one.
    void repeat_read(std::uint64_t count) noexcept;

private:
    friend bool install_mmio_monitor(GuestAddressSpace&, const MmioMonitorOptions&, MmioJournal);
    friend void uninstall_mmio_monitor(GuestAddressSpace&) noexcept;
    friend struct MmioFaultPath;

    static constexpr std::size_t idle_page = ~std::size_t{0};
    struct InFlight {
        std::uint8_t* page_memory = nullptr;
        std::size_t page = idle_page;
        std::uint8_t* host_address = nullptr;
        std::uint32_t size = 0;
        bool write = false;
        std::uint32_t thread = 0;
    };
    struct Attached {
        MmioDevice* device = nullptr;
        bool always = false;
    };
    /// The last access served, when it was a whole-word read by one of the two decoding ways in.
    enum class ReadWay : std::uint8_t { none, fault, direct };
    struct LastRead {
        std::size_t page = idle_page;
        std::uint32_t offset = 0;
        ReadWay way = ReadWay::none;
    };

    int page_of(const std::uint8_t* host_address) const noexcept;
    /// What a read of the register word at `word` of `page` gives now: the MI model's words, the
    /// attached device's answer, or the word the page keeps.
    MmioReadAnswer read_answer(std::size_t page, std::uint32_t word) const noexcept;
    bool count_access(std::size_t page, std::uint32_t offset, std::uint32_t width, bool write) noexcept;
    bool complete_word(std::size_t page, std::uint32_t offset, std::uint32_t& word, bool write) noexcept;
    bool arm_page(std::size_t page) noexcept;
    std::uint32_t guest_address_of(const std::uint8_t* host_address) const noexcept;
    [[noreturn]] void trap_refusal(const char* outcome, std::uint32_t guest_address) noexcept;
    void count_invalid() noexcept;

    GuestAddressSpace& m_space;
    bool m_devices_enabled = false;
    std::uint64_t m_now = 0;
    std::uint64_t m_write_epoch = 0;
    std::uint32_t m_mi_interrupt_bits = 0;
    const char* m_failure = nullptr;
    MmioLastWrite m_last_write;
    diagnostics::TrapSession* m_trap_session = nullptr;
    std::array<std::uint8_t*, device_page_count> m_pages{};
    std::array<Attached, device_page_count> m_devices{};
    InFlight m_in_flight;
    LastRead m_last_read;
    std::uint32_t m_refused_guest_address = 0;
    bool m_installed = false;
    bool m_shadow_mode = true;
    bool m_direct_mode = true;
    alignas(device_page_size) std::array<std::array<std::uint8_t, device_page_size>, device_page_count> m_shadow{};
    MmioCounters m_counters;
    bool m_mi_mask_model = false;
    bool m_mi_mask_valid = false;
    std::uint32_t m_mi_mask = 0;
    bool m_profile_on = false;
    std::array<MmioPageProfile, device_page_count> m_profile{};
    std::uint64_t m_access_start = 0;
    bool m_pif_access_allowed = false;
    bool m_pif_boot_done = false;
    DeviceModels m_models;
    MmioJournal m_journal;
    std::uint32_t m_unsupported_access = 0;
    bool m_direct_sp_access = false;
    bool m_direct_mi_mask_access = false;
    MmioDirectCounters m_direct_counters;
};

/// Copies the page pointers in, makes the monitor the process-wide one, registers the fault
/// handler and arms the pages. False when a page is missing or cannot be protected. With a
/// journal every counted access also counts a register read or write event there.
bool install_mmio_monitor(GuestAddressSpace& space, const MmioMonitorOptions& options, MmioJournal journal = {});
/// Removes the fault handler and the process-wide pointer when they are this monitor's.
void uninstall_mmio_monitor(GuestAddressSpace& space) noexcept;

/// Points the timing record's epoch and COUNT copy at the monitor's, so that a device write sends
/// the next instruction through the slow path and the device models read the guest clock.
void attach_timing_to_monitor(execution::CpuTimingState& timing, MmioMonitor& monitor) noexcept;

}  // namespace zvk::console

extern "C" {
/// The direct path for generated code: carries out a 1, 2, 4 or 8 byte access at a device page
/// address. False (nothing done) tells the caller to make a plain memory access; a transaction
/// that fails ends the session and does not return.
bool mmio_access(std::uint8_t* host_address, std::uint32_t size, bool write, std::uint64_t* value) noexcept;
/// Counts an access the SP word hooks or the MI-mask callback made without the monitor.
void record_mmio_access(std::uint32_t page, std::uint32_t host_address_low, bool write) noexcept;
}
