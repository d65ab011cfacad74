/*
 * Writes tab-separated trace lines to the session's sink, each led by its kind. A pass compares
 * the SI and PI transfer counts with those remembered in the session, so an unchanged count adds
 * no transfer line unless a device error forces the PI one. On an error it then dumps the memory
 * behind the transfer and flushes. Exception lines go through a separate entry and stop once the
 * retired count reaches a limit, while passes need only a sink.
 */
#include "runtime/execution/internal/guest_os_clock_trace.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "runtime/execution/guest_memory.h"
#include "runtime/execution/instruction_flags.h"

namespace zvk::execution {
namespace {

// Start of the last 64-byte block below 4 MiB: 0x3FFFC0 + 64 = 0x400000.
inline constexpr std::uint32_t si_error_last_address = 0x3F'FFC0;

// `n` is the length snprintf wanted, not what it stored, so a caller's buffer must fit its longest
// line or the sink would read past it. The si line, for example, needs at most 81 characters of
// its 112. A negative `n`, a formatting failure, writes nothing.
void write_line(LineSink& sink, const char* line, int n) noexcept {
    if (n > 0) sink.write({line, static_cast<std::size_t>(n)});
}

/// The SI columns: transfer count, DRAM address, PIF read and write addresses, status.
int format_si(char* out, std::size_t size, const SiTransferRegisters& si) noexcept {
    return std::snprintf(out, size, "%" PRIu64 "\t%08" PRIx32 "\t%08" PRIx32 "\t%08" PRIx32 "\t%08" PRIx32,
                         si.transfers, si.dram_address, si.pif_read_address, si.pif_write_address, si.status);
}

void append_hex_bytes(std::string& line, const std::uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0xF];
    }
}

void trace_si(LineSink& sink, std::uint64_t clock, const SiTransferRegisters& si) noexcept {
    char columns[80];
    format_si(columns, sizeof columns, si);
    char line[112];
    write_line(sink, line, std::snprintf(line, sizeof line, "si\t%" PRIu64 "\t%s\n", clock, columns));
}

void trace_pi(LineSink& sink, std::uint64_t clock, const PiTransferRegisters& pi) noexcept {
    char line[128];
    write_line(sink, line,
               std::snprintf(line, sizeof line,
                             "pi\t%" PRIu64 "\t%" PRIu64 "\t%08" PRIx32 "\t%08" PRIx32 "\t%08" PRIx32 "\t%08" PRIx32
                             "\t%08" PRIx32 "\n",
                             clock, pi.transfers, pi.dram_address, pi.cart_address, pi.read_length, pi.write_length,
                             pi.status));
}

// Requires `s.devices` to be non-null. The caller meets this because its error text comes from
// that port.
void trace_device_error(ExecutionSession& s, LineSink& sink, const char* error,
                        const std::optional<SiTransferRegisters>& si) {
    const CpuTimingState& t = *s.timing;
    const SiTransferRegisters registers = si.value_or(SiTransferRegisters{});
    char columns[80];
    format_si(columns, sizeof columns, registers);
    std::string line = "device-error\t";
    line += error;
    char tail[112];
    const int n = std::snprintf(tail, sizeof tail, "\t%" PRIu64 "\t%s\n", t.clock, columns);
    line.append(tail, n > 0 ? static_cast<std::size_t>(n) : 0);
    sink.write(line);

    const std::uint32_t address = registers.dram_address;
    // The address limit is tested before the sum, so `address + 64` cannot wrap. An absent `si`
    // skips the dump, since address 0 would then be only a default.
    if (si && address <= si_error_last_address && t.rdram != nullptr && t.rdram_size >= address + 64) {
        char head[32];
        const int h = std::snprintf(head, sizeof head, "si-error\t%08" PRIx32 "\t", address);
        line.assign(head, static_cast<std::size_t>(h));
        std::uint8_t bytes[64];
        // Goes through load_u8 because RAM is held as host-order words: guest byte 0 sits at host
        // offset 3, and a plain copy would print each word reversed.
        for (std::uint32_t i = 0; i < 64; ++i) bytes[i] = load_u8(t.rdram, kseg0_base + address + i);
        append_hex_bytes(line, bytes, sizeof bytes);
        line += '\n';
        sink.write(line);
    }
    if (const auto pif = s.devices->pif_ram()) {
        line = "pif-error\t";
        append_hex_bytes(line, pif->data(), pif->size());
        line += '\n';
        sink.write(line);
    }
    sink.flush();
}

}  // namespace

// `s.timing` is read only when a sink is attached. Callers rely on true to mean that the sink is
// non-null.
bool os_clock_call_lines_on(const ExecutionSession& s) noexcept {
    return s.os_clock_trace != nullptr && s.timing->retired < os_clock_call_line_limit;
}

void trace_os_clock_pass(ExecutionSession& s, std::uint32_t pc) {
    LineSink* sink = s.os_clock_trace;
    if (sink == nullptr) return;
    const std::uint64_t clock = s.timing->clock;
    const DevicePort* port = s.devices;
    const char* error = port != nullptr ? port->device_error() : nullptr;
    std::optional<SiTransferRegisters> si;
    if (port != nullptr) {
        si = port->si_transfer();
        // Tests for a different count, not a larger one, so several transfers between two passes
        // give one line with the latest registers.
        if (si && si->transfers != s.os_trace_memory.si_transfers) {
            s.os_trace_memory.si_transfers = si->transfers;
            trace_si(*sink, clock, *si);
        }
        const std::optional<PiTransferRegisters> pi = port->pi_transfer();
        // An error repeats the PI line even for an old transfer, as the device-error line carries
        // only the SI columns.
        if (pi && (pi->transfers != s.os_trace_memory.pi_transfers || error != nullptr)) {
            s.os_trace_memory.pi_transfers = pi->transfers;
            trace_pi(*sink, clock, *pi);
        }
    }
    if (pc == no_fast_path_sites[0] || pc == no_fast_path_sites[1]) {
        char line[64];
        write_line(*sink, line, std::snprintf(line, sizeof line, "vi-site\t%08" PRIx32 "\t%" PRIu64 "\n", pc, clock));
    }
    // Comes last so that the transfer lines of this pass precede the error they may explain.
    if (error != nullptr) trace_device_error(s, *sink, error, si);
}

void trace_os_clock_exception(ExecutionSession& s, std::uint32_t pc) {
    if (!os_clock_call_lines_on(s)) return;
    const std::uint32_t mi = s.devices != nullptr ? s.devices->mi_interrupt_bits() : 0;
    char line[96];
    write_line(*s.os_clock_trace, line,
               std::snprintf(line, sizeof line, "exception\t%08" PRIx32 "\t%08" PRIx32 "\t%08" PRIx32 "\t%" PRIu64 "\n",
                             pc, mi, s.cop0.cause, s.timing->clock));
    // Flushed at once, so the line has left the sink before execution goes on.
    s.os_clock_trace->flush();
}

}  // namespace zvk::execution
