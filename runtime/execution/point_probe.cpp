/*
 * Writes a tab-separated line of guest state when a watched pc is reached inside the update
 * window. A probe filters by window and pc, charges the hit to a budget, checks the instruction
 * word against RAM, builds the line in a reused string and writes it in one go. Refusals go to the
 * session's fail(), which must not return, since the code after each one relies on the check
 * having passed.
 */
#include "runtime/execution/point_probe.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <utility>

#include "runtime/execution/guest_memory.h"

namespace zvk::execution {
namespace {

void append_hex8(std::string& line, std::uint32_t value) {
    char field[16];
    // A field takes 11 characters, a tab, 0x and eight digits, so it fits the buffer with its
    // terminator.
    const int n = std::snprintf(field, sizeof field, "\t0x%08" PRIx32, value);
    line.append(field, static_cast<std::size_t>(n));
}

}  // namespace

bool read_guest_ram_word(const CpuTimingState& t, std::uint32_t address, std::uint32_t& value) noexcept {
    // The top three bits are 4 for 0x80000000 to 0x9FFFFFFF and 5 for 0xA0000000 to 0xBFFFFFFF.
    const std::uint32_t segment = address >> 29;
    if (t.rdram == nullptr || (segment != 4 && segment != 5) || (address & 3) != 0 || t.rdram_size < 4) return false;
    const std::uint32_t physical = physical_address(address);
    // Subtracting from the size, known to be at least 4, avoids the wrap that physical + 4 could
    // have. With 4 MiB of RAM the last word is at 0x3FFFFC.
    if (physical > t.rdram_size - 4) return false;
    value = load_u32(t.rdram, kseg0_base | physical);
    return true;
}

PointProbe::PointProbe(std::vector<std::uint32_t> pcs, std::vector<std::uint32_t> words, std::uint64_t first,
                       std::uint64_t last, std::ostream* out)
    : m_pcs(std::move(pcs)), m_words(std::move(words)), m_first(first), m_last(last), m_out(out) {
    // is_point() uses a binary search, which needs this order.
    std::sort(m_pcs.begin(), m_pcs.end());
}

bool PointProbe::is_point(std::uint32_t pc) const noexcept { return std::binary_search(m_pcs.begin(), m_pcs.end(), pc); }

bool PointProbe::in_window(std::uint64_t update) const noexcept {
    // Adding 1 to update avoids subtracting from m_first. For a window of 5 to 7, updates 4 to 8
    // pass.
    return m_first != 0 && update + 1 >= m_first && update <= m_last + 1;
}

void PointProbe::probe(ExecutionSession& s, const zadezo_context& ctx, std::uint32_t pc, std::uint32_t word) {
    const std::uint64_t update = s.progress.completed_updates + 1;
    if (m_pcs.empty() || !in_window(update) || !is_point(pc)) return;
    if (++m_hits > point_probe_hit_budget) s.fail("point-probe", "hit-budget", pc);
    std::uint32_t stored = 0;
    if (!read_guest_ram_word(*s.timing, pc, stored) || stored != word) s.fail("point-probe", "instruction-bytes", pc);

    // The whole line is formed before anything is written, so a refused read leaves no part of it.
    char head[96];
    // Three 20-digit numbers, two tabs and two 11-character fields make at most 84 characters.
    const int n = std::snprintf(head, sizeof head, "%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t0x%08" PRIx32 "\t0x%08" PRIx32,
                                update, s.progress.vi_retraces, s.progress.controller_polls, pc, word);
    m_line.assign(head, static_cast<std::size_t>(n));
    for (const std::uint64_t r : ctx.gpr) {
        // Low half first: 0xFFFFFFFF80001234 gives the columns 0x80001234 and 0xffffffff.
        append_hex8(m_line, static_cast<std::uint32_t>(r));
        append_hex8(m_line, static_cast<std::uint32_t>(r >> 32));
    }
    for (const std::uint32_t address : m_words) {
        std::uint32_t value = 0;
        if (!read_guest_ram_word(*s.timing, address, value)) s.fail("point-probe", "word-read", pc);
        append_hex8(m_line, value);
    }
    m_line += '\n';
    if (m_out == nullptr) s.fail("point-probe", "output-failed", pc);
    m_out->write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
    // Flushing before the test lets good() also report a failed flush, and gets the line out
    // before a later trap can end the process.
    m_out->flush();
    if (!m_out->good()) s.fail("point-probe", "output-failed", pc);
}

}  // namespace zvk::execution
