#pragma once
// A line formatted into a fixed buffer without the C library, for writers that run inside
// signal handlers. Text past the capacity is dropped.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crash_signal_io.h"

namespace zvk::diagnostics {

template <std::size_t Capacity>
class SignalSafeLine {
public:
    SignalSafeLine& text(std::string_view value) noexcept {
        for (const char c : value) put(c);
        return *this;
    }
    /// Lower-case hexadecimal, zero-filled to `width` digits.
    SignalSafeLine& hex(std::uint64_t value, unsigned width = 1) noexcept { return digits(value, width, 16); }
    /// Decimal, zero-filled to `width` digits.
    SignalSafeLine& dec(std::uint64_t value, unsigned width = 1) noexcept { return digits(value, width, 10); }
    std::string_view view() const noexcept { return {m_text, m_size}; }
    void clear() noexcept { m_size = 0; }
    bool write_to(platform::SignalSafeFile file) const noexcept { return platform::write_all(file, m_text, m_size); }

private:
    void put(char c) noexcept {
        if (m_size < Capacity) m_text[m_size++] = c;
    }
    SignalSafeLine& digits(std::uint64_t value, unsigned width, unsigned base) noexcept {
        static constexpr char k[] = "0123456789abcdef";
        char out[20];
        unsigned n = 0;
        do {
            out[n++] = k[value % base];
            value /= base;
        } while (value != 0);
        while (n < width && n < sizeof out) out[n++] = '0';
        while (n > 0) put(out[--n]);
        return *this;
    }

    char m_text[Capacity];
    std::size_t m_size = 0;
};

}  // namespace zvk::diagnostics
