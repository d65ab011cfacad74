#pragma once
// What the modern-control operations share of guest memory and the trace: the checked word write
// at the KSEG0 form of an aligned RAM word, and the trace record that is written only while the
// session's gameplay trace records.

#include <initializer_list>

#include "game/bindings/modern_control.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::game::modern {

// A refused word is an error, never a silent keep of the old value.
inline void write_word(const GameMemoryContext& m, std::uint32_t address, std::uint32_t value) {
    const std::uint32_t kseg0 = (address & 0x1FFF'FFFFu) | 0x8000'0000u;
    if (address % 4 != 0 || !m.contains(address, 4)) throw GameMemoryError(memory_error::invalid_range);
    m.write_u16(kseg0, static_cast<std::uint16_t>(value >> 16));
    m.write_u16(kseg0 + 2, static_cast<std::uint16_t>(value));
}

inline void record(const ModernControlSession& s, const char* event, std::initializer_list<std::uint64_t> values) {
    if (s.trace == nullptr || !s.trace->recording()) return;
    s.trace->record_span(event, values.begin(), values.size());
}

}  // namespace zvk::game::modern
