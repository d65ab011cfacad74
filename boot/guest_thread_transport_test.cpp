/*
 * Runs the session transport with real translated code and with small stand-alone callbacks. A
 * two-thread guest program is run with host threads and with fibers, and its log and hand-off
 * count are read from the output of a child process. The later parts check the start rule, the
 * context restore, the interrupt-mask callback and the ERET probe, each on a fixture that begins
 * valid so that a case can break one rule. Paths that end the process run as death tests and are
 * told apart by exit code and output.
 */
#include "boot/guest_thread_transport.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "boot/session_state.h"
#include "tools/test_support/test_support.h"
#include "guest_programs/boot_two_threads.h"

namespace zvk::boot::native::detail {
namespace {

namespace program = zvk::guest_programs::boot_two_threads;
namespace sym = program::symbols;

// The exception-level bit of the MIPS status register, which the processor sets on entering an
// exception.
constexpr std::uint32_t status_exl = 0x2;

// Gives the text of the exception thrown, or a fixed text on a normal return, so that a missing
// exception shows up as a plain string mismatch.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

/// A session over 4 MiB of guest RAM with the two-thread program loaded, the hardware handler
/// and a dispatcher registered, and the session's transport built. `take_interrupt` becomes an
/// exception entry into the program's handler; `finish` ends the process with a report of what
/// the threads did.
class GuestSession {
public:
    // Lookup tables and section 0 are set up before the transport is built, and fiber mode is
    // chosen last because the executor must be configured before a run. A registration that does
    // not return 1 throws, so a handler left over from another session is noticed at once.
    explicit GuestSession(bool fibers) : m_ram(execution::rdram_size + 16, 0) {
        State& s = *state;
        s.timing.rdram = m_ram.data();
        s.timing.rdram_size = execution::rdram_size;
        s.execution.hardware_model = true;
        s.execution.device_model = true;
        if (!prepare_function_lookup()) throw std::runtime_error("no section table");
        set_section_address(0, 0, 0);
        // Only section 0 is copied into guest RAM, at its own link address.
        for (const translated::ProgramSection& section : program::program_sections())
            if (section.index == 0) translated::load_program_section(m_ram.data(), section, section.vram);
        execution::store_u32(m_ram.data(), thread_mask_policy_word, thread_mask_policy_value);
        // The object's own address is the callback data, which is how the static dispatcher finds
        // its session again. The object must therefore stay in place, and copying is deleted.
        if (register_one_shot_handler(&GuestSession::dispatch, this) != 1) throw std::runtime_error("dispatcher busy");
        if (register_hardware_handler(&hardware_handler, &s.execution) != 1) throw std::runtime_error("handler busy");
        SessionGuestTransport& transport = make_session_transport(s);
        if (fibers) transport.configure_fiber_mode(true);
    }
    // Unregisters with the same function and data pairs as the constructor, while the state and
    // RAM they refer to still exist.
    ~GuestSession() {
        unregister_hardware_handler(&hardware_handler, &state->execution);
        unregister_one_shot_handler(&GuestSession::dispatch, this);
    }
    GuestSession(const GuestSession&) = delete;
    GuestSession& operator=(const GuestSession&) = delete;

    std::uint32_t word(std::uint32_t address) const { return execution::load_u32(m_ram.data(), address); }

    std::unique_ptr<State> state = std::make_unique<State>();
    bool fibers_expected = false;

private:
    // Returns 1 when the call was carried out and 0 when no function exists at the address. Two
    // program symbols are intercepted before the lookup: one becomes an interrupt, the other ends
    // the process.
    static int dispatch(void* data, std::int32_t address, std::uint8_t* rdram, zadezo_context* ctx) {
        auto* self = static_cast<GuestSession*>(data);
        const auto target = static_cast<std::uint32_t>(address);
        if (target == sym::take_interrupt) {
            self->take_interrupt(*ctx);
            return 1;
        }
        // Does not return, so the lookup below is reached only for other targets.
        if (target == sym::finish) self->finish();
        const GuestFunction function = lookup_guest_function(target);
        if (function == nullptr) return 0;
        function(rdram, ctx);
        return 1;
    }

    // An interrupt at the return address: park there, enter the handler as the console would.
    void take_interrupt(zadezo_context& ctx) {
        // Read before the handler runs, since the handler may switch to another thread.
        const std::uint32_t owner = word(execution::running_thread_word);
        m_host_threads[owner] = std::this_thread::get_id();
        // The address of a local marks the host stack this guest thread runs on; the final report
        // compares the marks of the two threads.
        const int native_frame = 0;
        m_native_stacks[owner] = &native_frame;
        // Register 31 holds the return address in the MIPS calling convention, so the guest
        // resumes just after its call.
        const auto resume = static_cast<std::uint32_t>(ctx.gpr[31]);
        // Parking comes first: the handler may ERET to the other thread, and this call then
        // continues only when a later ERET names this one. EPC receives the same address, so the
        // continuation and the return address agree.
        state->os_state.transport->park_eret_continuation(resume);
        state->execution.cop0.epc = resume;
        cop0_status_write(&ctx, ctx.status | status_exl);
        lookup_guest_function(sym::exception_handler)(m_ram.data(), &ctx);
    }

    // Reports from inside the guest's last call, while the other thread is still parked, so the
    // continuation record can be inspected.
    [[noreturn]] void finish() {
        std::string report = "log";
        for (std::uint32_t i = 0; i < word(sym::log_count); ++i) {
            char entry[16];
            // Each log word prints as at least five hex digits: 0xA0001 becomes "a0001".
            std::snprintf(entry, sizeof entry, " %05x", static_cast<unsigned>(word(sym::log_entries + 4 * i)));
            report += entry;
        }
        const auto& transport = state->os_state.transport->transport();
        // Throws if thread B never got a continuation record.
        const zvk::guest_os::ContinuationRecord& b = transport.continuations.at(sym::thread_b);
        char tail[160];
        // The run loop's counter leaves out the first hand-off, so one is added: a counter of 5 is
        // reported as 6. The parked address is printed relative to B's entry, which keeps the
        // expected text free of absolute addresses.
        std::snprintf(tail, sizeof tail, "; handoffs %llu; b parked %d at +0x%x; own stacks %d; own threads %d\n",
                      static_cast<unsigned long long>(transport.handoffs + 1), b.parked ? 1 : 0,
                      static_cast<unsigned>(b.resume_pc - sym::thread_b_entry),
                      m_native_stacks[sym::thread_a] != m_native_stacks[sym::thread_b] ? 1 : 0,
                      m_host_threads[sym::thread_a] != m_host_threads[sym::thread_b] ? 1 : 0);
        report += tail;
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
        // Ends the process without destructors, because other participants may still be suspended
        // in the middle of a call.
        std::_Exit(0);
    }

    std::vector<std::uint8_t> m_ram;
    std::map<std::uint32_t, std::thread::id> m_host_threads;
    std::map<std::uint32_t, const void*> m_native_stacks;
};

zadezo_context boot_context() {
    zadezo_context ctx{};
    restore_guest_context(ctx);
    return ctx;
}

class TwoThreadProgram : public testing::TestWithParam<bool> {
protected:
    // The "threadsafe" style starts the test binary afresh for the child instead of continuing
    // from a bare fork, which matters as the transport can create threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(TwoThreadProgram, ThreadsAlternateThroughEretsOnTheirOwnStacks) {
    // Boot ERETs to A; A and B each interrupt once a round; A ends the run in its third round.
    const std::string own_threads = GetParam() ? "0" : "1";
    // The limit of 6 is exactly enough: one hand-off for the boot context, then one for each of
    // the five log entries, A, B, A, B, A. Exit code 3 marks a run that came back, which the test
    // does not accept.
    EXPECT_EXIT(
        {
            GuestSession session(GetParam());
            run_guest_transport(*session.state, sym::boot_entry, boot_context(), 6);
            std::_Exit(3);
        },
        testing::ExitedWithCode(0),
        "^log a0001 b0010 a0002 b0020 a0003; handoffs 6; b parked 1 at \\+0x38; own stacks 1; own threads " +
            own_threads + "\n$");
}

TEST_P(TwoThreadProgram, BrokenRunsEndThroughTheTransportTrap) {
    struct Case {
        const char* name;
        std::uint32_t entry;
        std::uint64_t limit;
        const char* output;
    };
    // A limit of 5 stops the same program just before its last switch. Started directly as an
    // entry, the finish function is found by lookup and bypasses the dispatcher's interception, so
    // it returns and breaks the no-return rule. The missing function traps inside the entry
    // callback, hence no transport failure line before it.
    const Case cases[] = {
        {"one hand-off short", sym::boot_entry, 5,
         "^guest OS transport failure: guest handoff limit\ntrap guest-os/transport-contract 0x00000000\n$"},
        {"entry function returns", sym::finish, 10,
         "^guest OS transport failure: guest thread returned without cleanup\ntrap guest-os/transport-contract"},
        {"no function at the entry", 0x8000'3000, 10, "^trap guest-os/thread-entry-unavailable 0x80003000\n$"},
    };
    for (const Case& c : cases) {
        // The session is built inside the lambda, so it exists only in the child. Code 4 comes
        // from the trap hook and 3 from a run that returned.
        const auto run = [&] {
            GuestSession session(GetParam());
            session.state->execution.trap = test_support::exit_trap_hook();
            run_guest_transport(*session.state, c.entry, boot_context(), c.limit);
            std::_Exit(3);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(4), c.output)
            << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoThreadProgram, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Fibers" : "Threads"; });

TEST(SessionGuestTransport, StartsOnceAndNeedsAHandOff) {
    SessionGuestTransport fresh([](unsigned, zadezo_context&) {}, [](zadezo_context&) {}, {});
    // The zero limit is refused before the started flag is set, so the object still counts as not
    // started.
    EXPECT_EQ(message_of([&] { fresh.run(0x8000'0400, zadezo_context{}, 0); }), "invalid transport start");
    EXPECT_FALSE(fresh.started());

    int entries = 0;
    SessionGuestTransport once([&](unsigned, zadezo_context&) { ++entries; }, [](zadezo_context&) {}, {});
    EXPECT_EQ(message_of([&] { once.run(0x8000'0400, zadezo_context{}, 1); }), "guest thread returned without cleanup");
    // The first run failed but used up the single start. The second is refused before the entry
    // callback, and the entry count stays at 1.
    EXPECT_EQ(message_of([&] { once.run(0x8000'0400, zadezo_context{}, 1); }), "invalid transport start");
    EXPECT_EQ(entries, 1);
}

// The restore callback writes register 3 in the transport's context. The entry sees 33 there while
// the caller's context keeps 0, which shows that the run works on a copy.
TEST(SessionGuestTransport, RunStartsFromACopyOfTheInitialContextAndRestoresIt) {
    zadezo_context seen{};
    std::uint32_t seen_pc = 0;
    int restores = 0;
    SessionGuestTransport transport(
        [&](unsigned pc, zadezo_context& ctx) {
            seen = ctx;
            seen_pc = pc;
        },
        [&](zadezo_context& ctx) {
            ++restores;
            ctx.gpr[3] = 33;
        },
        {});
    zadezo_context initial{};
    initial.gpr[8] = 0x1234;
    EXPECT_EQ(message_of([&] { transport.run(0x8000'0450, initial, 3); }), "guest thread returned without cleanup");
    EXPECT_EQ(seen_pc, 0x8000'0450u);
    EXPECT_EQ(seen.gpr[8], 0x1234u);
    EXPECT_EQ(seen.gpr[3], 33u) << "the restore callback ran before the entry";
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(initial.gpr[3], 0u);
}

TEST(SessionGuestTransport, ContextRestoreFollowsTheFloatFlagAndFcsr) {
    struct Case {
        std::uint8_t mips3_float;
        std::uint32_t fcsr;
        std::size_t view_word;   // in 32-bit words from f0: 1 the upper half of f0, 2 f1
        int rounding;
    };
    // The four cases cover the four rounding codes. 0x01000000 and 0xFFFFFFFE have high bits set
    // as well, which must not affect the choice: their low two bits are 0 and 2.
    for (const Case c : {Case{0, 0x0100'0000, 1, FE_TONEAREST}, Case{1, 1, 2, FE_TOWARDZERO},
                         Case{0, 0xFFFF'FFFE, 1, FE_UPWARD}, Case{1, 3, 2, FE_DOWNWARD}}) {
        zadezo_context ctx{};
        ctx.mips3_float = c.mips3_float;
        ctx.fcsr = c.fcsr;
        restore_guest_context(ctx);
        EXPECT_EQ(ctx.odd_fpr_view, reinterpret_cast<std::uint32_t*>(ctx.fpr) + c.view_word) << c.fcsr;
        EXPECT_EQ(std::fegetround(), c.rounding) << c.fcsr;
    }
    // The rounding mode belongs to the host thread and would otherwise carry over into later
    // tests.
    std::fesetround(FE_TONEAREST);
}

// ---- The MI-mask owner switch --------------------------------------------------------------------

struct MaskFixture {
    // Starts in a state the callback accepts. The monitor's mask 0x2A (42) is below the limit and
    // differs from both table entries of 63, so a save or a restore is visible.
    MaskFixture() : ram(execution::rdram_size, 0) {
        state->timing.rdram = ram.data();
        state->timing.rdram_size = execution::rdram_size;
        state->execution.trap = test_support::exit_trap_hook();
        state->dispatch.thread_mask_indices = {63, 63};
        execution::store_u32(ram.data(), thread_mask_policy_word, thread_mask_policy_value);
        space.monitor().set_mi_mask_model(true, 0x2A);
    }
    std::vector<std::uint8_t> ram;
    std::unique_ptr<State> state = std::make_unique<State>();
    console::GuestAddressSpace space;
};

TEST(ThreadMaskCallback, SavesTheMaskOfAThreadSwitchedOutAndRestoresIt) {
    MaskFixture f;
    const auto callback = make_thread_mask_callback(*f.state, f.space.monitor());
    // Saving thread 1 changes only its own entry. Restoring thread 0 then puts 63 in the monitor,
    // and restoring thread 1 brings 0x2A back.
    callback(1, false);
    EXPECT_EQ(f.state->dispatch.thread_mask_indices, (std::vector<std::uint32_t>{63, 0x2A}));
    callback(0, true);
    EXPECT_EQ(f.space.monitor().mi_mask(), 63u);
    callback(1, true);
    EXPECT_EQ(f.space.monitor().mi_mask(), 0x2Au);
}

TEST(ThreadMaskCallback, RefusalsTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(MaskFixture&)> change;
        std::int32_t index;
        bool restore;
        const char* output;
    };
    // Each case breaks one rule: index 2 is one past the two entries, and 64 is one above the
    // limit. The policy case also shows that the trap carries the word found in RAM.
    const Case cases[] = {
        {"negative index", {}, -1, false, "^trap guest-leaf/thread-mask-owner 0x00000000\n$"},
        {"index past the table", {}, 2, true, "^trap guest-leaf/thread-mask-owner 0x00000000\n$"},
        {"policy word changed",
         [](MaskFixture& f) { execution::store_u32(f.ram.data(), thread_mask_policy_word, 0x003F'FF00); }, 0, false,
         "^trap guest-leaf/thread-mask-global-policy 0x003fff00\n$"},
        {"saved mask too large", [](MaskFixture& f) { f.state->dispatch.thread_mask_indices[0] = 64; }, 0, true,
         "^trap guest-leaf/thread-mask-restore 0x00000000\n$"},
    };
    for (const Case& c : cases) {
        const auto run = [&] {
            MaskFixture f;
            // A case without a change leaves this empty, and calling an empty std::function would
            // throw.
            if (c.change) c.change(f);
            make_thread_mask_callback(*f.state, f.space.monitor())(c.index, c.restore);
            // Reached only if no trap fired; code 0 then fails the expected 4.
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(4), c.output)
            << c.name;
    }
}

// ---- The ERET transfer probe -----------------------------------------------------------------------

constexpr std::uint32_t probe_thread = 0x800B'1000;
// Used both as EPC and as the ERET's resume address, which is what makes the transfer count as
// committed.
constexpr std::uint32_t probe_target = 0x8000'1000;

/// A session whose boot context ERETs once into `probe_thread`, through the session's probe.
struct ProbeFixture {
    explicit ProbeFixture(const std::filesystem::path& trace_path) {
        State& s = *state;
        s.execution.trap = test_support::exit_trap_hook();
        s.timing.last_pc = 0x8007'5120;
        // The MIPS encoding of ERET.
        s.timing.last_word = 0x4200'0018;
        // Wider than 32 bits on purpose: the record must show only 0x42.
        s.timing.clock = 0x1'0000'0042;
        // Four completed updates make this the fifth invocation, the number the trace is opened
        // with below.
        s.execution.progress.completed_updates = 4;
        s.execution.cop0.epc = probe_target;
        if (!trace_path.empty()) s.eret_transfer_trace.open(trace_path, 5, 5);
        s.os_state.transport = std::make_unique<SessionGuestTransport>(
            [this](unsigned pc, zadezo_context& ctx) {
                // The thread handed over to enters through this same callback with the target PC
                // and returns at once. That raises the no-return error and ends the run, after the
                // boundary has been observed.
                if (pc != 0x8000'0400) return;
                ctx.gpr[5] = 0x55;
                ctx.status = 0xFF01;
                state->os_state.transport->handle_eret_continuation(probe_thread, probe_target, ctx);
            },
            [](zadezo_context&) {},
            [this](const SessionGuestTransport::EretBoundary& b, const zadezo_context& ctx) {
                probe_eret_transfer(*state, b, ctx);
            });
    }
    void run() { state->os_state.transport->run(0x8000'0400, zadezo_context{}, 10); }
    std::unique_ptr<State> state = std::make_unique<State>();
};

TEST(EretTransferProbe, CommittedTransferIsWrittenWithTheSessionsValues) {
    const test_support::TempFolder folder;
    const auto path = folder.path() / "eret-transfers.tsv";
    ProbeFixture f(path);
    // This message is the expected end of a fixture run, not a probe failure.
    EXPECT_EQ(message_of([&] { f.run(); }), "guest thread returned without cleanup");
    EXPECT_EQ(f.state->eret_transfer_trace.record_count(), 1u);
    std::ifstream in(path);
    std::string header1, header2, record;
    std::getline(in, header1);
    std::getline(in, header2);
    std::getline(in, record);
    EXPECT_EQ(header1, "zvk-native-eret-transfers-v1\t5\t5");
    // After the first field come invocation 5, PC, opcode, the two threads, target, status and the
    // shortened clock, then the registers. The boot context has no thread, so the source is 0.
    const std::string start =
        "1\t5\t0x80075120\t0x42000018\t0x00000000\t0x800b1000\t0x80001000\t0x0000ff01\t0x00000042"
        "\t0x0000000000000000\t0x0000000000000000\t";
    EXPECT_EQ(record.substr(0, start.size()), start);
    // Register 5 was set to 0x55 just before the ERET, so the registers are those at the
    // hand-over.
    EXPECT_NE(record.find("\t0x0000000000000055\t"), std::string::npos) << record;
}

TEST(EretTransferProbe, ClosedTracesLeaveTheBoundaryAlone) {
    ProbeFixture f({});
    // With an open trace this mismatch would trap; an empty path leaves the trace closed, and the
    // probe returns before comparing.
    f.state->execution.cop0.epc = 0;   // would be an uncommitted return
    EXPECT_EQ(message_of([&] { f.run(); }), "guest thread returned without cleanup");
}

TEST(EretTransferProbe, UncommittedOrRefusedTransfersTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const test_support::TempFolder folder;
    const auto path = folder.path() / "eret-transfers.tsv";
    const auto other_epc = [&] {
        ProbeFixture f(path);
        // The ERET is pending, but the EPC is one word off, so only the address comparison fails.
        f.state->execution.cop0.epc = probe_target + 4;
        f.run();
    };
    EXPECT_EXIT(other_epc(), testing::ExitedWithCode(4), "^trap eret-transfer-probe/uncommitted-return 0x80075120\n$");
    const auto outside_an_eret = [&] {
        ProbeFixture f(path);
        // Here the EPC matches, but no ERET is being handed over: only the pending flag is
        // missing.
        probe_eret_transfer(*f.state, {0, probe_thread, probe_target}, zadezo_context{});
    };
    EXPECT_EXIT(outside_an_eret(), testing::ExitedWithCode(4),
                "^trap eret-transfer-probe/uncommitted-return 0x80075120\n$");
    const auto refused = [&] {
        ProbeFixture f(path);
        // The transfer is committed, but the recorded opcode is no longer ERET. The trace refuses
        // the record, and the probe traps under the other reason.
        f.state->timing.last_word = 0x4200'0008;
        f.run();
    };
    EXPECT_EXIT(refused(), testing::ExitedWithCode(4), "^trap eret-transfer-probe/output-or-boundary 0x80075120\n$");
}

}  // namespace
}  // namespace zvk::boot::native::detail
