/*
 * Runs the port inside a complete console and checks when an instruction takes the fast path, when
 * it takes the slow path, and how device errors end. TimedConsole wires the address space, models,
 * timing state and session together, and its step() reports which path was taken. The first tests
 * make register accesses and then step, so that the moved write epoch is seen. Errors that end the
 * process are set up in a disabled child test, which the last test starts once for each mode and
 * judges by exit code and output.
 */
#include "runtime/console/timing_device_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/console/device_pages.h"
#include "runtime/console/flash_device.h"
#include "runtime/console/guest_address_space.h"
#include "runtime/console/mmio_monitor.h"
#include "runtime/console/save_binding.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/console/internal/faulting_access.h"
#include "tools/test_support/test_support.h"

// The monitor, its page faces and the timing port under the real timing model: guest accesses
// really fault, and every instruction goes through `step_instruction`.

namespace zvk::console {
namespace {

// The flash, the device models and the CPU clock all start here, so a clock of 9,999 is already
// behind the flash.
constexpr std::uint64_t start_clock = 10'000;
constexpr std::uint32_t code = 0x8000'1000;

// The data pointer must be the TrapSession that the fixture stores beside this function in
// session.trap.
void trap_through_session(void* data, std::string_view category, std::string_view operation,
                          std::uint32_t guest_target) noexcept {
    diagnostics::fail_closed_trap(*static_cast<diagnostics::TrapSession*>(data), category, operation, guest_target);
}

// Member order matters: space and saves are declared before pages and port, which take references
// or pointers to them while being constructed. Copying is deleted because the session and timing
// state hold addresses of members.
struct TimedConsole {
    TimedConsole() {
        rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
        EXPECT_TRUE(build_guest_address_space(space, {}));
        EXPECT_TRUE(flash.attach(&saves.flash, 0, count_clock_hz, start_clock));
        const RdramView ram = rdram_view(space);
        EXPECT_TRUE(start_device_models(monitor(), DeviceStartUp{ram, {rom.data(), rom.size()}, &flash, start_clock}));
        sp_start_model(monitor().models().sp, ram);
        monitor().set_mi_mask_model(true, 0);
        pages.attach();
        monitor().set_trap_session(&trap);
        EXPECT_TRUE(install_mmio_monitor(space, {}));

        execution::init_timing_memory_map(timing);
        attach_timing_to_monitor(timing, monitor());
        timing.rdram = space.base();
        timing.cycle_model = 1;
        timing.clock = start_clock;
        timing.deadline = 0;  // the first instruction takes the slow path
        execution::attach_execution_session(timing, session);
        session.devices = &port;
        session.device_model = true;
        session.trap = {&trap_through_session, &trap};
    }
    // The pointer lives outside this object, so it is cleared before the members are destroyed and
    // cannot carry over into the next test.
    ~TimedConsole() { session_timing_pointer = nullptr; }
    TimedConsole(const TimedConsole&) = delete;
    TimedConsole& operator=(const TimedConsole&) = delete;

    MmioMonitor& monitor() { return space.monitor(); }
    std::uint8_t* page(std::size_t index) { return space.device_page(index); }
    /// One NOP at `pc`; true when a fast path accounted it.
    bool step(std::uint32_t pc) {
        // The path is told from the slice: the fast path changes it, while the slow path leaves it
        // as it was.
        const std::uint64_t slice = timing.slice;
        step_instruction(execution::make_instruction_flags(0, pc, 0, false), pc, 0, &ctx);
        return timing.slice != slice;
    }

    std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(0x1'0000);
    GuestAddressSpace space;
    SaveBinding saves;
    FlashDevice flash;
    DevicePages pages{space.monitor()};
    TimingDevicePort port{space.monitor(), &saves};
    diagnostics::TrapSession trap;
    execution::CpuTimingState timing{};
    execution::ExecutionSession session{};
    zadezo_context ctx{};
};

TEST(TimingDevicePortSlowPath, ADeviceRegisterWriteSendsTheNextInstructionThroughTheSlowPath) {
    TimedConsole c;
    // The zero deadline has already passed at clock 10,000, so the first step is slow; the second
    // is fast because nothing has changed since.
    EXPECT_FALSE(c.step(code));
    EXPECT_TRUE(c.step(code + 4));
    EXPECT_EQ(c.monitor().now(), c.timing.clock) << "the timing hooks write the monitor's COUNT copy";
    EXPECT_GT(c.monitor().now(), start_clock);

    const std::uint64_t epoch = c.monitor().write_epoch();
    at<std::uint32_t>(c.page(mmio_page::pi), 0x10) = 2;  // PI_STATUS: clear the interrupt
    // One register write moves the epoch by exactly one, and the timing state still holds the old
    // value until its next slow step.
    EXPECT_EQ(c.monitor().write_epoch(), epoch + 1);
    EXPECT_EQ(c.monitor().last_write().page, mmio_page::pi);
    EXPECT_EQ(c.monitor().last_write().offset, 0x10u);
    EXPECT_FALSE(c.step(code + 8)) << "the write moved the device epoch";
    EXPECT_EQ(c.timing.epoch, epoch + 1);
    EXPECT_TRUE(c.step(code + 12));
    // Both paths retire instructions: two slow and two fast steps make four.
    EXPECT_EQ(c.timing.retired, 4u);
}

TEST(TimingDevicePortSlowPath, DirectSpAccessReachesTheSpModelOnlyWithItsSwitch) {
    TimedConsole c;
    // The sign-extended 64-bit form of the 32-bit address 0xA4040000, as a MIPS register holds it.
    const std::uint64_t sp_base = 0xFFFF'FFFF'A404'0000ull;
    // The fixture has already started the SP model and installed the monitor, so only the switch
    // is missing here.
    EXPECT_FALSE(c.port.direct_sp_access_ready());
    c.monitor().set_direct_sp_access(true);
    EXPECT_TRUE(c.port.direct_sp_access_ready());
    EXPECT_FALSE(c.step(code));
    EXPECT_TRUE(c.step(code + 4));

    const std::uint64_t epoch = c.monitor().write_epoch();
    const std::uint64_t accesses = c.monitor().counters().all_accesses;
    store_word_via_mmio(c.space.base(), sp_base, 0x0, 0x0000'0F00);  // SP_MEM_ADDR
    EXPECT_EQ(c.monitor().models().sp.mem_addr, 0x0F00u);
    EXPECT_EQ(load_word_via_mmio(c.space.base(), sp_base, 0x10), 0x1u) << "SP_STATUS: halted";
    EXPECT_EQ(c.monitor().direct_counters().sp_writes, 1u);
    EXPECT_EQ(c.monitor().direct_counters().sp_reads, 1u);
    // The store and the load each count as an access, while the epoch below moves by one because
    // only the store is a write.
    EXPECT_EQ(c.monitor().counters().all_accesses, accesses + 2);
    EXPECT_EQ(c.monitor().write_epoch(), epoch + 1);
    EXPECT_EQ(c.monitor().last_write().page, mmio_page::sp);
    EXPECT_EQ(c.monitor().last_write().offset, 0x0u);
    EXPECT_EQ(c.monitor().last_write().value, 0x0F00u);
    EXPECT_FALSE(c.step(code + 8)) << "a direct SP write is a device write too";

    // The switch is still on at this point, so the false answer comes from the failure alone.
    c.monitor().set_failure("unsupported-pi-transaction");
    EXPECT_FALSE(c.port.direct_sp_access_ready()) << "not with a device error recorded";
}

TEST(TimingDevicePortSlowPath, MiMaskAccessNeedsItsSwitchAndAValidMask) {
    TimedConsole c;
    // The constructor already set a valid mask model, which leaves the switch as the one unmet
    // condition.
    EXPECT_FALSE(c.port.mi_mask_access_ready());
    c.monitor().set_direct_mi_mask_access(true);
    EXPECT_TRUE(c.port.mi_mask_access_ready());
    c.port.set_mi_mask(0x28);
    c.port.count_direct_access(execution::DirectAccess::mi_write);
    c.port.count_direct_access(execution::DirectAccess::mi_read);
    c.port.count_direct_access(execution::DirectAccess::mi_read);
    EXPECT_EQ(c.port.mi_mask(), 0x28u);
    EXPECT_EQ(at<std::uint32_t>(c.page(mmio_page::mi), 0xC), 0x28u) << "the guest reads the mask the hooks set";
    EXPECT_EQ(c.monitor().direct_counters().mi_mask_writes, 1u);
    EXPECT_EQ(c.monitor().direct_counters().mi_mask_reads, 2u);
    const std::uint64_t epoch = c.monitor().write_epoch();
    // The epoch and the last write are separate calls on the port, so a caller that writes
    // directly must make both.
    c.port.increment_device_epoch();
    c.port.set_last_write(mmio_page::mi, 12, 0x28);
    EXPECT_EQ(c.monitor().write_epoch(), epoch + 1);
    EXPECT_EQ(c.monitor().last_write().page, mmio_page::mi);
    EXPECT_EQ(c.monitor().last_write().value, 0x28u);

    // The switch stays on; withdrawing the model is enough to close the access.
    c.monitor().set_mi_mask_model(false, 0);
    EXPECT_FALSE(c.port.mi_mask_access_ready()) << "no MI model";
}

// ---- Slow-path ends, run in a child of this test program.

TEST(TimingDevicePortSlowPathChild, DISABLED_Run) {
    // The DISABLED_ prefix keeps this out of ordinary runs, since a mode that works ends the
    // process. The parent picks the mode through the environment.
    const std::string mode = platform::get_environment("ZVK_TIMING_PORT_TEST_MODE").value_or("");
    TimedConsole c;
    // These steps use up the first slow pass and one fast one, so the trap falls on code + 8,
    // which is the 0x80001008 the parent looks for.
    c.step(code);
    c.step(code + 4);
    DeviceModels& d = c.monitor().models();
    // This mode needs no hold: its register writes move the device epoch, and that alone sends the
    // next step down the slow path.
    if (mode == "pi-refused") {
        at<std::uint32_t>(c.page(mmio_page::pi), 0x04) = 0x0500'0000;
        at<std::uint32_t>(c.page(mmio_page::pi), 0x0C) = 7;
    }
    if (mode == "vi-overflow") {
        // The interrupt is due at once, so the slow path advances the VI; the model's time is
        // 1,000 ticks ahead and vi_advance_to refuses to go back.
        d.next_vi_interrupt_time = c.timing.clock;
        d.vi.current_time = c.timing.clock + 1'000;  // the line clock cannot go back
        c.timing.hold = 1;
    }
    if (mode == "flash-clock") {
        c.timing.clock = start_clock - 1;  // behind the flash model's last clock
        c.timing.hold = 1;
    }
    if (mode == "flash-persist") {
        // The parent directory does not exist, so the save file cannot be written.
        c.saves.flash_path = std::filesystem::temp_directory_path() / "zvk-no-such-directory" / "flash.bin";
        // No flash operation has to run: the unsaved check compares the two counts for inequality,
        // so moving the persisted one is enough.
        d.persisted_flash_completions = 1;  // a completion not yet saved
        c.timing.hold = 1;
    }
    if (mode == "rsp-status" || mode == "rsp-without-task") {
        // Only this mode gives the session a task, so its completion gets as far as the SP status.
        // The other mode leaves the session without one and ends earlier, under a different
        // operation.
        if (mode == "rsp-status") c.session.rsp = {0x8010'0000, 1, 0x8010'0000, 1};
        c.port.arm_deadline(execution::EventSource::rsp, c.timing.clock);
        d.sp.status.status = 0x1;  // halted: no task is running
        c.timing.hold = 1;
    }
    c.step(code + 8);
    c.step(code + 12);
    FAIL() << "the child came back in mode " << mode;
}

TEST(TimingDevicePortSlowPath, DeviceRefusalsEndInTheFailClosedTrap) {
    // The mode is sent to the child; the category and operation must then appear in its trap line.
    struct Case {
        const char* mode;
        const char* category;
        const char* operation;
    };
    const Case cases[] = {
        {"pi-refused", "guest-device", "unsupported-pi-transaction"},
        {"vi-overflow", "guest-device", "vi-clock-overflow"},
        {"flash-clock", "guest-device", "flash-clock-or-completion"},
        {"flash-persist", "guest-device", "flash-persist"},
        {"rsp-status", "guest-rsp", "completion-status"},
        {"rsp-without-task", "guest-rsp", "completion-without-task"},
    };
    for (const Case& c : cases) {
        // The mode and process id in the name keep cases and parallel runs from sharing a log.
        const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                          ("zvk-timing-port-test-" + std::string(c.mode) + "-" +
                                           std::to_string(platform::current_process_id()) + ".log");
        platform::ProcessOptions options;
        options.program = platform::current_executable_path();
        // Both flags are needed: the filter selects the single child test, and the other lets a
        // disabled test run.
        options.args = {"--gtest_filter=TimingDevicePortSlowPathChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
        options.environment = {{"ZVK_TIMING_PORT_TEST_MODE", c.mode}, {"ZVK_SUPPORT_LOG", log.string()}};
        const platform::ProcessExit exit = test_support::run_child(options, std::chrono::seconds(60));
        // The checks below read the captured output, not the log, so it can go first.
        std::filesystem::remove(log);
        // A child that survives its steps reaches FAIL and does not exit with 4, so the code tells
        // a trap from an ordinary test failure.
        EXPECT_EQ(exit.exit_code, 4) << c.mode << "\n" << exit.stdout_text << exit.stderr_text;
        // The whole line is matched, including the count of 1 and the final newline, so a change
        // in field order or format fails here too.
        const std::string line = std::string("{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"") +
                                 c.category + "\",\"guest_target\":\"0x80001008\",\"operation\":\"" + c.operation +
                                 "\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n";
        EXPECT_NE(exit.stdout_text.find(line), std::string::npos) << c.mode << "\n" << exit.stdout_text;
    }
}

}  // namespace
}  // namespace zvk::console
