/*
 * Turns a fatal signal into a record of the guest's state and ends the process. Set-up publishes a
 * session and installs the handlers. Faults then arrive through fault_stage and aborts through
 * on_abort_signal; both fill a NativeFaultRecord and call native_fault_filter, which does not
 * return. The filter writes the crash log, notifies the reporting parent and, if a session is
 * published, writes its files and the first-trap report. Set-up and handlers share g_session
 * behind g_published, and a watch hit is passed on in g_hit behind its own flag.
 */
#include "runtime/diagnostics/native_fault.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/crash_signal.h"
#include "platform/crash_signal_io.h"
#include "platform/error_reporting.h"
#include "platform/fault_handler.h"
#include "platform/stack_unwind.h"
#include "runtime/diagnostics/crash_log.h"
#include "runtime/diagnostics/fail_closed_trap.h"
#include "runtime/diagnostics/internal/signal_safe_text.h"
#include "runtime/diagnostics/support_log.h"
#include "runtime/diagnostics/timing_trace.h"
#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
namespace {

// The extra 32 bytes hold the suffix and the terminator; the longest suffix, ".abort-stack.txt",
// takes 16 characters.
constexpr std::size_t path_capacity = support_path_capacity + 32;
constexpr unsigned abort_frame_limit = 64;

// Published at set-up; the handlers read these without locks or allocation.
struct PublishedSession {
    // The handlers use the pointers in here but not its path string; the file names they open are
    // the fixed arrays below.
    NativeFaultSession fields;
    char fault_path[path_capacity];
    char abort_path[path_capacity];
    char capture_path[path_capacity];
    bool has_capture = false;
};
PublishedSession g_session;
// Cleared before g_session is changed and set after it is complete, so session() gives null while
// the fields are being replaced.
std::atomic<bool> g_published{false};
// Load address of the program's own image. Subtracting it from a fault address gives an offset
// that does not change with where the program was loaded.
std::uint64_t g_program_base = 0;

struct RecordedHit {
    // Set last by record_watch_hit, after the plain fields below; a reader that sees true also
    // sees their values.
    std::atomic<bool> hit{false};
    WatchMethod method = WatchMethod::pages;
    std::uint32_t offset = 0;
    std::uint32_t old_value = 0;
    std::uint64_t writer = 0;
};
RecordedHit g_hit;

// Lets one caller through native_fault_filter. The static line buffers used on that path rely on
// this, since they have no lock.
std::atomic<bool> g_filter_entered{false};

// A path that does not fit, terminator included, is refused and not cut, since a shortened name
// could be that of another file.
bool copy_path(char* out, const std::string& base, std::string_view suffix) noexcept {
    if (base.size() + suffix.size() + 1 > path_capacity) return false;
    base.copy(out, base.size());
    suffix.copy(out + base.size(), suffix.size());
    out[base.size() + suffix.size()] = '\0';
    return true;
}

const NativeFaultSession* session() noexcept { return g_published.load() ? &g_session.fields : nullptr; }

// The ring is indexed from its oldest kept entry, so the newest is at kept - 1. With two pushes
// that is index 1; once more than the capacity has been pushed, it is capacity - 1.
std::uint32_t newest_dispatch(const NativeFaultSession& s) noexcept {
    if (s.dispatches == nullptr || s.dispatches->total() == 0) return 0;
    const std::uint64_t kept = std::min<std::uint64_t>(s.dispatches->total(), DispatchRing::capacity);
    return s.dispatches->oldest(static_cast<std::size_t>(kept - 1));
}

std::uint32_t last_pc(const NativeFaultSession& s) noexcept {
    return s.execution != nullptr && s.execution->timing != nullptr ? s.execution->timing->last_pc : 0;
}

// The whole guest RAM in the console's byte order, through plain writes.
bool write_rdram_signal_safe(const std::uint8_t* rdram, const char* path) noexcept {
    if (rdram == nullptr) return false;
    platform::SignalSafeFile file = platform::create_for_write(path);
    if (!file.is_open()) return false;
    // Static, so the 4 KiB do not come out of the signal stack.
    static char buffer[4096];
    bool ok = true;
    // Each pass writes a full buffer, so the RAM size must be a multiple of 4096; 4 MiB takes
    // 1,024 passes. A failed write ends the loop, but the file is still closed.
    for (std::uint32_t start = 0; ok && start < execution::rdram_size; start += sizeof buffer) {
        // Guest RAM is kept as host-order words, so byte_lane finds where each console byte lies.
        // A first word of 0x00000011 is stored as 11 00 00 00 and written as 00 00 00 11.
        for (std::uint32_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<char>(rdram[execution::byte_lane(start + i)]);
        ok = platform::write_all(file, buffer, sizeof buffer);
    }
    platform::close_file(file);
    return ok;
}

void write_fault_file(const NativeFaultSession& s, const NativeFaultRecord* record) noexcept {
    platform::SignalSafeFile opened = platform::create_for_write(g_session.fault_path);
    // If the fault file cannot be created, the lines go to standard error, descriptor 2.
    const platform::SignalSafeFile out = opened.is_open() ? opened : platform::SignalSafeFile{2};
    static SignalSafeLine<2048> line;
    const execution::ExecutionSession* e = s.execution;
    const execution::CpuTimingState* t = e != nullptr ? e->timing : nullptr;
    if (g_hit.hit.load()) {
        std::uint32_t now = 0;
        // The word is read now, when the report is made, so "new" is its present value. It is
        // copied whole in host order and needs no byte_lane.
        if (s.rdram != nullptr) __builtin_memcpy(&now, s.rdram + g_hit.offset, sizeof now);
        line.clear();
        line.text("private-memory-write method=")
            .text(g_hit.method == WatchMethod::pages ? "pages" : "hardware")
            .text(" address=").hex(0x8000'0000u + g_hit.offset, 8)
            .text(" old=").hex(g_hit.old_value, 8)
            .text(" new=").hex(now, 8)
            .text(" writer_pc=").hex(g_hit.writer)
            .text("\n");
        line.write_to(out);
    }
    std::uint32_t thread = 0;
    bool thread_read = false;
    if (s.rdram != nullptr) {
        // Reads offset 0xA9E90 of guest RAM through read_own_memory. The result is printed as
        // thread_read, which tells a thread word of 0 from a read that failed.
        thread_read = platform::read_own_memory(reinterpret_cast<std::uintptr_t>(s.rdram) +
                                                    (running_thread_address - 0x8000'0000u),
                                                &thread, sizeof thread);
    }
    // Only access faults carry the two parameters. For others both fields print as 0, so
    // access_kind=0 means a read only when the fault was an access.
    const bool two = record != nullptr && record->parameter_count >= 2;
    line.clear();
    line.text("private-native-fault vi=").dec(s.vi_retraces != nullptr ? *s.vi_retraces : 0)
        .text(" poll=").dec(s.controller_polls != nullptr ? *s.controller_polls : 0)
        .text(" epc=").hex(e != nullptr ? e->cop0.epc : 0, 8)
        .text(" last_pc=").hex(t != nullptr ? t->last_pc : 0, 8)
        .text(" last_word=").hex(t != nullptr ? t->last_word : 0, 8)
        .text(" running_thread=").hex(thread, 8)
        .text(" thread_read=").dec(thread_read ? 1 : 0)
        .text(" access_kind=").dec(two ? record->parameters[0] : 0)
        .text(" access_address=").hex(two ? record->parameters[1] : 0)
        .text(" rdram=").hex(reinterpret_cast<std::uintptr_t>(s.rdram))
        .text("\n");
    line.write_to(out);
    if (record != nullptr && record->has_context) {
        // Printed in the register file's usual order, not the encoding order.
        static constexpr struct {
            const char* name;
            unsigned number;
        } order[] = {{" rax=", 0}, {" rbx=", 3}, {" rcx=", 1}, {" rdx=", 2}, {" rsi=", 6}, {" rdi=", 7},
                     {" rbp=", 5}, {" rsp=", 4}, {" r8=", 8},  {" r9=", 9},  {" r10=", 10}, {" r11=", 11},
                     {" r12=", 12}, {" r13=", 13}, {" r14=", 14}, {" r15=", 15}};
        line.clear();
        line.text("private-native-registers");
        for (const auto& r : order) line.text(r.name).hex(record->registers[r.number]);
        line.text(" rip=").hex(record->instruction_pointer).text("\n");
        line.write_to(out);
    }
    const zadezo_context* cpu = e != nullptr ? e->running_context : nullptr;
    if (cpu != nullptr) {
        line.clear();
        line.text("private-last-observed-cpu status=").hex(cpu->status, 8).text(" fcr31=").hex(cpu->fcsr, 8);
        // Register 0 is fixed at zero on MIPS, so its slot in the context is not consulted.
        for (unsigned r = 0; r < 32; ++r) line.text(" r").dec(r).text("=").hex(r == 0 ? 0 : cpu->gpr[r], 16);
        line.text("\n");
        line.write_to(out);
    }
    // The large copy comes after the text lines, so trouble during it does not cost the lines
    // already written.
    const bool captured = write_rdram_signal_safe(s.rdram, g_session.capture_path);
    line.clear();
    line.text("private-native-rdram-captured=").dec(captured ? 1 : 0).text("\n");
    line.write_to(out);
    // Tests opened, not out: the fallback descriptor for standard error was not opened here and
    // must stay open.
    if (opened.is_open()) {
        platform::sync_file(opened);
        platform::close_file(opened);
    }
}

// The saved thread context of the fault being reported (its address in this process).
std::atomic<std::uint64_t> g_fault_context{0};

// The fault dispatcher's last stage: every fault that reaches it ends the process here.
platform::FaultResult fault_stage(platform::FaultContext& context) noexcept {
    NativeFaultRecord record;
    record.code = platform::crash_code_of(context.signal_number(), context.native_info());
    record.address = context.instruction_pointer();
    // Without an access fault the parameter count stays 0, which keeps the access fields of the
    // fault file at 0.
    if (context.kind() == platform::FaultKind::access) {
        record.parameter_count = 2;
        record.parameters[0] = context.is_write() ? 1 : 0;
        record.parameters[1] = context.fault_address();
    }
    record.has_context = true;
    for (unsigned r = 0; r < 16; ++r) record.registers[r] = context.general_register(r);
    record.instruction_pointer = context.instruction_pointer();
    // Must come before the filter call, which copies this address into the notice for the
    // reporting parent. The abort path does not set it, so its notice carries 0.
    g_fault_context.store(reinterpret_cast<std::uintptr_t>(context.native_context()));
    native_fault_filter(&record, true);
}

void fatal_signal(platform::FaultContext& context) noexcept { fault_stage(context); }

// A saved frame pointer above `below`: [fp] the caller's saved frame pointer, [fp + 8] a return
// address into the code of a loaded image.
bool is_frame(std::uint64_t fp, std::uint64_t below, std::uint64_t (&frame)[2]) noexcept {
    platform::LoadedImage image;
    // The range test comes first, so an implausible pointer is not read at all. A return address
    // follows a call, so it lies above the code's start and may equal its end: with base 0x1000
    // and size 0x200, 0x1001 to 0x1200 pass.
    return fp > below && fp - below <= crash_stack_step_limit && platform::read_own_memory(fp, frame, sizeof frame) &&
           platform::find_loaded_image(frame[1], image) && frame[1] > image.code_base &&
           frame[1] - image.code_base <= image.code_size;
}

// One frame up: by the unwind tables, which also step over the C library's and the sanitizers'
// frames that keep no frame pointer; where a frame has no table, by its frame pointer.
bool step_up(platform::StackFrame& frame, bool innermost) noexcept {
    bool outermost = false;
    if (platform::unwind_frame(frame, innermost, outermost)) return true;
    std::uint64_t record[2];
    // outermost means the tables say there is no caller, which ends the walk; only a frame the
    // tables could not resolve falls back to its frame pointer.
    if (outermost || !is_frame(frame.fp, frame.sp, record)) return false;
    // The caller resumes at the saved return address, with the saved frame pointer and both 8-byte
    // slots popped: a frame pointer of 0x7000 gives a stack pointer of 0x7010.
    frame = {record[1], frame.fp + 16, record[0]};
    return true;
}

// Writes one line per frame, innermost first: index, image file name and offset in that image. An
// address in no known image gets an empty name and is printed whole.
void write_abort_stack(const ucontext_t* context) noexcept {
    platform::SignalSafeFile file = platform::create_for_write(g_session.abort_path);
    if (!file.is_open()) return;
    const greg_t* gregs = context->uc_mcontext.gregs;
    platform::StackFrame frame{static_cast<std::uint64_t>(gregs[REG_RIP]), static_cast<std::uint64_t>(gregs[REG_RSP]),
                               static_cast<std::uint64_t>(gregs[REG_RBP])};
    static SignalSafeLine<512> line;
    for (unsigned index = 0; index < abort_frame_limit; ++index) {
        // Frame 0 is the interrupted instruction itself. Each later step must move the stack
        // pointer up, by no more than the step limit, so a damaged chain cannot loop or wander
        // far. Only the step to frame 1 starts from an interrupted instruction and not from a
        // return address, hence innermost.
        if (index != 0) {
            const std::uint64_t below = frame.sp;
            if (!step_up(frame, index == 1) || frame.ip == 0 || frame.sp <= below ||
                frame.sp - below > crash_stack_step_limit)
                break;
        }
        platform::LoadedImage image;
        const bool found = platform::find_loaded_image(frame.ip, image);
        line.clear();
        line.dec(index).text(" ").text(found ? image.file_name : "").text(" ");
        line.hex(found ? frame.ip - image.base : frame.ip).text("\n").write_to(file);
    }
    platform::close_file(file);
}

void on_abort_signal(int, siginfo_t*, void* context) {
    // The stack must be written before the filter is called, as the filter ends the process.
    if (session() != nullptr && g_session.has_capture) write_abort_stack(static_cast<const ucontext_t*>(context));
    const greg_t* gregs = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    NativeFaultRecord record;
    record.code = abort_exception_code;
    record.address = static_cast<std::uint64_t>(gregs[REG_RIP]);
    record.has_context = true;
    // Lists the saved registers by x86-64 encoding, where 3 is rbx and 4 is rsp. The filter takes
    // the stack pointer from slot 4 and the frame pointer from slot 5, so the order matters.
    static constexpr int slots[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                      REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (unsigned r = 0; r < 16; ++r) record.registers[r] = static_cast<std::uint64_t>(gregs[slots[r]]);
    record.instruction_pointer = record.address;
    native_fault_filter(&record, true);
}

}  // namespace

bool publish_native_fault_session(const NativeFaultSession& s) noexcept {
    g_published.store(false);
    g_session.fields = {};
    // Copying the session copies a string, which may allocate and throw; an exception leaving this
    // noexcept function would terminate the process.
    try {
        g_session.fields = s;
        g_session.has_capture = !s.rdram_capture_path.empty();
        // One path that does not fit rejects the whole session: the function returns with
        // g_published still false, so a later fault writes only what needs no session.
        if (g_session.has_capture &&
            (!copy_path(g_session.fault_path, s.rdram_capture_path, ".fault.txt") ||
             !copy_path(g_session.abort_path, s.rdram_capture_path, ".abort-stack.txt") ||
             !copy_path(g_session.capture_path, s.rdram_capture_path, "")))
            return false;
    } catch (...) {
        return false;
    }
    platform::refresh_loaded_images();
    platform::LoadedImage program;
    // This function's own address serves as a known point inside the program image.
    if (platform::find_loaded_image(reinterpret_cast<std::uintptr_t>(&publish_native_fault_session), program))
        g_program_base = program.base;
    prepare_signal_safe_support_log();
    g_published.store(true);
    return true;
}

void clear_native_fault_session() noexcept { g_published.store(false); }

void record_watch_hit(WatchMethod method, std::uint32_t offset, std::uint32_t old_value, std::uint64_t writer) noexcept {
    g_hit.method = method;
    g_hit.offset = offset;
    g_hit.old_value = old_value;
    g_hit.writer = writer;
    g_hit.hit.store(true);
}

void report_first_trap_signal_safe(TrapSession& trap, std::string_view category, std::string_view operation,
                                   std::uint32_t guest_target) noexcept {
    // The exchange lets only the first caller for this trap session go on, even if two arrive
    // together.
    if (trap.first_trap_reported.exchange(true)) return;
    static SignalSafeLine<512> line;
    line.clear();
    line.text("failure=").text(category).text("/").text(operation);
    append_support_log_signal_safe(line.view());
    line.clear();
    line.text("{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"").text(category)
        .text("\",\"guest_target\":\"0x").hex(guest_target, 8)
        .text("\",\"operation\":\"").text(operation)
        .text("\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    // Descriptor 1 is standard output, where the result line is expected.
    line.write_to(platform::SignalSafeFile{1});
}

// The order puts the least dependent output first: the crash log needs no session, the notice to
// the parent follows, and the session's files and trap report come last. A null record still gives
// a report, with code and address 0.
void native_fault_filter(const NativeFaultRecord* record, bool in_signal_context) noexcept {
    // A fault inside the filter itself ends the process at once.
    if (g_filter_entered.exchange(true)) _exit(trap_exit_code);
    CrashRecord crash;
    if (record != nullptr) {
        crash.has_exception = true;
        crash.exception_code = record->code;
        crash.has_context = record->has_context;
        crash.instruction_pointer = record->instruction_pointer;
        crash.stack_pointer = record->registers[4];
        crash.frame_pointer = record->registers[5];
    }
    crash.thread_id = platform::current_thread_id();
    write_crash_log(record != nullptr ? &crash : nullptr);
    // The reporting parent runs the crash module while this thread waits, stopped at its fault.
    platform::FatalExceptionNotice notice;
    notice.process_id = static_cast<std::uint32_t>(::getpid());
    notice.thread_id = crash.thread_id;
    if (record != nullptr) {
        notice.code = record->code;
        notice.address = record->address;
        notice.parameter_count = record->parameter_count;
        notice.first_parameter = record->parameters[0];
    }
    // The saved thread context of a fault the dispatcher handed over; none for a watch's exit.
    notice.context_address = g_fault_context.load();
    platform::report_fatal_exception(notice);

    const NativeFaultSession* s = session();
    if (s != nullptr) {
        if (!in_signal_context && s->trap != nullptr && s->trap->clock_record != nullptr)
            s->trap->clock_record->flush_for_trap();
        // The guest target is normally the newest dispatched function; for a watch hit it is
        // replaced below by the last stamped instruction.
        const std::uint32_t target = newest_dispatch(*s);
        static SignalSafeLine<64> tag;
        tag.clear();
        tag.text("native_exception=0x").hex(record != nullptr ? record->code : 0, 8);
        append_support_log_signal_safe(tag.view());
        if (g_session.has_capture) write_fault_file(*s, record);

        static SignalSafeLine<64> operation;
        operation.clear();
        std::string_view category = "native-crash";
        std::uint32_t guest_target = target;
        // A recorded watch hit wins over the exception code, so the fault is reported as the watch
        // and not as a native crash.
        if (g_hit.hit.load()) {
            category = trap_category::private_memory_watch;
            operation.text("hardware-model-pointer");
            guest_target = last_pc(*s);
        } else if (record != nullptr && record->code == access_violation_code) {
            // With the program loaded at 0x555555554000, a fault at 0x555555556a10 is reported as
            // offset 2a10.
            operation.text("access-rva-").hex(record->address - g_program_base, 8);
        } else {
            operation.text("exception-rva-").hex(record != nullptr ? record->address - g_program_base : 0, 8);
        }
        if (s->trap != nullptr) {
            if (in_signal_context) report_first_trap_signal_safe(*s->trap, category, operation.view(), guest_target);
            else report_first_trap(*s->trap, category, operation.view(), guest_target);
        }
    }
    // _exit runs no exit handlers or destructors and flushes no stdio buffers, so nothing more of
    // the failed process's own code is run from here.
    _exit(trap_exit_code);
}

bool install_native_fault_filter() noexcept {
    // Both logs are prepared before a handler goes live, since a fault may come right after
    // installation.
    prepare_crash_log();
    prepare_signal_safe_support_log();
    const bool dispatched = platform::set_fault_handler(platform::FaultStage::crash_filter, fault_stage);
    const bool fatal = platform::set_fatal_signal_handler(fatal_signal);
    return dispatched && fatal;
}

bool install_abort_capture() noexcept {
    struct sigaction action {};
    action.sa_sigaction = on_abort_signal;
    // SA_SIGINFO passes the saved context that on_abort_signal reads; SA_ONSTACK uses the thread's
    // alternate signal stack if it has one.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGABRT, &action, nullptr) == 0;
}

}  // namespace zvk::diagnostics
