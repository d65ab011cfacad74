#pragma once
// Test access to a device page that really faults. The register's effect happens inside the fault
// handler, which the compiler cannot see: each access is volatile and fenced on both sides, so no
// optimisation level keeps a value read before it, or delays a store made before it.

#include <atomic>
#include <cstdint>

namespace zvk::console {

template <typename T>
class FaultingAccess {
public:
    explicit FaultingAccess(std::uint8_t* address) noexcept : m_address(reinterpret_cast<volatile T*>(address)) {}
    operator T() const noexcept {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const T value = *m_address;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return value;
    }
    const FaultingAccess& operator=(T value) const noexcept {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        *m_address = value;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return *this;
    }
    volatile T* address() const noexcept { return m_address; }

private:
    volatile T* m_address;
};

/// The T-sized register at `offset` of the page at `page`.
template <typename T>
FaultingAccess<T> at(std::uint8_t* page, std::uint32_t offset) noexcept {
    return FaultingAccess<T>(page + offset);
}

}  // namespace zvk::console
