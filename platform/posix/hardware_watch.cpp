#include "platform/hardware_watch.h"

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zvk::platform {
namespace {

// Carried back in the signal's perf data so the handler knows the slot without a lookup.
constexpr std::uint64_t slot_tag = 0x5A56'4B57'0000'0000ull;

#ifndef TRAP_PERF
constexpr int trap_perf_code = 6;
#else
constexpr int trap_perf_code = TRAP_PERF;
#endif

int open_breakpoint(std::uintptr_t address, std::size_t slot) noexcept {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_BREAKPOINT;
    attr.size = sizeof attr;
    attr.bp_type = HW_BREAKPOINT_W;
    attr.bp_addr = address;
    attr.bp_len = HW_BREAKPOINT_LEN_4;
    attr.sample_period = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // A synchronous SIGTRAP on the thread that wrote; the kernel requires the event to end at exec.
    attr.sigtrap = 1;
    attr.remove_on_exec = 1;
    attr.sig_data = slot_tag | slot;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

}  // namespace

HardwareWatchArming arm_write_breakpoints(std::span<const std::uintptr_t> addresses) noexcept {
    HardwareWatchArming out;
    if (addresses.empty() || addresses.size() > hardware_watch_slots) {
        out.error = EINVAL;
        return out;
    }
    std::array<int, hardware_watch_slots> opened{};
    opened.fill(-1);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if ((addresses[i] & 3u) != 0) {
            out.error = EINVAL;
        } else {
            opened[i] = open_breakpoint(addresses[i], i);
            if (opened[i] < 0) out.error = errno;
        }
        if (out.error != 0) {
            out.slots_taken = out.error == ENOSPC;
            for (const int fd : opened) {
                if (fd >= 0) close(fd);
            }
            return out;
        }
    }
    // The descriptors stay open for the life of the thread: closing one removes its breakpoint.
    out.configured = true;
    return out;
}

int write_breakpoint_slot(const FaultContext& context) noexcept {
    if (context.signal_number() != SIGTRAP) return -1;
    const auto* info = static_cast<const siginfo_t*>(context.native_info());
    if (info->si_code != trap_perf_code) return -1;
    // The perf data follows the fault address in the kernel's fault record.
    std::uint64_t data = 0;
    std::memcpy(&data, reinterpret_cast<const unsigned char*>(&info->si_addr) + sizeof(void*), sizeof data);
    if ((data & ~std::uint64_t{0xFF}) != slot_tag) return -1;
    const auto slot = static_cast<int>(data & 0xFF);
    return slot < static_cast<int>(hardware_watch_slots) ? slot : -1;
}

}  // namespace zvk::platform
