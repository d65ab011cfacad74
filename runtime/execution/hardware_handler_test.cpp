/*
 * Checks the hardware handler through its C entry point, with a fake MI port, a recording
 * continuation service and a recording trace in place of the real ones. The fixture turns on the
 * hardware model and wraps the entry point in small helpers that act like guest instructions, so a
 * test writes COP0 registers, issues an operation and reads the registers back. Tables of cases
 * build a new fixture for each case, because register slots and TLB entries stay valid once
 * written. Runs that must end are checked as death tests, through the exit trap or the support
 * runtime.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/execution/guest_memory.h"
#include "runtime/execution/runtime_entry.h"
#include "runtime/execution/support_runtime.h"
#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using test_support::TimingRig;

// Stands in for the MI side of the device port: it keeps the mask and counts what the handler
// reports, so a test can tell a performed access from a refused one.
class FakeMiPort : public DevicePort {
public:
    bool ready = true;
    bool activity = false;
    std::uint32_t interrupts = 0;
    std::uint32_t mask = 0;
    std::uint64_t epoch = 0, mi_reads = 0, mi_writes = 0, logged = 0;
    // 99 is a starting value that shows whether set_last_write ran at all, since the expected
    // offset is 12.
    std::uint32_t last_page = 99, last_offset = 99, last_value = 0;

    bool any_device_activity() const noexcept override { return activity; }
    bool direct_sp_access_ready() const noexcept override { return false; }
    std::optional<std::uint32_t> sp_register_read(std::uint32_t, std::uint32_t) noexcept override { return std::nullopt; }
    bool sp_register_write(std::uint32_t, std::uint32_t, std::uint32_t&) noexcept override { return false; }
    bool mi_mask_access_ready() const noexcept override { return ready; }
    std::uint32_t mi_interrupt_bits() const noexcept override { return interrupts; }
    std::uint32_t mi_mask() const noexcept override { return mask; }
    void set_mi_mask(std::uint32_t m) noexcept override { mask = m; }
    void record_mmio_access(std::uint32_t, std::uint32_t, MmioAccessKind) noexcept override { ++logged; }
    // Whatever is not an MI read counts as an MI write.
    void count_direct_access(DirectAccess a) noexcept override { ++(a == DirectAccess::mi_read ? mi_reads : mi_writes); }
    void increment_device_epoch() noexcept override { ++epoch; }
    void set_last_write(std::uint32_t page, std::uint32_t offset, std::uint32_t value) noexcept override {
        last_page = page;
        last_offset = offset;
        last_value = value;
    }
};

class RecordingEret : public EretContinuations {
public:
    int calls = 0;
    std::uint32_t thread = 0, resume_pc = 0, status_seen = 0;
    void handle_eret_continuation(std::uint32_t t, std::uint32_t pc, zadezo_context& ctx) override {
        ++calls;
        thread = t;
        resume_pc = pc;
        // Status is copied during the call, so the test sees what the continuation saw and not
        // what the context holds afterwards.
        status_seen = ctx.status;
    }
};

class RecordingTrace : public LineSink {
public:
    std::string text;
    void write(std::string_view t) noexcept override { text.append(t); }
};

struct HandlerFixture : test_support::TimingRig {
    HandlerFixture() {
        session.hardware_model = true;
        // With this trap a failed session exits with code 4 and prints the failure, which the exit
        // tests match.
        session.trap = test_support::exit_trap_hook();
    }
    int op(HardwareOperation operation, std::uint32_t argument, std::uint64_t& value) {
        return hardware_handler(&session, &ctx, static_cast<std::uint32_t>(operation), argument, &value);
    }
    int write(std::uint32_t reg, std::uint64_t value) { return op(HardwareOperation::cop0_write, reg, value); }
    // Turns a refusal into an empty optional, so a refused read cannot be confused with a register
    // that holds 0.
    std::optional<std::uint64_t> read(std::uint32_t reg) {
        std::uint64_t value = 0;
        if (op(HardwareOperation::cop0_read, reg, value) != 1) return std::nullopt;
        return value;
    }
    int tlb(std::uint32_t kind) {
        std::uint64_t value = 0;
        return op(HardwareOperation::tlb, kind, value);
    }
    /// Writes TLB entry `index` through the guest's own sequence.
    void write_entry(std::uint32_t index, std::uint32_t entry_hi, std::uint32_t lo0 = 0, std::uint32_t lo1 = 0,
                     std::uint32_t page_mask = 0) {
        // Index has to be written first only in the sense that TLBWI needs all five slots valid;
        // the order among them is free as long as the operation comes last.
        ASSERT_EQ(write(cop0_reg::index, index), 1);
        ASSERT_EQ(write(cop0_reg::entry_hi, entry_hi), 1);
        ASSERT_EQ(write(cop0_reg::entry_lo0, lo0), 1);
        ASSERT_EQ(write(cop0_reg::entry_lo1, lo1), 1);
        ASSERT_EQ(write(cop0_reg::page_mask, page_mask), 1);
        ASSERT_EQ(tlb(2), 1);
    }
};

TEST(HardwareHandler, Cop0WriteMasks) {
    struct Case {
        std::uint32_t reg;
        std::uint64_t written;
        std::optional<std::uint64_t> read_back;   // nothing: the write is refused
    };
    // Writing all ones shows which bits each register keeps. Results with bit 31 set come back
    // sign-extended: Index keeps 0x8000'003F and reads as 0xFFFF'FFFF'8000'003F, while EntryLo
    // stays positive.
    const Case cases[] = {
        {cop0_reg::index, 0xFFFF'FFFF, 0xFFFF'FFFF'8000'003Full},
        {cop0_reg::entry_lo0, 0xFFFF'FFFF, 0x03FF'FFFF},
        {cop0_reg::entry_lo1, 0xFFFF'FFFF, 0x03FF'FFFF},
        {cop0_reg::page_mask, 0xFFFF'FFFF, 0x01FF'E000},
        {cop0_reg::entry_hi, 0xFFFF'FFFF, 0xFFFF'FFFF'FFFF'E0FFull},
        {cop0_reg::random, 1, std::nullopt},
        {cop0_reg::context, 1, std::nullopt},
        {cop0_reg::wired, 1, std::nullopt},
        {cop0_reg::count, 1, std::nullopt},
        {cop0_reg::compare, 1, std::nullopt},
        {cop0_reg::cause, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        EXPECT_EQ(f.write(c.reg, c.written), c.read_back ? 1 : 0) << c.reg;
        if (c.read_back) {
            EXPECT_EQ(f.read(c.reg), c.read_back) << c.reg;
        }
    }
    HandlerFixture f;
    EXPECT_EQ(f.read(cop0_reg::index), std::nullopt) << "a slot reads only once written";
    EXPECT_EQ(f.read(cop0_reg::cause), 0u) << "Cause reads 0 while no device is active";
    FakeMiPort port;
    // An active device could raise an interrupt that the plain slots know nothing of, so Cause
    // changes from 0 to refused.
    port.activity = true;
    f.session.devices = &port;
    EXPECT_EQ(f.read(cop0_reg::cause), std::nullopt);
    EXPECT_EQ(f.read(cop0_reg::epc), std::nullopt);
}

TEST(HardwareHandler, RefusesWithoutTheModelOr64BitModes) {
    HandlerFixture f;
    std::uint64_t value = 1;
    f.ctx.status = 0x20;                                   // KX
    EXPECT_EQ(f.op(HardwareOperation::cop0_write, cop0_reg::index, value), 0);
    f.ctx.status = 0;
    // The op helper passes a reference and the fixture's own context, so the null cases have to
    // call the handler directly.
    EXPECT_EQ(hardware_handler(&f.session, &f.ctx, 1, cop0_reg::index, nullptr), 0);
    EXPECT_EQ(hardware_handler(&f.session, nullptr, 1, cop0_reg::index, &value), 0);
    f.session.hardware_model = false;
    EXPECT_EQ(f.op(HardwareOperation::cop0_write, cop0_reg::index, value), 0);
}

TEST(HardwareHandler, TlbWriteReadAndProbe) {
    HandlerFixture f;
    // Entry i maps 0x1000'0000 + i * 0x2000 with ASID 1 and G set in both halves. Entry 31 is left
    // unwritten on purpose.
    for (std::uint32_t i = 0; i < 31; ++i) f.write_entry(i, 0x1000'0000u + (i << 13) + 1, 0x10 | 1, 0x20 | 1);
    ASSERT_EQ(f.write(cop0_reg::entry_hi, 0x1000'0001), 1);
    EXPECT_EQ(f.tlb(0), 0) << "an unwritten entry makes TLBP unanswerable";
    f.write_entry(31, 0x2000'0005, 0x31, 0x40, 0x6000);   // not global: ASID 5 must match

    // 0x1000'4000 is 2 * 0x2000 above the base, so entry 2 must match.
    ASSERT_EQ(f.write(cop0_reg::entry_hi, 0x1000'4001), 1);
    ASSERT_EQ(f.tlb(0), 1);
    EXPECT_EQ(f.read(cop0_reg::index), 2u);
    // Same page as entry 31 but with ASID 7 instead of 5. Nothing matches, and as keep_index is 0
    // the low bits of Index are 0 as well.
    ASSERT_EQ(f.write(cop0_reg::entry_hi, 0x2000'0007), 1);
    ASSERT_EQ(f.tlb(0), 1);
    EXPECT_EQ(f.read(cop0_reg::index), sign_extend_32(0x8000'0000)) << "ASID differs and G is clear";
    ASSERT_EQ(f.write(cop0_reg::entry_hi, 0x2000'6005), 1);  // inside the 16 KiB pair
    ASSERT_EQ(f.tlb(0), 1);
    EXPECT_EQ(f.read(cop0_reg::index), 31u);

    ASSERT_EQ(f.write(cop0_reg::index, 31), 1);
    ASSERT_EQ(f.tlb(1), 1);
    // EntryHi last held 0x2000'6005 from the probe, so this value shows that TLBR replaced it with
    // the stored entry.
    EXPECT_EQ(f.read(cop0_reg::entry_hi), 0x2000'0005u);
    EXPECT_EQ(f.read(cop0_reg::entry_lo0), 0x30u) << "G is the AND of both halves";
    EXPECT_EQ(f.read(cop0_reg::page_mask), 0x6000u);

    // This replaces entry 3, which mapped 0x1000'6000, so entries 1 and 3 now cover the same page.
    f.write_entry(3, 0x1000'2001, 1, 1);                   // a second match for entry 1's page
    ASSERT_EQ(f.write(cop0_reg::entry_hi, 0x1000'2001), 1);
    EXPECT_EQ(f.tlb(0), 0) << "several matches are refused";
    f.session.cop0.keep_index = 1;
    ASSERT_EQ(f.tlb(0), 1);
    // Index still held 3 from writing the entry, so 1 proves that the lowest match was stored.
    EXPECT_EQ(f.read(cop0_reg::index), 1u);
    // 0x25 is above the last entry number, 31, yet fits the six bits that Index keeps; no entry
    // maps 0x7000'0000.
    ASSERT_EQ(f.write(cop0_reg::index, 0x25), 1);
    ASSERT_EQ(f.write(cop0_reg::entry_hi, 0x7000'0000), 1);
    ASSERT_EQ(f.tlb(0), 1);
    EXPECT_EQ(f.read(cop0_reg::index), sign_extend_32(0x8000'0025)) << "keep-index keeps the low bits";
}

TEST(HardwareHandler, TlbWriteRefusals) {
    HandlerFixture f;
    ASSERT_EQ(f.write(cop0_reg::index, 0), 1);
    ASSERT_EQ(f.write(cop0_reg::entry_hi, 0x1000'0000), 1);
    ASSERT_EQ(f.write(cop0_reg::entry_lo0, 0), 1);
    ASSERT_EQ(f.write(cop0_reg::entry_lo1, 0), 1);
    EXPECT_EQ(f.tlb(2), 0) << "PageMask never written";
    // 0x2000 passes the register's write mask, so the write succeeds and only TLBWI can find that
    // it is no page size.
    ASSERT_EQ(f.write(cop0_reg::page_mask, 0x2000), 1);
    EXPECT_EQ(f.tlb(2), 0) << "not a page size";
    // A refused TLBWI must leave the entry unwritten. Index is valid at this point, so the TLBR
    // below can only be refused because of the entry.
    EXPECT_EQ(f.session.cop0.tlb[0].valid, 0);
    EXPECT_EQ(f.tlb(1), 0) << "TLBR of an unwritten entry";
    // Only kinds 0, 1 and 2 exist.
    EXPECT_EQ(f.tlb(3), 0);
}

TEST(HardwareHandler, CacheOperationsTheGameUses) {
    struct Case {
        std::uint32_t operation;
        std::uint64_t address;
        int result;
    };
    // The first six cases are the operations that are performed, two of them at the lower and
    // upper ends of RDRAM. The rest are refused either for the operation (20 and 24) or for the
    // address: uncached, just past 4 MiB, or not sign-extended.
    const Case cases[] = {
        {0, sign_extend_32(0x8000'0000), 1},  {1, sign_extend_32(0x803F'FFF0), 1}, {16, sign_extend_32(0x8001'0000), 1},
        {17, sign_extend_32(0x8001'0000), 1}, {21, sign_extend_32(0x8001'0000), 1}, {25, sign_extend_32(0x8001'0000), 1},
        {20, sign_extend_32(0x8001'0000), 0}, {24, sign_extend_32(0x8001'0000), 0}, {0, sign_extend_32(0xA000'0000), 0},
        {0, sign_extend_32(0x8040'0000), 0},  {0, 0x8000'0000ull, 0},
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        std::uint64_t value = c.address;
        EXPECT_EQ(f.op(HardwareOperation::cache, c.operation, value), c.result) << c.operation << " " << std::hex << c.address;
    }
}

// The translator refuses up front what these say the handler never performs: they must agree with
// the handler in both modes, whatever was written before.
TEST(HardwareHandler, RegistersAndCacheOperationsTheTranslatorRefusesAreAlwaysRefused) {
    for (const bool device_model : {false, true}) {
        HandlerFixture f;
        f.session.device_model = device_model;
        // Compare is left out because in the device model a write equal to the current count ends
        // the run.
        for (std::uint32_t reg = 0; reg < 32; ++reg) {
            // Fill every slot that takes a write (Cause and EPC only with the device model).
            if (reg != cop0_reg::status && reg != cop0_reg::compare && cop0_write_possible(reg)) f.write(reg, 0);
        }
        for (std::uint32_t reg = 0; reg < 32; ++reg) {
            if (reg == cop0_reg::status) continue;
            // The check goes one way only: a register reported as impossible must be refused, but
            // one reported as possible may still be refused in some mode or state.
            if (!cop0_write_possible(reg)) {
                EXPECT_EQ(f.write(reg, 0), 0) << "never writable " << reg;
            }
            if (!cop0_read_possible(reg)) {
                EXPECT_FALSE(f.read(reg).has_value()) << "never readable " << reg;
            }
        }
        for (std::uint32_t operation = 0; operation < 32; ++operation) {
            std::uint64_t value = sign_extend_32(0x8001'0000);
            // Here the agreement must be exact in both directions, since the address is valid and
            // only the operation decides.
            EXPECT_EQ(f.op(HardwareOperation::cache, operation, value), cache_operation_performed(operation) ? 1 : 0)
                << "cache operation " << operation;
        }
    }
}

TEST(HardwareHandler, CompareArmsTheDeadline) {
    HandlerFixture f;
    f.session.device_model = true;
    RecordingTrace trace;
    f.session.os_clock_trace = &trace;
    // The clock is above 32 bits, so its low half, 0x100, is the count the guest sees. Compare
    // 1256 lies 1000 ticks ahead of it, and the deadline must keep the upper half.
    f.s.clock = 0x1'0000'0100ull;
    f.s.deadline = ~0ull;
    f.s.budget_armed = 1;
    // Set beforehand so that the test can see the write clear it.
    f.session.cop0.timer_pending = 1;
    ASSERT_EQ(f.write(cop0_reg::compare, 0x100 + 1000), 1);
    EXPECT_EQ(f.session.cop0.compare_deadline, f.s.clock + 1000);
    EXPECT_EQ(f.session.cop0.compare_armed, 1);
    EXPECT_EQ(f.session.cop0.timer_pending, 0);
    EXPECT_EQ(f.s.deadline, 0u) << "the next instruction takes the slow path";
    EXPECT_EQ(f.s.budget_armed, 0);
    // The trace shows the full 64-bit clock, 2^32 + 256, next to the 32-bit Compare value.
    EXPECT_EQ(trace.text, "compare\t4294967552\t1256\n");
    EXPECT_EQ(f.read(cop0_reg::compare), 1256u);
    // A Compare behind the count wraps to the next round of the 32-bit counter.
    ASSERT_EQ(f.write(cop0_reg::compare, 0xFF), 1);
    EXPECT_EQ(f.session.cop0.compare_deadline, f.s.clock + 0xFFFF'FFFFull);
}

TEST(HardwareHandler, CompareAtTheCurrentCountEndsTheRun) {
    HandlerFixture f;
    f.session.device_model = true;
    f.s.clock = 0x1234;
    // The failure report names the last program counter, which is why the expected text ends in
    // this address.
    f.s.last_pc = 0x8000'2468;
    EXPECT_EXIT(f.write(cop0_reg::compare, 0x1234), ::testing::ExitedWithCode(4),
                "trap guest-cpu/unqualified-compare-write 0x80002468");
}

TEST(HardwareHandler, DeviceModelRegisters) {
    HandlerFixture f;
    f.session.device_model = true;
    FakeMiPort port;
    f.session.devices = &port;
    // Count is the low half, 0x8000'0001, whose bit 31 is set and therefore fills the upper half
    // on reading.
    f.s.clock = 0x5'8000'0001ull;
    EXPECT_EQ(f.read(cop0_reg::count), 0xFFFF'FFFF'8000'0001ull);
    f.session.cop0.timer_pending = 1;
    ASSERT_EQ(f.write(cop0_reg::cause, 0xFFFF'FFFF'0000'0100ull), 1);   // only IP0-1 are written
    // The software bit just written, 0x100, joins the pending timer bit, 0x8000.
    EXPECT_EQ(f.read(cop0_reg::cause), 0x8100u);
    // The MI line counts as pending only where an interrupt bit and its mask bit are both set; bit
    // 2 in both adds 0x400 to Cause.
    port.interrupts = 0x4;
    port.mask = 0x4;
    EXPECT_EQ(f.read(cop0_reg::cause), 0x8500u);
    ASSERT_EQ(f.write(cop0_reg::epc, 0xFFFF'FFFF'8000'1000ull), 1);
    EXPECT_EQ(f.read(cop0_reg::epc), 0xFFFF'FFFF'8000'1000ull);
}

TEST(HardwareHandler, MiMaskPairs) {
    struct Case {
        std::uint32_t before;
        std::uint64_t written;
        std::optional<std::uint32_t> after;   // nothing: refused
    };
    // Each row gives the mask before, the word written and the mask after. All pairs 10 (0xAAA)
    // turn 0x15 into 0x3F, and a word of 0 is performed as a write that keeps the mask.
    const Case cases[] = {
        {0x00, 0x800, 0x20},                  // pair 5 = 10 sets DP
        {0x3F, 0x555, 0x00},                  // every pair 01 clears
        {0x15, 0xAAA, 0x3F},
        {0x12, 0x000, 0x12},
        {0x00, 0xC00, std::nullopt},          // 11 refuses the whole write
        {0x00, 0x1000, std::nullopt},         // bits 12-31 must be clear
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        f.session.device_model = true;
        // Direct MI access needs a nonzero budget mode, so without this every case would be
        // refused.
        f.s.budget_mode = 1;
        FakeMiPort port;
        port.mask = c.before;
        f.session.devices = &port;
        std::uint64_t value = c.written;
        EXPECT_EQ(f.op(HardwareOperation::mi_mask_write, mi_mask_register, value), c.after ? 1 : 0) << std::hex << c.written;
        // After a refusal the mask must equal its starting value, which shows that no pair was
        // applied in part.
        EXPECT_EQ(port.mask, c.after.value_or(c.before)) << std::hex << c.written;
        // An accepted write moves the device epoch exactly once, even when the mask ends up
        // unchanged.
        EXPECT_EQ(port.epoch, c.after ? 1u : 0u);
        if (c.after) {
            EXPECT_EQ(port.last_page, mmio_page::mi);
            EXPECT_EQ(port.last_offset, 12u);
            EXPECT_EQ(port.last_value, *c.after);
        }
    }
}

TEST(HardwareHandler, MiMaskNeedsBudgetModeAndAReadyMonitor) {
    HandlerFixture f;
    f.session.device_model = true;
    FakeMiPort port;
    port.mask = 0x2A;
    f.session.devices = &port;
    std::uint64_t value = 0;
    EXPECT_EQ(f.op(HardwareOperation::mi_mask_read, mi_mask_register, value), 0) << "cycle mode";
    f.s.budget_mode = 1;
    EXPECT_EQ(f.op(HardwareOperation::mi_mask_read, 0xA430'0008, value), 0) << "another register";
    ASSERT_EQ(f.op(HardwareOperation::mi_mask_read, mi_mask_register, value), 1);
    EXPECT_EQ(value, 0x2Au);
    // Two refused reads came before this one, so counts of 1 also show that a refusal is neither
    // counted nor logged.
    EXPECT_EQ(port.mi_reads, 1u);
    EXPECT_EQ(port.logged, 1u);
    port.ready = false;
    EXPECT_EQ(f.op(HardwareOperation::mi_mask_read, mi_mask_register, value), 0);
    f.session.device_model = false;
    // The port is made ready again so that the missing device model is the only reason left to
    // refuse.
    port.ready = true;
    EXPECT_EQ(f.op(HardwareOperation::mi_mask_read, mi_mask_register, value), 0) << "only in the device model";
}

TEST(HardwareHandler, EretHandsTheThreadToItsContinuation) {
    HandlerFixture f;
    f.session.device_model = true;
    RecordingEret eret;
    f.session.eret = &eret;
    f.session.work_buckets_enabled = true;
    f.put_word(running_thread_word, 0x8020'0000);
    f.session.cop0.epc = 0x8000'5000;
    // 0x403 has EXL set and ERL clear. The continuation must see 0x401: EXL gone and the other
    // bits untouched.
    f.ctx.status = 0x2 | 0x401;
    // Stale branch flags from before the return must not carry over to the instruction where the
    // thread resumes.
    f.s.last_was_branch = f.s.in_delay_slot = 1;
    f.s.budget_armed = 1;
    std::uint64_t value = 0;
    ASSERT_EQ(f.op(HardwareOperation::eret, 0, value), 1);
    EXPECT_EQ(eret.calls, 1);
    EXPECT_EQ(eret.thread, 0x8020'0000u);
    EXPECT_EQ(eret.resume_pc, 0x8000'5000u);
    EXPECT_EQ(eret.status_seen, 0x401u);
    EXPECT_EQ(f.s.hold, 1);
    EXPECT_EQ(f.s.budget_armed, 0);
    EXPECT_EQ(f.s.last_was_branch + f.s.in_delay_slot, 0);
    // Work is now charged to the bucket of the resumed thread; the switch happens because the
    // fixture's budget mode is 0.
    EXPECT_EQ(f.session.work_buckets.current, 0x8020'0000u);
}

TEST(HardwareHandler, EretRefusals) {
    struct Case {
        const char* name;
        std::uint32_t status, thread;
        bool service;
    };
    // Each row breaks one condition and keeps the others valid. 0x803F'FE54 is one word past the
    // highest accepted thread address, and a null thread word falls below KSEG0.
    const Case cases[] = {
        {"EXL clear", 0x0, 0x8020'0000, true},
        {"ERL set", 0x6, 0x8020'0000, true},
        {"no continuation service", 0x2, 0x8020'0000, false},
        {"thread word not a thread", 0x2, 0x803F'FE54, true},
        {"thread word null", 0x2, 0, true},
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        f.session.device_model = true;
        RecordingEret eret;
        if (c.service) f.session.eret = &eret;
        f.put_word(running_thread_word, c.thread);
        f.ctx.status = c.status;
        std::uint64_t value = 0;
        EXPECT_EQ(f.op(HardwareOperation::eret, 0, value), 0) << c.name;
        EXPECT_EQ(eret.calls, 0) << c.name;
    }
}

// Through the support runtime, a refusal ends the process with the operation's report.
TEST(HardwareHandlerDeathTest, RefusalsFailClosedInTheSupportRuntime) {
    struct Case {
        const char* name;
        void (*run)(zadezo_context*);
        const char* report;
    };
    const Case cases[] = {
        {"TLBWI with a 8 KiB page mask",
         [](zadezo_context* ctx) {
             // Fills Index, EntryLo0, EntryLo1 and EntryHi by their MIPS register numbers, so that
             // after PageMask below no slot is missing and the page size alone causes the refusal.
             for (const std::uint32_t reg : {0u, 2u, 3u, 10u}) cop0_write(ctx, reg, 0);
             cop0_write(ctx, 5, 0x2000);
             cop0_tlb_op(ctx, 2);
         },
         "cop0_tlb_op; failing closed\nZVK-SUPPORT failure=minimal-runtime/cop0-tlb-op"},
        {"TLBP before every entry is written",
         [](zadezo_context* ctx) {
             // EntryHi is valid here, so TLBP gets past that check and stops at the unwritten
             // entries.
             cop0_write(ctx, 10, 0);
             cop0_tlb_op(ctx, 0);
         },
         "cop0_tlb_op; failing closed"},
        {"ERET with EXL clear", [](zadezo_context* ctx) { cop0_eret(nullptr, ctx); }, "cop0_eret; failing closed"},
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        f.session.device_model = true;
        // The statement runs in a child process, so registering the handler there does not affect
        // the tests that follow.
        EXPECT_DEATH(
            {
                register_hardware_handler(hardware_handler, &f.session);
                c.run(&f.ctx);
            },
            c.report)
            << c.name;
    }
}

}  // namespace
}  // namespace zvk::execution
