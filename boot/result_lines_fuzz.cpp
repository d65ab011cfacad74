// Feeds child outputs to the result-line validators and to `accept_child_output`, with the exit
// code, targets, mode and timing taken from the first bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "boot/result_lines.h"

using namespace zvk::boot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const std::uint8_t flags = data[0];
    std::uint32_t poll_target;
    std::memcpy(&poll_target, data + 1, 4);
    const std::uint32_t retrace_target = 3 + data[5];
    const std::string_view output(reinterpret_cast<const char*>(data + 6), size - 6);

    // A validated text is one line the same validator accepts again unchanged.
    const auto stable = [&](const auto& validate) {
        if (const std::optional<std::string> text = validate(output)) {
            if (text->empty() || text->back() != '\n' || text->find('\n') != text->size() - 1) __builtin_trap();
            if (validate(*text) != text) __builtin_trap();
        }
    };
    stable(match_first_trap_record);
    stable(match_play_record);
    stable(match_stable_boot_record);
    stable(match_retrace_probe_record);
    stable([&](std::string_view text) { return match_poll_probe_record(poll_target, text); });
    const OriginalOsProbeRecord record = parse_original_os_probe_record(output, retrace_target, poll_target);
    (void)format_original_os_probe_record(record);

    ChildOutcome outcome{std::string(output), (flags & 1) != 0 ? 4u : 0u, retrace_target,
                         (flags & 2) != 0 ? poll_target : 0u, (flags & 4) != 0};
    const std::string before = outcome.output;
    if (accept_child_output(outcome, (flags & 8) != 0)) {
        if (outcome.output.empty() || outcome.output.size() > max_child_output) __builtin_trap();
    } else if (outcome.output != before) {
        __builtin_trap();  // a rejected output is reported as the child wrote it
    }
    return 0;
}
