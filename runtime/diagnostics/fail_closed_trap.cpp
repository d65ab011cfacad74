/*
 * Turns a fatal guest condition into one JSON line on standard output, one support-log tag and a
 * fixed exit code. The first thread to trap claims the session, drains its recorders in a fixed
 * order and only then prints and exits; threads that trap later sleep until that happens. Two
 * atomic flags in the session divide the work: one picks the thread that runs the shutdown, the
 * other keeps the report single even if a shutdown step traps again. A constant table of known
 * names, with a small printf-pattern matcher, can be queried separately; the trap path itself does
 * not consult it.
 */
#include "runtime/diagnostics/fail_closed_trap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/diagnostics/captures.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "runtime/diagnostics/support_log.h"

namespace zvk::diagnostics {
namespace {

// Operations under each category. Entries holding '%' are the printf patterns callers format.
constexpr std::string_view k_audio[] = {"demand-countdown", "host-device", "host-device-final", "immediate-host-delivery", "native-queue-capacity", "ready-task-state", "save-fenv"};
constexpr std::string_view k_camera_precision[] = {"restore-fenv"};
constexpr std::string_view k_controller[] = {"pressed-observation", "si-delivery"};
constexpr std::string_view k_device_event_probe[] = {"output-failed", "output-or-budget", "thread-read"};
constexpr std::string_view k_diagnostic[] = {"controller-return-overflow", "controller-return-range", "entry-memory-range", "entry-memory-read", "entry-probe-overflow", "fixture-destination", "update-word-read", "watch-word-overflow", "watch-word-read"};
constexpr std::string_view k_eret_transfer_probe[] = {"output-or-boundary", "output-or-order", "uncommitted-return"};
constexpr std::string_view k_flashram[] = {"id-output", "read-array-arguments", "read-array-completion", "read-array-device", "read-array-range", "status-output", "write-buffer-arguments", "write-buffer-completion"};
// The bare "unresolved" needs its own entry beside the "unresolved-dma" pattern because a plain
// entry matches by full equality, not by prefix.
constexpr std::string_view k_generated[] = {"invoke-failed", "overlay-lookup", "overlay-publication-%s", "reset-transfer-unresolved", "runlink-address-table", "runlink-identity", "runlink-identity-duplicate", "runlink-overlay-lookup", "section-metadata", "returned", "thread-entry-unresolved", "unresolved", "unresolved-dma-%08x-%08x-%08x"};
constexpr std::string_view k_guest_capture[] = {"final-image", "final-state"};
constexpr std::string_view k_guest_cpu[] = {"unqualified-compare-write"};
constexpr std::string_view k_guest_device[] = {"flash-clock-or-completion", "flash-persist", "unqualified-event-tie", "vi-clock-overflow"};
constexpr std::string_view k_guest_leaf[] = {"bzero-length-extension", "bzero-unavailable", "cache-length-extension", "cache-unavailable", "initialize-closure", "initialize-pif", "initialize-state", "interrupt-mask-unavailable", "queue-empty-result", "queue-stack-range", "queue-unavailable", "rsp-load-result", "rsp-load-state", "rsp-start-result", "rsp-start-state", "thread-mask-global-policy", "thread-mask-index", "thread-mask-owner", "thread-mask-restore", "translation-result", "unavailable"};
constexpr std::string_view k_guest_os[] = {"exception-handler-unavailable", "exception-resume-mismatch", "exception-vector-mismatch", "instruction-budget", "original-body-unavailable", "thread-entry-unavailable", "transport-contract", "unqualified-exception-boundary"};
constexpr std::string_view k_guest_probe[] = {"invalid-observation", "invalid-target"};
constexpr std::string_view k_guest_rsp[] = {"audio-task-rejected", "completion-status", "completion-without-task", "graphics-task-rejected", "task-load-state", "unqualified-task-launch"};
constexpr std::string_view k_guest_vi[] = {"invalid-mode", "message-unreadable"};
// This category is marked open in the table below, so the list records the known names without
// limiting them: a non-empty operation is accepted before the list is read.
constexpr std::string_view k_hle[] = {"blocking-recv", "blocking-send", "blocking-send-invalid-queue", "blocking-send-outside-thread", "controller-init", "controller-pad-range", "controller-read-data", "controller-read-start", "controller-status", "corrupt-queue", "invalid-block-mode", "invalid-cache-range", "invalid-framebuffer", "invalid-message-output", "invalid-pi-dma", "invalid-rsp-task", "invalid-send", "invalid-vi-event", "invalid-vi-mode", "malformed-thread", "osSpTaskStartGo-other", "pi-dma-completion", "pi-dma-range", "pi-manager-setup", "pi-manager-uninitialized", "rsp-task-not-loaded", "unknown-queue", "unknown-queue-%08x", "unknown-thread"};
constexpr std::string_view k_image_fixture[] = {"quorl-exit-not-unique", "quorl-warp-rejected"};
constexpr std::string_view k_instruction_effect_probe[] = {"incomplete-or-output", "pair-boundary-or-budget", "thread-read", "unqualified-runtime"};
// Besides bzero's range, the checked game memory errors, each message in kebab case.
constexpr std::string_view k_memory[] = {"bzero-%08x-%08x-ra%08x-sp%08x-c%08x-p%08x", "game-data-range-leaves-its-revision-owner-or-extent", "game-data-reference-leaves-its-revision-owner-or-extent", "game-instruction-requires-its-resident-owner", "game-memory-context-has-incompatible-descriptor-or-bindings", "invalid-dialogue-halfword", "invalid-dialogue-memory", "invalid-dialogue-word", "invalid-mod-memory-range", "native-mod-memory-must-contain-complete-words", "overlay-field-leaves-its-loaded-memory-view", "overlay-field-leaves-its-revision-module-or-extent", "required-game-instruction-binding-is-absent", "required-object-member-binding-is-invalid", "required-resident-game-data-binding-is-absent"};
constexpr std::string_view k_mmio[] = {"unsupported-register"};
constexpr std::string_view k_native[] = {"invalid-stable-gate"};
constexpr std::string_view k_native_audio[] = {"source-cache-contract"};
constexpr std::string_view k_native_clock[] = {"boundary-initialization", "early-idle-wakeup", "host-deadline-wait", "idle-deadline", "invalid-device-batch", "non-monotonic-time", "pause", "resume", "sample-boundary-mismatch", "sample-limit"};
constexpr std::string_view k_native_clock_tape[] = {"incomplete-or-invalid-transcript", "invalid-prefix-release", "prefix-release-not-reached", "release-clock-start"};
constexpr std::string_view k_play[] = {"invalid-clean-exit"};
constexpr std::string_view k_point_probe[] = {"hit-budget", "instruction-bytes", "output-failed", "word-read"};
constexpr std::string_view k_private_memory_watch[] = {"debug-register-in-use", "debug-register-unavailable", "hardware-model-pointer", "level-model-pointer-corrupt", "page-reprotect", "page-setup", "page-step-overlap", "page-write-enable"};
constexpr std::string_view k_probe[] = {"missing-mmio-trace", "poll-not-reached"};
constexpr std::string_view k_recorded_input[] = {"boundary-past-recording", "gameplay-landmark-mismatch", "gameplay-time-overflow", "unrepresentable-gameplay-poll", "unrepresentable-poll"};
// The submit pattern mixes widths: "%x" and "%u" vary in length, "%08x" is padded to eight digits
// and "%016llx" to sixteen. Each conversion here is followed by '-' or by the end of the pattern,
// which lets the matcher find where a field stops without backtracking.
constexpr std::string_view k_renderer[] = {"auxiliary-target", "completion-events", "frame-capture", "guest-task-skipped", "live-video-device-recovery", "live-video-snapshot", "present-%u-%08x-%08x-%08x", "kiln-rdram-capture", "submit-%u-c%08x-n%x-r%08x-w%08x-%08x-q%u-d%08x-s%08x-t%u-l%016llx-%04x", "vi-field"};
constexpr std::string_view k_replay_clock[] = {"skip-time-overflow"};
constexpr std::string_view k_rsp[] = {"audio-task-rejected", "completion-status", "dp-completion", "gfx-%u-c%08x-n%x-m%u-a%08x-w%08x-%08x-p%08x-%08x-%08x-b%08x-s%08x", "sp-completion"};
constexpr std::string_view k_runlink[] = {"cold-load-identity", "guest-overlay-load"};
constexpr std::string_view k_runtime[] = {"rdram-capture"};
constexpr std::string_view k_save[] = {"controller-pak-persist"};
constexpr std::string_view k_scheduler[] = {"pause-outside-thread", "pause-resumed", "step-budget"};
constexpr std::string_view k_si[] = {"completion-overflow", "controller-init-unavailable", "deadline-ownership", "deadline-submission", "raw-dma-direction", "raw-dma-range", "raw-dma-unavailable"};
constexpr std::string_view k_timer[] = {"invalid-timer-arguments", "invalid-timer-state", "missing-scheduler", "scheduler-step-budget"};
constexpr std::string_view k_vi[] = {"frame-budget", "interrupt-delivery", "retrace-delivery"};

// The spans point at the static arrays above, so views handed out stay valid for the whole run.
// Keep one row per category: the lookup stops at the first row with a matching name and would miss
// a second one. The last column is the open flag, set for guest-device and hle alone. The unit
// test pins the number of rows, so a new category changes that too.
constexpr TrapVocabularyEntry k_vocabulary[] = {
    {"audio", k_audio, false},
    {"camera-precision", k_camera_precision, false},
    {"controller", k_controller, false},
    {"device-event-probe", k_device_event_probe, false},
    {"diagnostic", k_diagnostic, false},
    {"eret-transfer-probe", k_eret_transfer_probe, false},
    {"flashram", k_flashram, false},
    {"generated", k_generated, false},
    {"guest-capture", k_guest_capture, false},
    {"guest-cpu", k_guest_cpu, false},
    {"guest-device", k_guest_device, true},
    {"guest-leaf", k_guest_leaf, false},
    {"guest-os", k_guest_os, false},
    {"guest-probe", k_guest_probe, false},
    {"guest-rsp", k_guest_rsp, false},
    {"guest-vi", k_guest_vi, false},
    {"hle", k_hle, true},
    {"image-fixture", k_image_fixture, false},
    {"instruction-effect-probe", k_instruction_effect_probe, false},
    {"memory", k_memory, false},
    {"mmio", k_mmio, false},
    {"native", k_native, false},
    {"native-audio", k_native_audio, false},
    {"native-clock", k_native_clock, false},
    {"native-clock-tape", k_native_clock_tape, false},
    {"play", k_play, false},
    {"point-probe", k_point_probe, false},
    {"private-memory-watch", k_private_memory_watch, false},
    {"probe", k_probe, false},
    {"recorded-input", k_recorded_input, false},
    {"renderer", k_renderer, false},
    {"replay-clock", k_replay_clock, false},
    {"rsp", k_rsp, false},
    {"runlink", k_runlink, false},
    {"runtime", k_runtime, false},
    {"save", k_save, false},
    {"scheduler", k_scheduler, false},
    {"si", k_si, false},
    {"timer", k_timer, false},
    {"vi", k_vi, false}
};

// Cuts text that does not fit and terminates the result: a 64-byte buffer keeps at most 63
// characters. The buffer must hold at least one byte, since size() - 1 would wrap round for an
// empty span. Nothing is allocated, so this also works when memory has run out.
void copy_text(std::string_view text, std::span<char> out) noexcept {
    const std::size_t n = std::min(text.size(), out.size() - 1);
    std::copy_n(text.data(), n, out.data());
    out[n] = '\0';
}

// Upper-case digits are refused because "%x" prints lower case: 8003a000 passes where 8003A000
// does not.
bool is_hex_digit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_decimal_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Matches a formatted operation against its printf pattern: "%0Nx"/"%0Nllx" take N or more
// lower-case hex digits, "%x" and "%u" one or more, "%s" one or more kebab-case characters.
bool matches_pattern(std::string_view pattern, std::string_view text) noexcept {
    // p walks the pattern and t the text in a single pass, so each conversion must settle its
    // length at once from the characters in front of it.
    std::size_t p = 0;
    std::size_t t = 0;
    while (p < pattern.size()) {
        // Literal characters must agree one for one, and text that ends too early fails here.
        if (pattern[p] != '%') {
            if (t >= text.size() || text[t] != pattern[p]) return false;
            ++p;
            ++t;
            continue;
        }
        ++p;
        // Reads the optional zero-padded width. For "%016llx" the '0' is skipped, the digits give
        // 1 * 10 + 6 = 16, and both 'l' characters are passed over because a length modifier does
        // not show in the printed text. Without a leading '0' the width stays 0.
        std::size_t width = 0;
        if (p < pattern.size() && pattern[p] == '0') {
            ++p;
            while (p < pattern.size() && is_decimal_digit(pattern[p])) width = width * 10 + static_cast<std::size_t>(pattern[p++] - '0');
        }
        while (p < pattern.size() && pattern[p] == 'l') ++p;
        // A pattern that ends before its conversion letter matches nothing.
        if (p >= pattern.size()) return false;
        const char conversion = pattern[p++];
        // The literal after the conversion marks the end of the field. It bounds "%s", which would
        // otherwise swallow the rest of the text, and it stops a hex run when that literal is
        // itself a hex digit. A conversion at the end of the pattern gets '\0' here.
        const char next = p < pattern.size() ? pattern[p] : '\0';
        std::size_t n = 0;
        if (conversion == 'x') {
            while (t + n < text.size() && is_hex_digit(text[t + n]) && text[t + n] != next) ++n;
        } else if (conversion == 'u') {
            while (t + n < text.size() && is_decimal_digit(text[t + n])) ++n;
        } else if (conversion == 's') {
            while (t + n < text.size() && text[t + n] != next) ++n;
        } else {
            // Other conversions are refused, so a new kind in a vocabulary pattern needs its own
            // branch before it can match.
            return false;
        }
        // The width is a minimum, as in printf: "%08x" rejects the seven digits of 0010000, while
        // "%04x" accepts 00ff and also 12345. The check for zero serves conversions without a
        // width, which must still consume something.
        if (n == 0 || n < width) return false;
        t += n;
    }
    // Text left over after the pattern is a mismatch, so an operation with an extra suffix does
    // not pass.
    return t == text.size();
}

}  // namespace

std::span<const TrapVocabularyEntry> trap_vocabulary() noexcept { return k_vocabulary; }

// Picks the category's row, then tries plain equality and, for entries holding a '%', the pattern
// match. An unknown category gives false.
bool is_trap_vocabulary(std::string_view category, std::string_view operation) noexcept {
    for (const TrapVocabularyEntry& entry : k_vocabulary) {
        if (entry.category != category) continue;
        // An empty operation skips this shortcut and falls through to the list, where nothing
        // equals it, so even an open category refuses it.
        if (entry.open && !operation.empty()) return true;
        for (const std::string_view known : entry.operations) {
            if (known == operation) return true;
            if (known.find('%') != std::string_view::npos && matches_pattern(known, operation)) return true;
        }
        return false;
    }
    return false;
}

std::string format_first_trap_line(std::string_view category, std::string_view operation,
                                   std::uint32_t guest_target) {
    std::string line;
    // The fixed text and the eight hex digits take 140 characters, so the 160 added here leave
    // room. For vi and frame-budget the line has 2 + 12 + 140 = 154 characters in a string of 174.
    line.resize(category.size() + operation.size() + 160);
    // The size passed includes the terminator that std::string keeps behind its last character.
    // "%.*s" takes explicit lengths because the data of a string_view need not be terminated.
    const int n = std::snprintf(
        line.data(), line.size() + 1,
        "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"%.*s\",\"guest_target\":\"0x%08x\","
        "\"operation\":\"%.*s\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n",
        static_cast<int>(category.size()), category.data(), static_cast<unsigned>(guest_target),
        static_cast<int>(operation.size()), operation.data());
    // snprintf returns the count without the terminator, so this drops the spare tail; a negative
    // result, its error value, gives an empty line.
    line.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return line;
}

// The flag is set before any output is attempted, so a report that fails midway is not tried again
// by a later call.
void report_first_trap(TrapSession& session, std::string_view category, std::string_view operation,
                       std::uint32_t guest_target) noexcept {
    // An exchange, not a plain flag: two threads trapping at once must not both report.
    if (session.first_trap_reported.exchange(true)) return;
    // Building the strings can throw, and an exception leaving this noexcept function would
    // terminate the process before the trap exits with its own code.
    try {
        std::string tag = "failure=";
        tag.append(category).append("/").append(operation);
        // The support log's tags are lower case; stdout keeps the operation's own name.
        for (char& c : tag) {
            // Folds ASCII letters only, independent of locale: hle with osSpTaskStartGo-other
            // becomes "failure=hle/ossptaskstartgo-other".
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        append_support_log(tag);
        const std::string line = format_first_trap_line(category, operation, guest_target);
        std::fwrite(line.data(), 1, line.size(), stdout);
    } catch (...) {
        // Out of memory while reporting: the exit code still tells the supervisor.
    }
    // std::_Exit does not promise to flush stdio buffers, so without this a line headed for a pipe
    // could be lost.
    std::fflush(stdout);
}

// The order of steps matters. The pending input row is produced before the recorders drain, so
// that it can go out with them, and the report comes last, after the records have had their chance
// to reach the disk. Each callback has its own try block: one that throws must neither skip the
// steps after it nor leave this noexcept function.
void fail_closed_trap(TrapSession& session, std::string_view category, std::string_view operation,
                      std::uint32_t guest_target) noexcept {
    const std::thread::id self = std::this_thread::get_id();
    TrapSession::Claim& claim = session.claim;
    // exchange returns the former value, so exactly one caller sees false and goes on to the
    // shutdown.
    if (session.trap_claimed.exchange(true)) {
        // Another thread is saving the diagnostics and ends the process with its own line; each
        // of its steps is bounded by its own limit (the sinks' drain timeouts), so this thread
        // parks until then rather than racing it with a second line.
        if (session.trap_thread.load() != self) {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // Raised again from one of the steps below: the claiming trap is the one reported.
        report_first_trap(session, claim.category.data(), claim.operation.data(), claim.guest_target);
        // The remaining steps are skipped, since running them again could re-enter the one that
        // has just trapped.
        std::_Exit(trap_exit_code);
    }
    // Copied before any step runs, because a step may trap again and the report must then name
    // this trap and not the nested one. The copy cuts an operation at 255 characters, while the
    // normal path below prints the caller's full text. The longest category in the table,
    // instruction-effect-probe, has 24 characters and fits.
    copy_text(category, claim.category);
    copy_text(operation, claim.operation);
    claim.guest_target = guest_target;
    // Stored only after the claim is filled in, so a thread that recognises its own id above finds
    // the claim complete.
    session.trap_thread.store(self);

    try {
        if (session.flush_pending_input_row) session.flush_pending_input_row();
    } catch (...) {
    }
    // The performance capture ends with its completion line; the presenter reports to it no more.
    try {
        finish_active_frame_diagnostics();
    } catch (...) {
    }
    // Each sink waits for its writer: _Exit joins nothing, so records still queued would be lost.
    for (TrapSink* sink : {session.input_record, session.clock_record, session.timing_trace, session.gameplay_trace}) {
        // The sinks drain one after another, so their waits add up in the worst case.
        if (sink != nullptr) sink->flush_for_trap();
    }
    if (session.captures != nullptr && !session.captures->rdram_capture_path.empty()) {
        write_rdram_capture(*session.captures);
    }
    try {
        if (session.stop_rumble_worker) session.stop_rumble_worker();
    } catch (...) {
    }
    // A save may be slow or trap itself. By now the recorders and the RDRAM capture are done, so a
    // nested trap here does not cost them.
    try {
        if (session.persist_saves) session.persist_saves();
    } catch (...) {
    }
    unregister_wer_capture();
    report_first_trap(session, category, operation, guest_target);
    std::_Exit(trap_exit_code);
}

}  // namespace zvk::diagnostics
