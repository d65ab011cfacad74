// The native OS's RSP tasks: osSpTaskLoad remembers the task and osSpTaskStartGo runs it at once,
// a graphics task through the graphics bridge and an audio task through the translated audio
// microcode, after which the SP completion is posted. A yield request only hands the pending
// graphics work to the bridge; the task always runs to completion.

#include <chrono>
#include <cstdio>

#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

constexpr std::uint32_t graphics_task = 1;
constexpr std::uint32_t audio_task = 2;
// Loading accepts types 0 to 7, but osSpTaskStartGo runs just the two above and fails on the
// others.
constexpr std::uint32_t task_type_limit = 8;
// This and the next constant are byte offsets from the task's address in guest memory.
constexpr std::uint32_t task_flags_offset = 4;
constexpr std::uint32_t task_data_size_offset = 52;
constexpr std::uint32_t os_event_sp = 4;
namespace sp_status = console::sp_status;
// Distance from the target retrace at which a scene capture stops skipping work. With a target of
// 1,000, retraces up to 759 take the shortened path in run_graphics_task and 760 onwards get full
// preparation.
constexpr std::uint32_t scene_capture_retrace_margin = 240;

void set_result(DispatchCall& call, std::uint32_t value) { call.ctx->gpr[2] = execution::sign_extend_32(value); }

// The steady clock does not follow changes to the system time, so the difference cannot turn
// negative.
std::uint64_t microseconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

void snapshot(DispatchSession& s, std::string_view stage) {
    if (s.host != nullptr) s.host->write_progress_snapshot(stage);
}

// Callers pass the upper bound that suits their routine. Because of the alignment test, a bound of
// 0x803FFF9C admits stack pointers up to 0x803FFF98.
bool stack_in(std::uint32_t sp, std::uint32_t last) { return sp % 8 == 0 && sp >= 0x8000'0020u && sp <= last; }

// Without a console this gives a default view; the leaf checks test its present field before they
// run a routine.
SpModelView sp_model(const DispatchSession& s) {
    return s.devices.console != nullptr ? s.devices.console->sp_model() : SpModelView{};
}

// Under the leaf checks the translated routine runs against the SP model; the native service
// still does the rest.
void run_leaf(DispatchCall& call, GuestFunction body, std::string_view entry, std::string_view exit,
              std::string_view result_operation) {
    DispatchSession& s = call.session;
    // Taken before the routine runs, since the routine changes the same registers. A different
    // value on return means it did not restore the stack.
    const std::uint32_t sp = call.reg(29);
    if (s.timing_trace != nullptr)
        diagnostics::trace_execution_window(*s.timing_trace, timing_trace_state(s), entry, call.guest_address);
    body(call.rdram, call.ctx);
    if (s.timing_trace != nullptr)
        diagnostics::trace_execution_window(*s.timing_trace, timing_trace_state(s), exit, call.guest_address);
    if (call.reg(29) != sp) call.session.fail(category::guest_leaf, result_operation, call.guest_address);
}

void os_sp_task_load(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    s.sp_task_load_calls += 1;
    const std::uint32_t task = call.args[0];
    std::uint32_t type = 0, flags = 0;
    // The type is the task's first word. The null test comes first, so address 0 is not read.
    if (task == 0 || !read_guest_word(call.view(), task, type) || type >= task_type_limit)
        s.fail(category::hle, "invalid-rsp-task", call.guest_address);
    if (s.guest_leaf_checks) {
        const GuestFunction body = ::lookup_guest_function(call.guest_address);
        const SpModelView before = sp_model(s);
        // The routine may run only on a halted SP model, with bit 0 of the task's flags clear and
        // a usable stack. These are tested beforehand because the routine changes the model
        // itself.
        if (body == nullptr || !before.present || (before.status & sp_status::idle_mask) != sp_status::halt ||
            !read_guest_word(call.view(), task + task_flags_offset, flags) || (flags & 1u) != 0 ||
            !stack_in(call.reg(29), 0x803F'FF9Cu))
            s.fail(category::guest_leaf, "rsp-load-state", call.guest_address);
        run_leaf(call, body, "guest-sp-load-entry", "guest-sp-load-return", "rsp-load-result");
        const SpModelView after = sp_model(s);
        // The broke bit is masked out, so either state of it passes, while the other low seven
        // bits must match exactly. The routine must also have started two transfers: a count of 5
        // before has to be 7 after.
        if ((after.status & ~sp_status::broke & 0x7Fu) != 0x41 || after.dma_count != before.dma_count + 2)
            s.fail(category::guest_leaf, "rsp-load-result", call.guest_address);
    }
    // Stored last, so a task that failed a check is not remembered. osSpTaskStartGo compares its
    // argument with this address.
    s.rsp_tasks().loaded_task = task;
    s.rsp_tasks().loaded_type = type;
}

// Address 0 is refused by osSpTaskStartGo, so after this a task must be loaded again before it can
// be started.
void clear_loaded(DispatchSession& s) {
    s.rsp_tasks().loaded_task = 0;
    s.rsp_tasks().loaded_type = 0;
}

[[noreturn]] void trap_graphics_task(DispatchCall& call, const GraphicsDiagnosticRecord& record) {
    // Twelve values are read by position, so their order in the record fixes the meaning of each
    // letter in the text. The longest result is 123 characters and fits the buffer.
    const auto& v = record.values;
    char operation[192];
    std::snprintf(operation, sizeof operation, "gfx-%u-c%08x-n%x-m%u-a%08x-w%08x-%08x-p%08x-%08x-%08x-b%08x-s%08x",
                  static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]),
                  static_cast<unsigned>(v[3]), static_cast<unsigned>(v[4]), static_cast<unsigned>(v[5]),
                  static_cast<unsigned>(v[6]), static_cast<unsigned>(v[7]), static_cast<unsigned>(v[8]),
                  static_cast<unsigned>(v[9]), static_cast<unsigned>(v[10]), static_cast<unsigned>(v[11]));
    call.session.fail(category::rsp, operation, call.guest_address);
}

// Prepares the task through the bridge and records how long that took, then either traps or hands
// over the scene. The measurements and traces come before the trap, so a failed preparation still
// leaves its timing behind.
void run_graphics_task(DispatchCall& call, RspTaskBridge* bridge) {
    DispatchSession& s = call.session;
    snapshot(s, "graphics-prepare-begin");
    const auto start = std::chrono::steady_clock::now();
    // Stays false without a bridge or when a read fails, and both then end in the trap below.
    bool prepared = false;
    // Without a target the value is 0, which no retrace count plus the margin can be below, so
    // full preparation is used.
    const std::uint32_t target = s.retrace_target != nullptr ? *s.retrace_target : 0;
    if (bridge != nullptr) {
        if (bridge->scene_capture_preparation() && s.progress().vi_retraces + scene_capture_retrace_margin < target) {
            std::uint32_t data_size = 0;
            if (read_guest_word(call.view(), call.args[0] + task_data_size_offset, data_size)) {
                // Far from the target only tasks whose data size passes this test are prepared.
                // The others add an empty scene, so they still count as a scene, and are taken as
                // prepared.
                if (is_task_word_27_or_31(data_size)) {
                    prepared = bridge->prepare_graphics_stages(call.view());
                } else {
                    bridge->append_empty_scene();
                    prepared = true;
                }
            }
        } else {
            prepared = bridge->prepare_graphics_stages(call.view());
        }
    }
    // Taken before the diagnostic record and traces are produced, so their cost is not counted.
    const std::uint64_t elapsed = microseconds_since(start);
    NativeDeviceState& d = s.devices;
    const GraphicsDiagnosticRecord record = bridge != nullptr ? bridge->diagnostic() : GraphicsDiagnosticRecord{};
    if (s.gameplay_trace != nullptr && s.gameplay_trace->recording())
        s.gameplay_trace->record("prepare", {s.progress().vi_retraces, s.progress().controller_polls, record.frame_count,
                                             elapsed, record.task_words[0], record.task_words[1]});
    d.prepare_time_total += elapsed;
    d.prepare_time_max = std::max(d.prepare_time_max, elapsed);
    if (s.timing_trace != nullptr) {
        // At full width the line takes 80 characters, so it is not cut short.
        char line[96];
        const int n = std::snprintf(line, sizeof line, "prepare\t%llu\t%llu\t%llu\t%x\n",
                                    static_cast<unsigned long long>(s.progress().vi_frames),
                                    static_cast<unsigned long long>(s.progress().vi_retraces),
                                    static_cast<unsigned long long>(elapsed), static_cast<unsigned>(record.task_words[0]));
        s.timing_trace->write(line, n);
    }
    snapshot(s, "graphics-prepare-end");
    if (!prepared) trap_graphics_task(call, record);
    // A null bridge has already trapped, so it can be used here without a test. The scene is
    // submitted now only if one was recorded, it is still unsubmitted and the second task word
    // passes the test; otherwise it is left for a later submission.
    if (bridge->scene_records() != 0 && bridge->last_scene_unsubmitted() &&
        is_task_word_27_or_31(record.task_words[1]))
        bridge->submit_graphics_task(call.guest_address, 1);
    // Cleared before the yield, because another thread may load its own task while this one waits,
    // and clearing afterwards would wipe that task out.
    clear_loaded(s);
    if (s.native_threads) s.scheduler->yield_current();
}

void run_audio_task(DispatchCall& call, RspTaskBridge* bridge) {
    DispatchSession& s = call.session;
    snapshot(s, "audio-begin");
    const auto start = std::chrono::steady_clock::now();
    // A missing bridge counts as a rejected task. The time is added before the result is tested,
    // so rejected tasks are included in the total.
    const bool ok = bridge != nullptr && bridge->run_audio_task(call.view());
    s.devices.audio_task_time_total += microseconds_since(start);
    snapshot(s, "audio-end");
    if (!ok) s.fail(category::rsp, "audio-task-rejected", call.guest_address);
    // The SP model is marked done before the message is posted, so a thread woken by the message
    // finds the finished state.
    complete_rsp_task(s, call.guest_address);
    snapshot(s, "audio-completion-begin");
    const auto sp_event = s.event_registrations.find(os_event_sp);
    // The completion has to reach a receiver. An SP event without a registration, a missing
    // scheduler or a queue that cannot take the message each end in the same failure.
    if (sp_event == s.event_registrations.end() || s.scheduler == nullptr ||
        s.scheduler->post_message(sp_event->second.queue, sp_event->second.message, false) != 0)
        s.fail(category::rsp, "sp-completion", call.guest_address);
    snapshot(s, "audio-completion-end");
    clear_loaded(s);
    if (s.native_threads) {
        snapshot(s, "audio-yield-begin");
        s.scheduler->yield_current();
        snapshot(s, "audio-yield-end");
    }
}

void os_sp_task_start_go(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    s.sp_task_start_calls += 1;
    const std::uint32_t task = call.args[0];
    // Only the task loaded last may be started, and only once per load, since both run functions
    // clear it.
    if (task == 0 || task != s.rsp_tasks().loaded_task) s.fail(category::hle, "rsp-task-not-loaded", call.guest_address);
    if (s.host != nullptr) s.host->sp_task_start(task);
    if (s.guest_leaf_checks) {
        const GuestFunction body = ::lookup_guest_function(call.guest_address);
        const SpModelView before = sp_model(s);
        if (body == nullptr || !before.present || (before.status & sp_status::idle_mask) != sp_status::halt ||
            !stack_in(call.reg(29), 0x803F'FFFCu))
            s.fail(category::guest_leaf, "rsp-start-state", call.guest_address);
        // The guest's start routine runs first and brings the SP model to the started state that
        // complete_rsp_task later demands. The real work follows in the switch below.
        run_leaf(call, body, "guest-sp-start-entry", "guest-sp-start-return", "rsp-start-result");
        if ((sp_model(s).status & 0x7Fu) != 0x40) s.fail(category::guest_leaf, "rsp-start-result", call.guest_address);
    }
    RspTaskBridge* bridge = s.devices.rsp_bridge;
    switch (s.rsp_tasks().loaded_type) {
    case graphics_task: run_graphics_task(call, bridge); break;
    case audio_task: run_audio_task(call, bridge); break;
    // Reached for types 0 and 3 to 7, which loading accepts.
    default: s.fail(category::hle, "osSpTaskStartGo-other", call.guest_address);
    }
}

void os_sp_task_yield(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    // Only the first request is logged, but every one is counted.
    if (++d.yield_requests == 1) diagnostics::append_support_log("rsp=yield-request-run-to-completion");
    RspTaskBridge* bridge = d.rsp_bridge;
    if (s.gameplay_trace != nullptr && s.gameplay_trace->recording()) {
        const GraphicsDiagnosticRecord record = bridge != nullptr ? bridge->diagnostic() : GraphicsDiagnosticRecord{};
        s.gameplay_trace->record("rsp-yield", {s.progress().vi_retraces, s.progress().controller_polls,
                                               record.frame_count, bridge != nullptr ? bridge->scene_records() : 0,
                                               d.yield_requests});
    }
    // Passes 0 as the second argument where run_graphics_task passes 1, so the bridge can tell a
    // yield from a submission at task start.
    if (bridge != nullptr) bridge->submit_graphics_task(call.guest_address, 0);
}

void os_sp_task_yielded(void*, DispatchCall& call) {
    NativeDeviceState& d = call.session.devices;
    // The answer is 0 each time, because osSpTaskStartGo does the task's work before it returns
    // and leaves nothing suspended.
    set_result(call, 0);
    if (++d.yield_queries == 1) diagnostics::append_support_log("rsp=yield-query-completed");
}

}  // namespace

void complete_rsp_task(DispatchSession& s, std::uint32_t guest_address) {
    // The SP model is driven by the guest routines only under the leaf checks, so without them
    // there is no state to finish.
    if (!s.guest_leaf_checks) return;
    const SpModelView sp = sp_model(s);
    // Completion requires a started task with every idle_mask bit clear. Finishing a halted or
    // unstarted model would hide a missed or doubled start.
    if (s.devices.console == nullptr || !sp.present || !sp.task_started || (sp.status & sp_status::idle_mask) != 0)
        s.fail(category::rsp, "completion-status", guest_address);
    s.devices.console->finish_sp_task(sp.status | sp_status::task_done);
}

bool register_rsp_services(NativeServiceTable& table) noexcept {
    return table.register_service("osSpTaskLoad", {&os_sp_task_load, nullptr}) &&
           table.register_service("osSpTaskStartGo", {&os_sp_task_start_go, nullptr}) &&
           table.register_service("osSpTaskYield", {&os_sp_task_yield, nullptr}) &&
           table.register_service("osSpTaskYielded", {&os_sp_task_yielded, nullptr});
}

}  // namespace zvk::guest_os
