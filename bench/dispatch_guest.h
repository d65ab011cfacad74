#pragma once
// The guest of the dispatch benchmarks: the dispatch test program's resident section in RAM, a
// timing record on the cycle model and the dispatcher registered with the support runtime, in the
// translated or the native OS mode.

#include <functional>
#include <vector>

#include "guest_programs/guest_os_dispatch_program.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/test_support/test_support.h"

namespace zvk::bench {

// The dispatcher lives in the guest OS's namespace.
using guest_os::DispatchSession;
using guest_os::linked_sdk_bindings;
using guest_os::NativeServiceTable;
using guest_os::register_dispatch;
using guest_os::ThreadScheduler;
using guest_os::unregister_dispatch;

struct DispatchGuest {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size + 16);
    /// The cycle model over `ram`, unbounded, published while the guest lives.
    test_support::TimingRig rig{ram.data(), true};
    execution::CpuTimingState& timing = rig.s;
    execution::ExecutionSession& execution = rig.session;
    guest_os::DispatchSession session;
    guest_os::ThreadScheduler scheduler{guest_os::GuestMemoryView{ram.data(), execution::rdram_size, guest_os::host_order_words}};
    zadezo_context ctx{};

    /// The native OS mode runs on the guest's scheduler; `services` fills its service table before
    /// the dispatcher is registered.
    explicit DispatchGuest(bool translated_os, const std::function<void(guest_os::NativeServiceTable&)>& services = {}) {
        prepare_function_lookup();
        set_section_address(0, 0, 0);
        for (const translated::ProgramSection& s : guest_programs::guest_os_dispatch_program::program_sections())
            if (s.index == 0) translated::load_program_section(ram.data(), s, s.vram);
        session.timing = &timing;
        session.translated_os = translated_os;
        if (!translated_os) session.scheduler = &scheduler;
        session.bindings.assign(guest_os::linked_sdk_bindings());
        if (services) services(session.native_services);
        guest_os::register_dispatch(session);
    }
    ~DispatchGuest() { guest_os::unregister_dispatch(session); }
    DispatchGuest(const DispatchGuest&) = delete;
    DispatchGuest& operator=(const DispatchGuest&) = delete;
};

}  // namespace zvk::bench
