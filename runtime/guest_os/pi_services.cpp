// The native OS's cartridge reads: there is no PI manager thread, so osCreatePiManager only makes
// its command queue, and osPiStartDma copies the bytes at once, publishes the overlay section that
// starts at the DMA's ROM offset, completes the I/O message and posts it to the caller.

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "runtime/execution/execution.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/module_table.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/overlay_publication_trap.h"
#include "runtime/guest_os/internal/service_journal.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

constexpr std::uint32_t cartridge_domain = 0x1000'0000u;
constexpr std::uint32_t io_message_type = 11;
constexpr std::uint32_t relocatable_kind = 1;
constexpr std::uint32_t restart_section = 6;

// Register 2 is the MIPS return value register; a 32-bit result is kept sign-extended in it.
void set_result(DispatchCall& call, std::uint32_t value) { call.ctx->gpr[2] = execution::sign_extend_32(value); }

// The two direct-mapped segments, whose physical address follows from the virtual one without a
// TLB lookup.
bool kseg0_or_kseg1(std::uint32_t address) noexcept { return execution::is_kseg0(address) || execution::is_kseg1(address); }

// Swaps the bytes of each 32-bit word of `words` words; the big-endian image becomes host-order
// guest words.
void swap_words_scalar(std::uint8_t* out, const std::uint8_t* in, std::uint32_t words) noexcept {
    // Going through `memcpy` allows any alignment of `in`, as a ROM offset need not be a multiple
    // of 4.
    for (std::uint32_t k = 0; k < words; ++k) {
        std::uint32_t word;
        std::memcpy(&word, in + 4 * k, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out + 4 * k, &word, 4);
    }
}

#if defined(__x86_64__)
// The attribute enables SSSE3 for this function alone, so it may be called only after the CPU
// check. 23 words, for example, go as 16 in the wide loop, 4 in the single-vector loop and 3 in
// the scalar tail.
__attribute__((target("ssse3"))) void swap_words_ssse3(std::uint8_t* out, const std::uint8_t* in,
                                                      std::uint32_t words) noexcept {
    // `_mm_set_epi8` takes the highest byte first, so output byte 0 comes from input byte 3, byte
    // 1 from byte 2, and so on within each word.
    const __m128i order = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    std::uint32_t k = 0;
    // `k` never passes `words`, so the unsigned difference cannot wrap.
    for (; words - k >= 16; k += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(in + 4 * k);
        auto* to = reinterpret_cast<__m128i*>(out + 4 * k);
        const __m128i v0 = _mm_loadu_si128(from), v1 = _mm_loadu_si128(from + 1);
        const __m128i v2 = _mm_loadu_si128(from + 2), v3 = _mm_loadu_si128(from + 3);
        _mm_storeu_si128(to, _mm_shuffle_epi8(v0, order));
        _mm_storeu_si128(to + 1, _mm_shuffle_epi8(v1, order));
        _mm_storeu_si128(to + 2, _mm_shuffle_epi8(v2, order));
        _mm_storeu_si128(to + 3, _mm_shuffle_epi8(v3, order));
    }
    for (; words - k >= 4; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_shuffle_epi8(v, order));
    }
    swap_words_scalar(out + 4 * k, in + 4 * k, words - k);
}

bool cpu_has_ssse3() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The feature bit is in ECX of CPUID leaf 1; `__get_cpuid` returns 0 when the leaf is not
    // supported, which counts as no SSSE3.
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
}
#endif

void swap_words(std::uint8_t* out, const std::uint8_t* in, std::uint32_t words) noexcept {
#if defined(__x86_64__)
    // Probed once, on the first call; initialization of a local static is thread-safe.
    static const bool ssse3 = cpu_has_ssse3();
    if (ssse3) {
        swap_words_ssse3(out, in, words);
        return;
    }
#endif
    swap_words_scalar(out, in, words);
}

// Guest RAM holds host-order words, the image big-endian bytes: whole words are swapped, the
// unaligned ends go byte by byte into their lanes.
void copy_from_image(std::uint8_t* ram, std::uint32_t physical, const std::uint8_t* source, std::uint32_t size) {
    std::uint32_t i = 0;
    // Lane 3 - n of a host-order word holds big-endian byte n, which is what `^ 3` computes. For
    // physical 0x1002 and size 7, two bytes go to 0x1001 and 0x1000, one whole word to 0x1004, and
    // the last byte, for 0x1008, to 0x100B.
    for (; i < size && ((physical + i) & 3u) != 0; ++i) ram[(physical + i) ^ 3u] = source[i];
    const std::uint32_t words = (size - i) / 4;
    swap_words(ram + physical + i, source + i, words);
    for (i += 4 * words; i < size; ++i) ram[(physical + i) ^ 3u] = source[i];
}

// The restart republication of section 6: the game's restart ran since the last one, and its
// module table still holds the section where the DMA puts it.
bool restart_publication(DispatchSession& s, const DispatchCall& call, std::uint32_t index,
                         const execution::SectionRecord& section, std::uint32_t physical) {
    const NativeDeviceState& d = s.devices;
    // A first publication is never a restart one: the section must already be published. Several
    // restarts since the last republication count as one, as the caller then catches the counter
    // up.
    if (index != restart_section || d.death_restart_calls <= d.death_restart_published ||
        !d.overlays->published_sections.contains(index))
        return false;
    CoveringRecord row{};
    // The lookup uses the KSEG0 form of the address, so a DMA given a KSEG1 address finds the same
    // row.
    if (find_guest_record_covering(call.view(), module_table_pointer, module_table_rows,
                                            physical | execution::kseg0_base, row) != CoverResult::found)
        return false;
    // Offset 0 means the section begins exactly at the DMA target; equal ROM offset and sizes show
    // that the row describes this very section.
    return row.offset == 0 && row.rom_offset == section.rom_offset && row.text_size == section.text_size &&
           row.data_size == section.data_size && row.bss_size == section.bss_size;
}

// A DMA publishes a section only if it starts exactly at that section's ROM offset; other
// transfers are plain data and pass through unchanged. The first matching relocatable section ends
// the search.
void publish_overlay_at(DispatchSession& s, const DispatchCall& call, std::uint32_t rom_offset, std::uint32_t physical) {
    NativeDeviceState& d = s.devices;
    if (d.overlays == nullptr) return;
    const std::uint32_t count = ::section_count();
    for (std::uint32_t index = 0; index < count; ++index) {
        execution::SectionRecord section{};
        if (::get_section_record(index, &section) != 1) continue;
        if (section.kind != relocatable_kind || section.rom_offset != rom_offset) continue;
        const bool restart = restart_publication(s, call, index, section, physical);
        if (!publish_cold_overlay(*d.overlays, index, section, restart))
            trap_overlay_publication(s.trap_session(), d.overlays->publish_failure_reason, call.guest_address);
        // Moved forward only after the publication succeeded, so that this restart does not allow
        // a second one.
        if (restart) d.death_restart_published = d.death_restart_calls;
        append_journal_event(s.journal, journal_event::overlay_published, static_cast<std::int32_t>(index),
                             static_cast<std::int32_t>(section.vram), static_cast<std::int32_t>(physical));
        return;
    }
}

void os_create_pi_manager(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    // Creating the manager again returns the existing queue and ignores the new arguments.
    if (d.pi_command_queue != 0) {
        set_result(call, d.pi_command_queue);
        return;
    }
    const std::uint32_t queue = call.args[1], messages = call.args[2], count = call.args[3];
    // The checks run left to right, so the queue is initialized only when the scheduler and the
    // three arguments are nonzero.
    if (s.scheduler == nullptr || queue == 0 || messages == 0 || count == 0 ||
        !s.scheduler->init_queue(queue, messages, static_cast<std::int32_t>(count)))
        s.fail(category::hle, "pi-manager-setup", call.guest_address);
    // `os_pi_start_dma` refuses a reply queue that is not in this set.
    s.known_queues.insert(queue);
    d.pi_command_queue = queue;
    append_journal_event(s.journal, journal_event::queue_created, static_cast<std::int32_t>(queue),
                         static_cast<std::int32_t>(messages), static_cast<std::int32_t>(count));
    set_result(call, queue);
}

void os_pi_get_cmd_queue(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    // Asking before the manager exists is a trap rather than a 0 handed to the guest.
    if (s.devices.pi_command_queue == 0) s.fail(category::hle, "pi-manager-uninitialized", call.guest_address);
    set_result(call, s.devices.pi_command_queue);
}

void os_pi_start_dma(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    const std::uint32_t message = call.args[0], priority = call.args[1], direction = call.args[2];
    const std::uint32_t device_address = call.args[3];
    const GuestMemoryView view = call.view();
    const std::span<const std::uint8_t> rom = d.console != nullptr ? d.console->rom_image() : std::span<const std::uint8_t>{};
    const std::uint32_t sp = call.reg(29);
    std::uint32_t ram_address = 0, size = 0, queue = 0;
    // In the o32 calling convention the first four arguments come in registers and the stack keeps
    // 16 bytes for them, so the fifth to seventh (RAM address, size, reply queue) start at sp +
    // 16.
    const bool readable = read_guest_word(view, sp + 16, ram_address) &&
                          read_guest_word(view, sp + 20, size) && read_guest_word(view, sp + 24, queue);
    // Only direction 0, cartridge to RAM, is served, and everything is checked before RAM is
    // touched.
    if (rom.empty() || s.scheduler == nullptr || message == 0 || direction != 0 || !readable || size == 0 ||
        !s.known_queues.contains(queue))
        s.fail(category::hle, "invalid-pi-dma", call.guest_address);

    const std::uint32_t physical = execution::physical_address(ram_address);
    // A device address is accepted with or without the domain base: 0x1000'1000 and 0x1000 both
    // give offset 0x1000.
    const std::uint32_t offset = device_address >= cartridge_domain ? device_address - cartridge_domain : device_address;
    // The limits are compared by subtraction because a 32-bit sum could wrap: offset 0x1000 plus
    // size 0xFFFF'F800 would come out as 0x800 and seem to fit.
    if (!kseg0_or_kseg1(ram_address) || physical > execution::rdram_size || execution::rdram_size - physical < size ||
        offset > rom.size() || rom.size() - offset < size)
        s.fail(category::hle, "pi-dma-range", call.guest_address);
    copy_from_image(call.rdram, physical, rom.data() + offset, size);
    // Published after the copy, when the section's bytes are in RAM, and before the completion
    // message, so that a thread woken by it finds the overlay published.
    publish_overlay_at(s, call, offset, physical);

    std::uint32_t head = 0;
    // The message is filled in before it is posted, so the receiver sees complete fields. The
    // header keeps only its old low byte: priority 1 over a low byte of 0 gives 0x000B'0100.
    // Posting does not block, so a queue that cannot take the message is a trap.
    const bool completed =
        read_guest_word(view, message, head) &&
        write_guest_word(view, message, io_message_type << 16 | (priority & 0xFFu) << 8 | (head & 0xFFu)) &&
        write_guest_word(view, message + 4, queue) && write_guest_word(view, message + 8, ram_address) &&
        write_guest_word(view, message + 12, device_address) &&
        write_guest_word(view, message + 16, size) && write_guest_word(view, message + 20, 0) &&
        s.scheduler->post_message(queue, message, false) == 0;
    if (!completed) s.fail(category::hle, "pi-dma-completion", call.guest_address);

    append_journal_event(s.journal, journal_event::pi_dma, static_cast<std::int32_t>(device_address),
                         static_cast<std::int32_t>(ram_address), static_cast<std::int32_t>(size));
    // Recorded only for a transfer that was copied and completed; the failures above end the run
    // first.
    s.last_pi_dma = {device_address, ram_address, size};
    set_result(call, 0);
}

}  // namespace

bool register_pi_services(NativeServiceTable& table) noexcept {
    // Stops at the first refused name and returns false, leaving the later ones untried. The null
    // pointers are the context argument, which these handlers ignore.
    return table.register_service("osCreatePiManager", {&os_create_pi_manager, nullptr}) &&
           table.register_service("osPiGetCmdQueue", {&os_pi_get_cmd_queue, nullptr}) &&
           table.register_service("osPiStartDma", {&os_pi_start_dma, nullptr});
}

}  // namespace zvk::guest_os
