/*
 * Turns port 0's polled input into text lines that the input-script loader can read back. A poll's
 * range and input are held in the recorder until the pending line is written, so the line is
 * formatted only at that point. The format given to open() has to match the header already in the
 * stream, because lines carry no version of their own.
 */
#include "host/input_record.h"

#include <cinttypes>
#include <cstdio>

#include "host/input_script.h"

namespace zvk::host {

InputRecordFormat input_record_format(std::string_view header) noexcept {
    // The version check accepts an exact length only, so a line feed left on would turn a v9
    // header into v2.
    if (!header.empty() && header.back() == '\n') header.remove_suffix(1);
    return input_script_version(header) == 9 ? InputRecordFormat::v9 : InputRecordFormat::v2;
}

std::string format_input_record_line(InputRecordFormat format, std::uint64_t start, std::uint64_t end,
                                     const ExtendedPortInput& in) {
    char line[160];
    int length = std::snprintf(line, sizeof line, "%" PRIu64 ",%" PRIu64 ",%u,%x,%d,%d", start, end,
                               unsigned{in.enabled}, unsigned{in.buttons}, int{in.stick_x}, int{in.stick_y});
    if (format == InputRecordFormat::v9) {
        // The length so far excludes the terminator, so the v9 columns start on top of it.
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                ",%u,%d,%d,%u,%u,%u,%u,%u", unsigned{in.pointer_kind}, int{in.pointer_x},
                                int{in.pointer_y}, unsigned{in.modern_flags}, unsigned{in.menu_type},
                                unsigned{in.menu_item}, unsigned{in.weapon_slot}, unsigned{in.device_class});
    }
    std::string text(line, static_cast<std::size_t>(length));
    text.push_back('\n');
    return text;
}

void InputRecorder::open(std::ostream& out, InputRecordFormat format) noexcept {
    m_out = &out;
    m_format = format;
    // A line left pending from an earlier stream is dropped, not carried into this one.
    m_pending = false;
}

void InputRecorder::set_pending(std::uint64_t retrace, const ExtendedPortInput& input) noexcept {
    m_pending = true;
    m_start = retrace;
    m_end = retrace + 1;
    m_input = input;
}

void write_pending_record_line(InputRecorder& recorder) noexcept {
    if (!recorder.m_pending) return;
    // Cleared before the write, so a write that throws is not tried again.
    recorder.m_pending = false;
    if (!recorder.m_out) return;
    try {
        *recorder.m_out << format_input_record_line(recorder.m_format, recorder.m_start, recorder.m_end,
                                                    recorder.m_input);
    } catch (...) {
        // The record file's writer reports a failed stream through its own health.
    }
}

}  // namespace zvk::host
