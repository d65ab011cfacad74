// The native OS's flash save: the ten flash routines served against the session's flash store.
// Commands are committed (and the image saved) at once, reads copy straight from the image, and
// every completion message is posted to the caller's queue immediately.

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;
using console::SaveResult;

constexpr std::uint8_t flash_status = 0x8C;
constexpr std::uint32_t flash_id_type = 0x1111'8001u;
constexpr std::uint32_t flash_id_vendor = 0x00C2'001Eu;
constexpr std::uint64_t flash_bytes = std::uint64_t{console::flash_page_size} * console::flash_page_count;

// The 32-bit result goes into v0 sign-extended, as MIPS keeps 32-bit values in 64-bit registers:
// -1 becomes 0xFFFF'FFFF'FFFF'FFFF.
void set_result(DispatchCall& call, std::int32_t value) {
    call.ctx->gpr[2] = execution::sign_extend_32(static_cast<std::uint32_t>(value));
}

console::FlashStore* store_of(DispatchSession& s) { return s.devices.saves != nullptr ? &s.devices.saves->flash : nullptr; }

// A refused command, or one whose commit failed, is the game's -1.
void answer_command(DispatchCall& call, SaveResult requested) {
    DispatchSession& s = call.session;
    // The flush runs only when the request was accepted, so a refused command does not reach
    // `finish_flash_operation`. A missing store arrives here as `bad_argument` and takes the same
    // -1 path.
    set_result(call, requested == SaveResult::done && flush_flash_store(s) ? 0 : -1);
}

bool fits_ram(std::uint32_t physical, std::uint64_t length) {
    // Compares the length with the room left rather than adding it to the address, so a huge
    // length cannot wrap. The first test keeps the subtraction from going below zero; a block
    // ending exactly at the end of RAM fits.
    return physical <= execution::rdram_size && execution::rdram_size - physical >= length;
}

void finish(DispatchCall& call) {
    DispatchSession& s = call.session;
    // The result is set before the yield because other threads may run during it; v0 must already
    // be right when this one resumes.
    set_result(call, 0);
    if (s.native_threads) s.scheduler->yield_current();
}

void os_flash_init(void*, DispatchCall& call) { set_result(call, static_cast<std::int32_t>(flash_handle)); }

void os_flash_read_status(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    // The byte is the same constant whatever command came before, and no store is needed to
    // answer. A destination that does not take exactly one byte is a trap, not a -1 for the game.
    if (s.timing == nullptr || execution::store_guest_byte(*s.timing, call.args[0], flash_status) != 1)
        s.fail(category::flashram, "status-output", call.guest_address);
    set_result(call, 0);
}

void os_flash_read_id(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const GuestMemoryView view = call.view();
    // The type goes to the first pointer and the vendor to the second. If the second write is
    // refused, the first has already landed, but the call traps instead of returning.
    if (!write_guest_word(view, call.args[0], flash_id_type) ||
        !write_guest_word(view, call.args[1], flash_id_vendor))
        s.fail(category::flashram, "id-output", call.guest_address);
    set_result(call, 0);
}

void os_flash_clear_status(void*, DispatchCall& call) { set_result(call, 0); }

void os_flash_all_erase(void*, DispatchCall& call) {
    console::FlashStore* store = store_of(call.session);
    answer_command(call, store != nullptr ? store->request_chip_erase() : SaveResult::bad_argument);
}

void os_flash_sector_erase(void*, DispatchCall& call) {
    console::FlashStore* store = store_of(call.session);
    answer_command(call, store != nullptr ? store->request_sector_erase(call.args[0]) : SaveResult::bad_argument);
}

void os_flash_write_array(void*, DispatchCall& call) {
    console::FlashStore* store = store_of(call.session);
    // Programs the page that an earlier `os_flash_write_buffer` loaded, so the order of the two
    // calls matters. The page number is passed on unchecked here; the store's answer decides
    // between 0 and -1.
    answer_command(call, store != nullptr ? store->request_page_program(call.args[0], 0) : SaveResult::bad_argument);
}

void os_flash_write_buffer(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t queue = call.args[3];
    const std::uint32_t physical = execution::physical_address(call.args[2]);
    console::FlashStore* store = store_of(s);
    // Everything is checked before the copy: the queue must be one the session already knows, and
    // a whole page must lie inside RAM. `fail` does not return, so the code below can use `store`
    // and `scheduler` without testing them again.
    if (s.scheduler == nullptr || store == nullptr || !s.known_queues.contains(queue) ||
        !fits_ram(physical, console::flash_page_size))
        s.fail(category::flashram, "write-buffer-arguments", call.guest_address);
    std::array<std::uint8_t, console::flash_page_size> page;
    // Guest RAM is held as host-order words, so each guest byte is located through `byte_lane`; a
    // plain block copy would take the bytes of each word in the wrong order.
    for (std::uint32_t i = 0; i < page.size(); ++i) page[i] = call.rdram[execution::byte_lane(physical + i)];
    if (store->load_page_buffer(page) != SaveResult::done || s.scheduler->post_message(queue, 0, false) != 0)
        s.fail(category::flashram, "write-buffer-completion", call.guest_address);
    finish(call);
}

void os_flash_read_array(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t first_page = call.args[2], ram_address = call.args[3];
    const std::uint32_t sp = call.reg(29);
    std::uint32_t pages = 0, queue = 0;
    console::FlashStore* store = store_of(s);
    const GuestMemoryView view = call.view();
    // Under the O32 calling convention the fifth and sixth arguments are on the stack, above the
    // 16 bytes reserved for a0 to a3: page count at sp + 16, queue at sp + 20. A count of zero is
    // refused along with unreadable words.
    if (s.scheduler == nullptr || store == nullptr || !read_guest_word(view, sp + 16, pages) ||
        !read_guest_word(view, sp + 20, queue) || pages == 0 || !s.known_queues.contains(queue))
        s.fail(category::flashram, "read-array-arguments", call.guest_address);
    const std::uint64_t offset = std::uint64_t{first_page} * console::flash_page_size;
    // Widened before multiplying: a count of 0x8000'0000 times an even page size would wrap to 0
    // in 32 bits and pass the range check as an empty read.
    const std::uint64_t length = std::uint64_t{pages} * console::flash_page_size;
    const std::uint32_t physical = execution::physical_address(ram_address);
    // The offset is tested first so that the subtraction after it cannot wrap. A read ending on
    // the last flash byte passes; one page more is a trap.
    if (offset > flash_bytes || flash_bytes - offset < length || !fits_ram(physical, length))
        s.fail(category::flashram, "read-array-range", call.guest_address);
    const console::FlashReadResult read = store->read_array(offset, length);
    // The copy loop runs over the returned bytes, so their number must equal the length that was
    // checked against RAM.
    if (read.status != SaveResult::done || read.bytes.size() != length)
        s.fail(category::flashram, "read-array-device", call.guest_address);
    // The data is in RAM before the message is posted, so a thread woken by the queue finds the
    // complete block.
    for (std::uint32_t i = 0; i < read.bytes.size(); ++i) call.rdram[execution::byte_lane(physical + i)] = read.bytes[i];
    if (s.scheduler->post_message(queue, 0, false) != 0)
        s.fail(category::flashram, "read-array-completion", call.guest_address);
    finish(call);
}

}  // namespace

// A session without a save binding reports failure, which `answer_command` turns into -1.
bool flush_flash_store(DispatchSession& session) {
    console::SaveBinding* saves = session.devices.saves;
    return saves != nullptr && console::finish_flash_operation(*saves) == SaveResult::done;
}

// Stops at the first name the table refuses and returns false; the names after it are then not
// offered. Init and re-init share one handler, as both just return the handle.
bool register_flash_services(NativeServiceTable& table) noexcept {
    return table.register_service("osFlashInit", {&os_flash_init, nullptr}) &&
           table.register_service("osFlashReInit", {&os_flash_init, nullptr}) &&
           table.register_service("osFlashReadStatus", {&os_flash_read_status, nullptr}) &&
           table.register_service("osFlashReadId", {&os_flash_read_id, nullptr}) &&
           table.register_service("osFlashClearStatus", {&os_flash_clear_status, nullptr}) &&
           table.register_service("osFlashAllErase", {&os_flash_all_erase, nullptr}) &&
           table.register_service("osFlashSectorErase", {&os_flash_sector_erase, nullptr}) &&
           table.register_service("osFlashWriteArray", {&os_flash_write_array, nullptr}) &&
           table.register_service("osFlashWriteBuffer", {&os_flash_write_buffer, nullptr}) &&
           table.register_service("osFlashReadArray", {&os_flash_read_array, nullptr});
}

}  // namespace zvk::guest_os
