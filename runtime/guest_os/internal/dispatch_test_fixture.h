#pragma once
// Test support: the translated dispatcher test program in guest RAM, a timing record, a dispatch
// session over a synthetic binding table that binds the program's OS routines, and `dispatch`
// registered as the one-shot handler while the fixture lives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "guest_programs/guest_os_dispatch_program.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatcher.h"
#include "tools/test_support/test_support.h"

namespace zvk::guest_os::testing {

namespace program = zvk::guest_programs::guest_os_dispatch_program;
namespace sym = program::symbols;

/// Where the test binds a routine that the program does not contain: no translated function there.
constexpr std::uint32_t unplaced_routine(std::size_t row) { return 0x8030'0000u + 16 * static_cast<std::uint32_t>(row); }

/// The 59 routines, those of the program at its addresses, sorted by address.
inline std::vector<SdkBinding> test_binding_rows() {
    const std::map<std::string_view, std::uint32_t> placed = {
        {"osContStartReadData", sym::osContStartReadData}, {"osViSetEvent", sym::osViSetEvent},
        {"osSendMesg", sym::osSendMesg},                   {"osRecvMesg", sym::osRecvMesg},
        {"osViSwapBuffer", sym::osViSwapBuffer},           {"osCreateMesgQueue", sym::osCreateMesgQueue},
        {"osWritebackDCache", sym::osWritebackDCache},     {"osSpTaskLoad", sym::osSpTaskLoad},
        {"osViSetMode", sym::osViSetMode},                 {"osSetTimer", sym::osSetTimer},
        {"osGetCount", sym::osGetCount},                   {"osSetTime", sym::osSetTime},
        {"osGetTime", sym::osGetTime},
    };
    std::vector<SdkBinding> rows;
    for (std::size_t i = 0; i < sdk_binding_count; ++i) {
        const std::string_view name = sdk_routine_name(static_cast<SdkRoutine>(i));
        const auto it = placed.find(name);
        const std::uint32_t address = it != placed.end() ? it->second : unplaced_routine(i);
        rows.push_back({address, name.data(), "zvk-test0", 0, address - resident_code_base});
    }
    std::sort(rows.begin(), rows.end(), [](const SdkBinding& a, const SdkBinding& b) { return a.guest_address < b.guest_address; });
    return rows;
}

inline std::uint32_t routine_address(SdkRoutine routine) {
    for (const SdkBinding& row : test_binding_rows())
        if (row.name == sdk_routine_name(routine)) return row.guest_address;
    return 0;
}

class DispatchFixture {
public:
    /// `window`: the host of guest 0x80000000 in an address window of the test's own; null: a
    /// RAM buffer of the fixture.
    explicit DispatchFixture(std::uint8_t* window = nullptr)
        : ram(execution::rdram_size + 16, 0), m_window(window), rows(test_binding_rows()) {
        EXPECT_TRUE(prepare_function_lookup());
        set_section_address(0, 0, 0);
        for (const translated::ProgramSection& s : program::program_sections())
            if (s.index == 0) translated::load_program_section(rdram(), s, s.vram);

        EXPECT_TRUE(session.bindings.assign(rows));
        session.timing = &timing;
        session.share_execution_records(execution.progress, execution.rsp);   // as the session record does
        session.translated_os = true;
        session.guest_leaf_checks = true;
        ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(ctx);
        ctx.gpr[29] = execution::sign_extend_32(0x803F'FF00u);
        EXPECT_TRUE(register_dispatch(session));
    }
    ~DispatchFixture() { unregister_dispatch(session); }
    DispatchFixture(const DispatchFixture&) = delete;
    DispatchFixture& operator=(const DispatchFixture&) = delete;

    std::uint8_t* rdram() { return m_window != nullptr ? m_window : ram.data(); }
    /// One guest call through the dispatcher with a0..a2 set; returns v0.
    std::uint64_t call(std::uint32_t address, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        ctx.gpr[4] = execution::sign_extend_32(a0);
        ctx.gpr[5] = execution::sign_extend_32(a1);
        ctx.gpr[6] = execution::sign_extend_32(a2);
        ctx.gpr[31] = execution::sign_extend_32(0x8000'0100u);
        EXPECT_EQ(guest_os::dispatch(&session, static_cast<std::int32_t>(address), rdram(), &ctx), 1);
        return ctx.gpr[2];
    }
    std::size_t row_of(SdkRoutine routine) const { return session.bindings.row_of(routine); }
    void put_word(std::uint32_t address, std::uint32_t value) { execution::store_u32(rdram(), address, value); }
    std::uint32_t word(std::uint32_t address) { return execution::load_u32(rdram(), address); }

    std::vector<std::uint8_t> ram;
    std::uint8_t* m_window;
    std::vector<SdkBinding> rows;
    /// The cycle model over the fixture's RAM, unbounded, published while the fixture lives.
    test_support::TimingRig rig{rdram(), true};
    execution::CpuTimingState& timing = rig.s;
    execution::ExecutionSession& execution = rig.session;
    DispatchSession session;
    zadezo_context ctx{};
};

/// A folder for the children's support logs, shared with them through the environment: a
/// death-test child re-runs the test binary, so it has another process id.
inline std::filesystem::path trap_log_folder() {
    if (auto folder = platform::get_environment("ZVK_DISPATCH_TRAP_LOGS")) return *folder;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zvk-dispatch-" + std::to_string(platform::current_process_id()));
    std::filesystem::create_directories(folder);
    platform::set_environment("ZVK_DISPATCH_TRAP_LOGS", folder.string());
    return folder;
}

/// Runs `body` in a child process and expects the run to end through the trap with exit code 4
/// and the first-trap line of `category`, `operation` and `target` on standard output.
inline void expect_trap(const std::function<void()>& body, const std::string& category, const std::string& operation,
                        std::uint32_t target) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                       category + "-" + operation + ".out";
    const std::filesystem::path out = trap_log_folder() / name;
    std::filesystem::remove(out);
    EXPECT_EXIT(
        {
            if (std::freopen(out.string().c_str(), "w", stdout) == nullptr) std::exit(1);
            body();
            std::exit(0);
        },
        ::testing::ExitedWithCode(4), "");
    const std::string text = test_support::read_file(out);
    char guest_target[16];
    std::snprintf(guest_target, sizeof guest_target, "0x%08x", target);
    EXPECT_EQ(text, "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"" + category +
                        "\",\"guest_target\":\"" + guest_target + "\",\"operation\":\"" + operation +
                        "\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    std::filesystem::remove(out);
}

}  // namespace zvk::guest_os::testing
