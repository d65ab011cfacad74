#pragma once
// The input record: port 0's input poll by poll as input-script lines of version 2 or 9. A poll
// leaves its line pending; every writer of pending lines (the next poll, the end of a poll that
// was not deferred, the ground readout, the play end and the fail-closed trap) writes it, so no
// polled line is lost.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "host/extended_port_input.h"

namespace zvk::host {

/// The header's version selects the line format of the whole file.
enum class InputRecordFormat : std::uint8_t { v2 = 2, v9 = 9 };

/// v9 for the "zvk-phase8-input-v9" header (with or without its line feed), else v2.
InputRecordFormat input_record_format(std::string_view header) noexcept;

/// One line with its line feed: decimal fields, buttons in lower-case hexadecimal.
std::string format_input_record_line(InputRecordFormat format, std::uint64_t start, std::uint64_t end,
                                     const ExtendedPortInput& input);

class InputRecorder {
public:
    /// Borrows `out`, which holds the header already and outlives the recorder's use.
    void open(std::ostream& out, InputRecordFormat format) noexcept;
    bool recording() const noexcept { return m_out != nullptr; }
    InputRecordFormat format() const noexcept { return m_format; }
    /// No record is made, or its lines carry the modern input (v9): the modern controls' input
    /// may then act, as a v2 record could not replay it.
    bool keeps_modern_input() const noexcept { return m_out == nullptr || m_format == InputRecordFormat::v9; }

    /// The poll's line for `retrace` (end = retrace + 1), replacing any line still pending.
    void set_pending(std::uint64_t retrace, const ExtendedPortInput& input) noexcept;
    bool pending() const noexcept { return m_pending; }

private:
    friend void write_pending_record_line(InputRecorder& recorder) noexcept;

    std::ostream* m_out = nullptr;
    InputRecordFormat m_format = InputRecordFormat::v2;
    bool m_pending = false;
    std::uint64_t m_start = 0;
    std::uint64_t m_end = 0;
    ExtendedPortInput m_input;
};

/// Writes the pending line, if any, and clears it.
void write_pending_record_line(InputRecorder& recorder) noexcept;

}  // namespace zvk::host
