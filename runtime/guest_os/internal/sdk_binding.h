#pragma once
// The console OS routines the runtime serves, observes or refuses, found by their entry addresses
// in the linked game revision. The addresses are revision data: the linked table comes from the
// revision's data file, tests build their own rows; code names a routine by `SdkRoutine`.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zvk::guest_os {

struct SdkBinding {
    std::uint32_t guest_address;     // KSEG0 entry
    const char* name;
    std::string_view revision;
    std::uint32_t segment;           // of the linked game descriptor: 0, the resident code
    std::uint32_t offset;            // guest address - 0x80000400
};

inline constexpr std::size_t sdk_binding_count = 59;
/// The binding index of an address without a row.
inline constexpr std::uint64_t no_sdk_binding = sdk_binding_count;
inline constexpr std::uint32_t resident_code_base = 0x8000'0400;

/// The routines, in the address order of the supported revision's table.
enum class SdkRoutine : std::uint8_t {
    create_pi_manager, internal_enqueue_thread, internal_pop_thread, internal_dispatch_thread,
    create_thread, flash_reinit, flash_init, flash_read_status, flash_read_id, flash_clear_status,
    flash_all_erase, flash_sector_erase, flash_write_buffer, flash_write_array, flash_read_array,
    get_count, recv_mesg, create_mesg_queue, start_thread, stop_thread, virtual_to_physical,
    send_mesg, pi_start_dma, initialize, set_thread_pri, set_event_mesg, cont_init,
    cont_start_read_data, cont_get_read_data, set_time, get_time, writeback_dcache, inval_icache,
    inval_dcache, bzero, writeback_dcache_all, vi_set_mode, vi_black, vi_set_event, set_int_mask,
    sp_task_load, sp_task_start_go, sp_task_yielded, vi_get_current_framebuffer,
    vi_get_next_framebuffer, sp_task_yield, vi_set_special_features, vi_swap_buffer,
    get_thread_pri, internal_dequeue_thread, destroy_thread, epi_start_dma,
    internal_si_raw_start_dma, jam_mesg, pi_get_cmd_queue, internal_set_sr, internal_get_sr,
    set_timer, yield_thread,
};

/// The console OS name of `routine` ("osRecvMesg").
std::string_view sdk_routine_name(SdkRoutine routine) noexcept;
/// The routine of a console OS name; false for any other text.
bool find_sdk_routine(std::string_view name, SdkRoutine& out) noexcept;

/// First row in [first, last) whose address is not below `key` (unsigned); `last` when none.
const SdkBinding* lower_bound_sdk_binding(const SdkBinding* first, const SdkBinding* last,
                                          std::uint32_t key) noexcept;

/// A validated table of 59 rows with the routine of each row.
class SdkBindingTable {
public:
    /// Empty until `assign` accepts rows.
    SdkBindingTable() = default;
    /// Takes the rows when they hold every routine once, sorted by strictly increasing address,
    /// one revision id, segment 0 and offsets from 0x80000400; the rows must outlive the table.
    bool assign(std::span<const SdkBinding> rows) noexcept;

    bool empty() const noexcept { return m_rows.empty(); }
    std::span<const SdkBinding> rows() const noexcept { return m_rows; }
    /// Row n; n = 59 gives the end of the table.
    const SdkBinding* iterator_at(std::size_t n) const noexcept { return m_rows.data() + n; }
    const SdkBinding& at(std::size_t n) const noexcept { return m_rows[n]; }
    SdkRoutine routine(std::size_t n) const noexcept { return m_routines[n]; }
    /// The row names in row order, as the counter reports list them.
    std::span<const std::string_view> names() const noexcept { return m_names; }
    /// The binding index of `address`: its row, or `no_sdk_binding`.
    std::uint64_t find(std::uint32_t address) const noexcept;
    /// The row of `routine`.
    std::size_t row_of(SdkRoutine routine) const noexcept { return m_rows_of_routine[static_cast<std::size_t>(routine)]; }

private:
    std::span<const SdkBinding> m_rows;
    std::array<SdkRoutine, sdk_binding_count> m_routines{};
    std::array<std::size_t, sdk_binding_count> m_rows_of_routine{};
    std::array<std::string_view, sdk_binding_count> m_names{};
};

/// The rows of revision "zvk-us-r0" from its data file.
std::span<const SdkBinding> linked_sdk_bindings() noexcept;

}  // namespace zvk::guest_os
