/*
 * Catches writes to the watched words from fault handlers and ends the process at the first one
 * that breaks a rule. `install` publishes the watch and registers one handler; the pages or
 * breakpoints are armed afterwards. The page handler sees a write twice, at the access fault and
 * at the single step after it, and compares the words across the two. The breakpoint handler
 * compares a word with the value this thread last saw. Neither reports inside the signal: each
 * stores what is needed in thread-local variables and resumes the thread in a function that
 * doesn't return.
 */
#include "runtime/diagnostics/memory_write_watch.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "platform/fault_handler.h"
#include "platform/hardware_watch.h"
#include "platform/virtual_memory.h"
#include "runtime/diagnostics/fail_closed_trap.h"
#include "runtime/diagnostics/native_fault.h"

namespace zvk::diagnostics {
namespace {

constexpr std::uint32_t page_bytes = 4096;
constexpr std::uint32_t ram_view_bytes = 0x40'0000;

// The fault handlers receive just a context, so they find the watch here. It is null while no
// watch is installed, and the handlers then pass the fault on.
std::atomic<GuestMemoryWriteWatch*> g_watch{nullptr};

// Per host thread: the page step in progress and the breakpoints' last seen values.
struct ThreadWatch {
    // Not null from the write fault until its single step arrives; this is how the handler knows
    // that a step is its own.
    std::uint8_t* step_page = nullptr;
    std::uint64_t writer = 0;
    std::array<std::uint32_t, watched_word_offsets.size()> before{};
    bool hardware_armed = false;
    // Indexed by breakpoint slot, not by word: slot 2 watches word 4, at 0xAEF5C.
    std::array<std::uint32_t, breakpoint_words.size()> seen{};
};
thread_local ThreadWatch t_watch;

// What the thread leaves signal context to do.
thread_local std::string_view t_pending_trap;
// Kept outside the handler's stack because `leave_for_hit` reads it after the handler has
// returned.
thread_local NativeFaultRecord t_hit_record;

std::uint32_t word_at(const std::uint8_t* rdram, std::uint32_t offset) noexcept {
    std::uint32_t value;
    __builtin_memcpy(&value, rdram + offset, sizeof value);
    return value;
}

// Without a timing state the guest PC is reported as 0.
std::uint32_t last_pc(const WriteWatchSetup& s) noexcept { return s.timing != nullptr ? s.timing->last_pc : 0; }

// Runs on the faulting thread once the signal handler has returned. With no watch or no trap
// session left to report through, it exits at once with the trap's exit code.
[[noreturn]] void leave_for_trap() {
    GuestMemoryWriteWatch* watch = g_watch.load();
    const std::string_view operation = t_pending_trap;
    if (watch == nullptr || watch->setup().trap == nullptr) std::_Exit(trap_exit_code);
    fail_closed_trap(*watch->setup().trap, trap_category::private_memory_watch, operation, last_pc(watch->setup()));
}

[[noreturn]] void leave_for_hit() { native_fault_filter(&t_hit_record, false); }

platform::FaultResult resume_into_trap(platform::FaultContext& context, std::string_view operation) noexcept {
    // Stores a view, not a copy, so `operation` must outlive the handler; the callers pass string
    // literals.
    t_pending_trap = operation;
    context.resume_into(&leave_for_trap);
    return platform::FaultResult::resume;
}

// The registers are copied before `resume_into` redirects the thread. After a page step the
// instruction pointer is already past the write, so the writer's own address goes separately
// through `record_watch_hit`.
platform::FaultResult resume_into_hit(platform::FaultContext& context, std::uint32_t code) noexcept {
    NativeFaultRecord& r = t_hit_record;
    r = {};
    r.code = code;
    r.address = context.instruction_pointer();
    r.has_context = true;
    for (unsigned i = 0; i < 16; ++i) r.registers[i] = context.general_register(i);
    r.instruction_pointer = r.address;
    context.resume_into(&leave_for_hit);
    return platform::FaultResult::resume;
}

// The RDRAM offset of a watched page holding `address` (in either view), or -1.
std::int64_t watched_page_of(const std::uint8_t* rdram, std::uintptr_t address) noexcept {
    const auto base = reinterpret_cast<std::uintptr_t>(rdram);
    // Checked before the subtraction, which would otherwise wrap to a huge offset.
    if (address < base) return -1;
    std::uintptr_t offset = address - base;
    if (offset >= watch_mirror_offset) {
        if (offset - watch_mirror_offset >= ram_view_bytes) return -1;
        offset -= watch_mirror_offset;
    } else if (offset >= ram_view_bytes) {
        return -1;
    }
    const std::uintptr_t page = offset & ~std::uintptr_t{page_bytes - 1};
    // The offset is already folded into the first view, so the table's first two entries are
    // enough.
    if (page != watched_page_offsets[0] && page != watched_page_offsets[1]) return -1;
    // Returns the offset before folding, so the page is opened in the view that was written: a
    // write at 0x200F5B0C matches page 0xF5000 but returns 0x200F5000.
    return static_cast<std::int64_t>((address - base) & ~std::uintptr_t{page_bytes - 1});
}

platform::FaultResult page_watch_handler(platform::FaultContext& context) noexcept {
    GuestMemoryWriteWatch* watch = g_watch.load();
    if (watch == nullptr) return platform::FaultResult::continue_search;
    const WriteWatchSetup& s = watch->setup();
    ThreadWatch& t = t_watch;
    const platform::FaultKind kind = context.kind();
    if (kind == platform::FaultKind::access && context.is_write()) {
        const std::int64_t page = watched_page_of(s.rdram, context.fault_address());
        if (page < 0) return platform::FaultResult::continue_search;
        // A thread has room for one step. A second fault before the first step ends would
        // overwrite `step_page` and leave the first page writable, and a trap flag already set
        // would make the coming step ambiguous.
        if (t.step_page != nullptr || context.trap_flag()) return resume_into_trap(context, "page-step-overlap");
        // Taken while the write is still blocked; after the step the old values are gone. The
        // words are read through the cached view, whichever view was written.
        for (std::size_t i = 0; i < watched_word_offsets.size(); ++i) t.before[i] = word_at(s.rdram, watched_word_offsets[i]);
        t.step_page = s.rdram + page;
        t.writer = context.instruction_pointer();
        if (!platform::protect_memory(t.step_page, page_bytes, platform::PageAccess::read_write)) {
            // Cleared on failure so that a later single step isn't taken for this one.
            t.step_page = nullptr;
            return resume_into_trap(context, "page-write-enable");
        }
        // The writing instruction runs once, then the step comes back here.
        context.set_trap_flag(true);
        return platform::FaultResult::resume;
    }
    // Other faults, and steps that this handler didn't start, go on to the next handler.
    if (kind != platform::FaultKind::single_step || t.step_page == nullptr) return platform::FaultResult::continue_search;
    std::uint8_t* page = t.step_page;
    t.step_page = nullptr;
    // Left set, the flag would stop the thread again after its next instruction.
    context.set_trap_flag(false);
    // The page is closed before the comparison, so a harmless write resumes with the watch in
    // force.
    if (!platform::protect_memory(page, page_bytes, platform::PageAccess::read_only))
        return resume_into_trap(context, "page-reprotect");
    // All ten words are compared, since one instruction may change several; the first broken rule
    // in table order is reported.
    for (std::size_t i = 0; i < watched_word_offsets.size(); ++i) {
        if (watch_rule_hit(i, t.before[i], word_at(s.rdram, watched_word_offsets[i]))) {
            record_watch_hit(WatchMethod::pages, watched_word_offsets[i], t.before[i], t.writer);
            return resume_into_hit(context, single_step_code);
        }
    }
    return platform::FaultResult::resume;
}

platform::FaultResult hardware_watch_handler(platform::FaultContext& context) noexcept {
    GuestMemoryWriteWatch* watch = g_watch.load();
    ThreadWatch& t = t_watch;
    // Breakpoints are armed per thread, so a thread that hasn't armed them has no `seen` values to
    // compare.
    if (watch == nullptr || !t.hardware_armed) return platform::FaultResult::continue_search;
    const int slot = platform::write_breakpoint_slot(context);
    if (slot < 0) return platform::FaultResult::continue_search;
    const std::size_t index = breakpoint_words[static_cast<std::size_t>(slot)];
    const std::uint32_t offset = watched_word_offsets[index];
    const std::uint32_t now = word_at(watch->setup().rdram, offset);
    const std::uint32_t old = t.seen[static_cast<std::size_t>(slot)];
    // Updated even when the rule holds, so the next write is judged against the latest value:
    // 0x80100000 to 0x80200000 passes, and a following 0x10 is then compared with 0x80200000.
    t.seen[static_cast<std::size_t>(slot)] = now;
    if (!watch_rule_hit(index, old, now)) return platform::FaultResult::resume;
    // No separate writer address is known here, hence the 0.
    record_watch_hit(WatchMethod::hardware, offset, old, 0);
    return resume_into_hit(context, single_step_code);
}

}  // namespace

bool watch_rule_hit(std::size_t index, std::uint32_t old_value, std::uint32_t new_value) noexcept {
    if (index != 0) return old_value != new_value;
    // Covers the 4 MiB of RAM: 0x803FFFFC is inside, 0x80400000 is the first value outside.
    const auto is_ram_pointer = [](std::uint32_t v) { return v >= 0x8000'0000u && v < 0x8040'0000u; };
    // An old value of 0 can't hit, so the first assignment of the pointer passes whatever it
    // stores.
    return is_ram_pointer(old_value) && new_value != 0 && !is_ram_pointer(new_value);
}

GuestMemoryWriteWatch::GuestMemoryWriteWatch(WriteWatchSetup setup) : m_setup(std::move(setup)) {}

GuestMemoryWriteWatch::~GuestMemoryWriteWatch() {
    // A watch that failed to install must not remove the handler of the one that did.
    if (!m_installed) return;
    platform::set_fault_handler(platform::FaultStage::memory_write_watch, nullptr);
    GuestMemoryWriteWatch* self = this;
    // Clears the pointer only if it still names this watch.
    g_watch.compare_exchange_strong(self, nullptr);
    if (m_pages_armed) {
        for (const std::uint32_t offset : watched_page_offsets)
            platform::protect_memory(m_setup.rdram + offset, page_bytes, platform::PageAccess::read_write);
    }
}

bool GuestMemoryWriteWatch::install() noexcept {
    GuestMemoryWriteWatch* none = nullptr;
    // Claims the process-wide place and fails if another watch holds it. The pointer is set before
    // the handler is registered, so the handler finds a watch from its first call, and is taken
    // back if registration fails.
    if (!g_watch.compare_exchange_strong(none, this)) return false;
    m_installed = platform::set_fault_handler(platform::FaultStage::memory_write_watch,
                                              m_setup.hardware ? hardware_watch_handler : page_watch_handler);
    if (!m_installed) g_watch.store(nullptr);
    return m_installed;
}

bool GuestMemoryWriteWatch::pages_armed() const noexcept { return m_pages_armed; }

bool GuestMemoryWriteWatch::arm_pages() noexcept {
    // All four pages are checked before the first is changed. Each must lie whole inside a
    // readable and writable region.
    for (const std::uint32_t offset : watched_page_offsets) {
        platform::MemoryRegion region;
        const auto address = reinterpret_cast<std::uintptr_t>(m_setup.rdram + offset);
        if (!platform::query_memory_region(address, region) || region.free || !region.readable || !region.writable ||
            region.end - address < page_bytes)
            return false;
    }
    for (std::size_t i = 0; i < watched_page_offsets.size(); ++i) {
        if (!platform::protect_memory(m_setup.rdram + watched_page_offsets[i], page_bytes, platform::PageAccess::read_only)) {
            // Reopens the pages already closed, so a failure doesn't leave the watch half armed.
            for (std::size_t k = 0; k < i; ++k)
                platform::protect_memory(m_setup.rdram + watched_page_offsets[k], page_bytes, platform::PageAccess::read_write);
            return false;
        }
    }
    m_pages_armed = true;
    char line[96];
    // The page and word counts are fixed text and must be kept equal to the sizes of the tables.
    std::snprintf(line, sizeof line, "page-watch cached-and-uncached pages=4 words=10 vi=%" PRIu64 "\n",
                  m_setup.vi_retraces != nullptr ? *m_setup.vi_retraces : 0);
    append_setup_line(line);
    return true;
}

bool GuestMemoryWriteWatch::debug_registers_armed_here() const noexcept { return t_watch.hardware_armed; }

// Arms the calling thread alone; each thread to be watched has to call this itself.
bool GuestMemoryWriteWatch::arm_debug_registers() noexcept {
    std::array<std::uintptr_t, breakpoint_words.size()> addresses{};
    for (std::size_t i = 0; i < addresses.size(); ++i)
        addresses[i] = reinterpret_cast<std::uintptr_t>(m_setup.rdram + watched_word_offsets[breakpoint_words[i]]);
    // Seen values first: a hit may come as soon as the breakpoints are live.
    for (std::size_t i = 0; i < addresses.size(); ++i) t_watch.seen[i] = word_at(m_setup.rdram, watched_word_offsets[breakpoint_words[i]]);
    const platform::HardwareWatchArming armed = platform::arm_write_breakpoints(addresses);
    // The debug registers cannot be read here: their original values are written as 0.
    const unsigned long error = armed.configured ? 0 : armed.slots_taken ? 170 : static_cast<unsigned long>(armed.error);
    char line[192];
    // The configured and error columns read 1 and 0 on success, 0 and 170 when the slots are
    // taken, and 0 with the reported error otherwise.
    std::snprintf(line, sizeof line,
                  "thread=%lu original_dr0=%llx original_dr7=%llx configured=%u error=%lu watched=%llx\n",
                  static_cast<unsigned long>(platform::current_thread_id()), 0ull, 0ull, armed.configured ? 1u : 0u,
                  error, static_cast<unsigned long long>(addresses[0]));
    // Written before the trap below, so the file records the refusal too.
    append_setup_line(line);
    if (armed.configured) {
        t_watch.hardware_armed = true;
        return true;
    }
    if (!armed.slots_taken && m_setup.trap != nullptr)
        fail_closed_trap(*m_setup.trap, trap_category::private_memory_watch, "debug-register-unavailable", last_pc(m_setup));
    return false;
}

void GuestMemoryWriteWatch::append_setup_line(const std::string& line) const noexcept {
    if (m_setup.rdram_capture_path.empty()) return;
    // Opened in append mode for each line, so lines from several threads collect in one file, and
    // closed at once so the text is out before a later hit ends the process. If the file can't be
    // opened, the line is dropped.
    std::FILE* file = std::fopen((m_setup.rdram_capture_path + ".watch-setup.txt").c_str(), "ab");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace zvk::diagnostics
