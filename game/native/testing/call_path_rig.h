#pragma once
// A translated-call path of its own over the test cartridge's resident RAM, for the natives'
// scope tests: the dispatch session with its timing record, the path, the RAM as game memory and
// a gameplay trace in a folder of the test's own.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "game/native/testing/cartridge_ram.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/test_support/test_support.h"

namespace zvk::game::testing {

struct CallPathRig {
    std::vector<std::uint8_t> ram = cartridge_resident_ram();
    execution::CpuTimingState timing{};
    guest_os::DispatchSession session;
    guest_os::ColdOverlayState cold;
    guest_os::GameCallPath path{session, cold, nullptr};
    GameMemoryContext memory{{ram.data(), ram.size()}, true};
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace;

    CallPathRig() {
        timing.rdram = ram.data();
        session.timing = &timing;
    }

    void word(std::uint32_t address, std::uint32_t value) { write_word(memory, address, value); }
    std::uint32_t word(std::uint32_t address) const { return memory.read_u32(address); }
    void vi(std::uint64_t count) { session.progress().vi_retraces = count; }
    void open_trace() {
        ASSERT_TRUE(trace.open(folder / "trace.tsv", 1 << 20, true));
        session.gameplay_trace = &trace;
    }
    /// The trace's records of `event` (values in hex); closes the trace.
    std::vector<std::vector<std::string>> records(std::string_view event) {
        trace.close();
        return test_support::trace_records(test_support::read_file(folder / "trace.tsv"), event);
    }
    /// One call's slots around `body`: built in order, ended in reverse.
    template <class Body>
    void run_slots(zadezo_context& ctx, std::uint32_t address, Body&& body) {
        guest_os::DispatchCall dispatch{session, address, ram.data(), &ctx};
        guest_os::TranslatedCall call{dispatch};
        path.scopes.begin(call, guest_os::ScopeSlot::door_indicator_opacity, guest_os::ScopeSlot::anim_camera_flag);
        body(dispatch);
        path.scopes.end_all(call);
    }
};

}  // namespace zvk::game::testing
