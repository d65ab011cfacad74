/*
 * Drives the overlay registry and its gates with a fake section table that can be altered or made
 * to throw after installation. Tests install the table, resolve a gate, and invoke it on plain
 * test functions that record what they saw. The fake shares its live address span with the
 * registry, so changing it imitates an image that moves its own sections. Further tests cover
 * release during a running invocation, nested dispatch and the address mapping.
 */
#include "runtime/execution/generated_overlay_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/execution/memory_map.h"

namespace zvk::execution {
namespace {

constexpr std::uint64_t ram_size = execution::rdram_size;

struct FakeSection {
    SectionLayout layout;
    std::uint32_t address;
};

// A section table whose answers a test can change after installation, as a broken image would.
class FakeTable final : public GeneratedOverlayTable {
public:
    // The optional flag outlives the table and tells a test that the registry destroyed it.
    explicit FakeTable(std::vector<FakeSection> table_sections, bool* destroyed = nullptr)
        : sections(std::move(table_sections)), m_destroyed(destroyed) {}
    ~FakeTable() override {
        if (m_destroyed != nullptr) *m_destroyed = true;
    }

    std::uint32_t section_count() override {
        // The hook runs before the counter goes up, so it sees 0 during the first call.
        // second_count replaces only the second answer, which imitates a count that changes
        // between two reads.
        if (before_count) before_count();
        ++count_calls;
        if (second_count && count_calls == 2) return *second_count;
        return count_override ? *count_override : static_cast<std::uint32_t>(sections.size());
    }
    bool install_section_addresses(std::span<std::uint32_t> entries) override {
        if (refuse_addresses) return false;
        for (std::size_t i = 0; i < entries.size() && i < sections.size(); ++i) entries[i] = sections[i].address;
        // Keeps the registry's own storage. Writes through this span later change the live
        // addresses without the registry being told.
        live = entries;
        return true;
    }
    bool section_record(std::uint32_t index, SectionLayout& out) override {
        if (index >= sections.size()) return false;
        out = sections[index].layout;
        return true;
    }
    bool set_section_address(bool unload, std::uint32_t index, std::uint32_t address) override {
        if (index >= live.size()) return false;
        live[index] = unload ? 0 : address;
        return true;
    }
    // The registry asks for no relocations, so this and the other relocation overrides give empty
    // answers.
    std::uint32_t relocation_count(std::uint32_t) override { return 0; }
    bool relocation_offsets(std::uint32_t, std::span<const std::uint32_t>& out) override {
        out = {};
        return true;
    }
    bool relocations(std::uint32_t, std::span<const execution::SectionRelocation>& out) override {
        out = {};
        return true;
    }
    RelocationApplication apply_relocations(std::span<std::uint8_t>, std::uint32_t, std::uint64_t) override {
        return {};
    }
    GuestFunction lookup_function(std::uint32_t guest_address) override {
        // Thrown from inside the registry's lookup, to test how resolution handles exceptions. The
        // out-of-memory switch wins when both are set.
        if (throw_bad_alloc) throw std::bad_alloc();
        if (throw_other) throw std::runtime_error("table broken");
        const auto found = functions.find(guest_address);
        return found != functions.end() ? found->second : nullptr;
    }

    std::vector<FakeSection> sections;
    std::map<std::uint32_t, GuestFunction> functions;
    std::span<std::uint32_t> live;
    std::optional<std::uint32_t> count_override, second_count;
    std::function<void()> before_count;
    int count_calls = 0;
    bool refuse_addresses = false, throw_bad_alloc = false, throw_other = false;

private:
    bool* m_destroyed;
};

// Functions the gates call; they record what they saw.
struct Seen {
    GeneratedOverlayRegistry* lease = nullptr;
    int calls = 0;
    OverlayStatus nested = OverlayStatus::done;
    std::uint32_t nested_address = 0;
    GeneratedOverlayRegistry* registry = nullptr;
};
// One record for each thread. It survives from one test to the next, so tests that read it reset
// it first.
thread_local Seen t_seen;

// Leaves traces of a completed call: the count, the lease seen while running and a value in a
// guest register.
void leaf(std::uint8_t*, zadezo_context* ctx) {
    ++t_seen.calls;
    t_seen.lease = thread_invocation_lease().registry;
    ctx->gpr[2] = 0x55;
}
void other_leaf(std::uint8_t*, zadezo_context*) { ++t_seen.calls; }
// Calls back into a registry from inside an invocation. A test must set t_seen.registry before
// running it, and may choose one other than the registry that started the invocation.
void nesting(std::uint8_t* rdram, zadezo_context* ctx) {
    t_seen.lease = thread_invocation_lease().registry;
    t_seen.nested = t_seen.registry->dispatch_gate(t_seen.nested_address, rdram, ctx);
}
void throwing(std::uint8_t*, zadezo_context*) { throw std::runtime_error("guest fault"); }

// Resident code at 0x80000400 (text 0x100, data 0x40, bss 0x40) and 0x80001000; one overlay.
std::vector<FakeSection> standard_sections() {
    // Section 0 spans 0x100 + 0x40 + 0x40 = 0x180 bytes and so ends at 0x8000'0580, well before
    // section 2. The overlap and adjacency tests move section 2 relative to that end.
    return {{{0x100, 0x40, 0x40, false}, 0x8000'0400},
            {{0x200, 0, 0, true}, 0},
            {{0x80, 0x10, 0, false}, 0x8000'1000}};
}

// The first three functions lie in the 0x100 bytes of text of section 0, the last one at the start
// of section 2.
std::unique_ptr<FakeTable> standard_table() {
    auto table = std::make_unique<FakeTable>(standard_sections());
    table->functions = {{0x8000'0400, &leaf}, {0x8000'0410, &nesting}, {0x8000'0420, &throwing},
                        {0x8000'1000, &other_leaf}};
    return table;
}

// The RAM is declared before the registry that takes its pointer, so it is also destroyed after
// it. The raw table pointer stays valid only until release_all, since the registry owns the table.
struct Installed {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_size);
    GeneratedOverlayRegistry registry{ram.data(), ram_size};
    FakeTable* table = nullptr;
    zadezo_context ctx{};

    Installed() {
        auto owned = standard_table();
        table = owned.get();
        OverlayStatus status;
        EXPECT_EQ(install_overlay_table(registry, status, std::move(owned)), OverlayStatus::done);
    }
};

TEST(GeneratedOverlayRegistry, RegistriesTakeDistinctNonZeroIdentities) {
    // No RAM is needed, because nothing is installed or invoked. Created back to back, the two
    // take consecutive numbers.
    GeneratedOverlayRegistry a(nullptr, 0), b(nullptr, 0);
    EXPECT_NE(a.id(), 0u);
    EXPECT_EQ(b.id(), a.id() + 1);
}

TEST(GeneratedOverlayRegistry, InstallRefusesBrokenTablesWithTheirStatus) {
    struct Case {
        const char* name;
        std::function<void(FakeTable&)> breakage;
        OverlayStatus expected;
    };
    // Each breakage changes one thing in a valid table. 65,501 is one above the maximum. The
    // resident section at offset 0 spans 0x3F'FF00 + 0x80 + 0x84 = 0x40'0004 bytes, which must
    // exceed the RAM. The relocatable one adds up to 0x1'0000'0004, just over 32 bits. The moved
    // section 2 starts at 0x8000'057C, the last word of section 0.
    const std::vector<Case> cases = {
        {"65,501 sections", [](FakeTable& t) { t.count_override = 65'501; }, OverlayStatus::section_count},
        {"no sections", [](FakeTable& t) { t.count_override = 0; }, OverlayStatus::section_count},
        {"count changes between reads", [](FakeTable& t) { t.second_count = 2; }, OverlayStatus::section_count},
        {"addresses refused", [](FakeTable& t) { t.refuse_addresses = true; }, OverlayStatus::section_addresses},
        {"resident past the end of RAM",
         [](FakeTable& t) { t.sections[0] = {{0x3F'FF00, 0x80, 0x84, false}, 0x8000'0000}; },
         OverlayStatus::section_addresses},
        {"resident without address", [](FakeTable& t) { t.sections[2].address = 0; }, OverlayStatus::section_addresses},
        {"resident outside KSEG0", [](FakeTable& t) { t.sections[2].address = 0x0010'0000; },
         OverlayStatus::section_addresses},
        {"text size 0", [](FakeTable& t) { t.sections[1].layout.text_size = 0; }, OverlayStatus::section_layout},
        {"bss not a multiple of 4", [](FakeTable& t) { t.sections[0].layout.bss_size = 2; },
         OverlayStatus::section_layout},
        {"span above 4 GiB", [](FakeTable& t) { t.sections[1].layout = {0xFFFF'FFFC, 0x4, 0x4, true}; },
         OverlayStatus::section_layout},
        {"residents share one byte", [](FakeTable& t) { t.sections[2].address = 0x8000'0400 + 0x17C; },
         OverlayStatus::section_layout},
        {"relocatable with an address", [](FakeTable& t) { t.sections[1].address = 0x0010'0000; },
         OverlayStatus::relocatable_address},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> ram(ram_size);
        GeneratedOverlayRegistry registry(ram.data(), ram_size);
        bool destroyed = false;
        auto table = std::make_unique<FakeTable>(standard_sections(), &destroyed);
        c.breakage(*table);
        // Starts as done, so the check below proves that the failure was stored as well as
        // returned.
        OverlayStatus status = OverlayStatus::done;
        EXPECT_EQ(install_overlay_table(registry, status, std::move(table)), c.expected) << c.name;
        EXPECT_EQ(status, c.expected) << c.name;
        EXPECT_TRUE(destroyed) << c.name;
        // The registry stays installable: nothing of the refused table was kept.
        EXPECT_EQ(install_overlay_table(registry, status, standard_table()), OverlayStatus::done) << c.name;
    }
}

TEST(GeneratedOverlayRegistry, AdjacentResidentSectionsInstall) {
    std::vector<std::uint8_t> ram(ram_size);
    GeneratedOverlayRegistry registry(ram.data(), ram_size);
    auto table = standard_table();
    // 0x8000'0400 + 0x180 is the first address after section 0. Ends are exclusive, so touching
    // sections do not overlap.
    table->sections[2].address = 0x8000'0400 + 0x180;
    OverlayStatus status;
    EXPECT_EQ(install_overlay_table(registry, status, std::move(table)), OverlayStatus::done);
    EXPECT_EQ(registry.live_addresses(), (std::vector<std::uint32_t>{0x8000'0400, 0, 0x8000'0580}));
}

TEST(GeneratedOverlayRegistry, NoTableAndSecondTableAreRefused) {
    Installed s;
    OverlayStatus status;
    // The installed table is noticed before the null argument, hence this status and not
    // no_table_given.
    EXPECT_EQ(install_overlay_table(s.registry, status, nullptr), OverlayStatus::table_installed);
    bool destroyed = false;
    EXPECT_EQ(install_overlay_table(s.registry, status, std::make_unique<FakeTable>(standard_sections(), &destroyed)),
              OverlayStatus::table_installed);
    EXPECT_TRUE(destroyed);

    // Without a table in place the null argument itself is reported.
    GeneratedOverlayRegistry empty(s.ram.data(), ram_size);
    EXPECT_EQ(install_overlay_table(empty, status, nullptr), OverlayStatus::no_table_given);
    EXPECT_EQ(resolve_overlay_gate(empty, 0x8000'0400).status, OverlayStatus::no_table);
}

TEST(GeneratedOverlayRegistry, ResolutionAnswersOnlyTextOfResidentSections) {
    Installed s;
    struct Case {
        std::uint32_t address;
        OverlayStatus expected;
    };
    // Text of section 0 ends before 0x8000'0500, so that address already misses. 0x8000'0404 lies
    // in the text but no function starts there, so it fails at the table's lookup and not at the
    // range check.
    for (const Case c : {Case{0x8000'0400, OverlayStatus::done}, Case{0x8000'1000, OverlayStatus::done},
                         Case{0x8000'0402, OverlayStatus::not_resident_code},    // not a multiple of 4
                         Case{0x8000'0500, OverlayStatus::not_resident_code},    // data part
                         Case{0x8000'0540, OverlayStatus::not_resident_code},    // bss part
                         Case{0x8000'0404, OverlayStatus::not_resident_code},    // no function there
                         Case{0x0010'0000, OverlayStatus::not_resident_code}}) { // relocatable section
        const OverlayGateResolution r = resolve_overlay_gate(s.registry, c.address);
        EXPECT_EQ(r.status, c.expected) << std::hex << c.address;
        EXPECT_EQ(r.gate != nullptr, c.expected == OverlayStatus::done) << std::hex << c.address;
    }
    // Comparing the shared pointers shows that the second request returned the stored gate and did
    // not build a new one.
    const auto first = resolve_overlay_gate(s.registry, 0x8000'0400).gate;
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'0400).gate, first) << "one gate per address";
    EXPECT_TRUE(overlay_gate_is_armed(*first));
    EXPECT_FALSE(s.registry.poisoned());
}

TEST(GeneratedOverlayRegistry, ChangedLayoutGivesSevenChangedLiveAddressPoisons) {
    Installed s;
    // The hit section's record is read again on each resolution. A mismatch fails the request
    // without poisoning, so undoing the change makes resolution work again.
    s.table->sections[0].layout.bss_size = 0x80;
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'0400).status, OverlayStatus::section_layout);
    EXPECT_FALSE(s.registry.poisoned());
    s.table->sections[0].layout.bss_size = 0x40;
    // Four sections against the three stored at installation.
    s.table->count_override = 4;
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'0400).status, OverlayStatus::section_layout);
    s.table->count_override.reset();
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'1000).gate;
    ASSERT_TRUE(gate);

    // This writes into the registry's live storage, while its expected copy still says
    // 0x8000'0400. The request is for section 2, yet it fails because section 0 is compared on the
    // way there.
    s.table->set_section_address(false, 0, 0x8000'0800);   // a resident section moved
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'1000).status, OverlayStatus::poisoned);
    EXPECT_TRUE(s.registry.poisoned());
    s.table->set_section_address(false, 0, 0x8000'0400);   // poisoned is final
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'1000).status, OverlayStatus::poisoned);
    OverlayStatus status;
    // The poison check comes before the one for an installed table, so the answer is poisoned and
    // not table_installed.
    EXPECT_EQ(install_overlay_table(s.registry, status, standard_table()), OverlayStatus::poisoned);
    // Gates handed out before stay armed until the registry is released.
    EXPECT_TRUE(overlay_gate_is_armed(*gate));
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &s.ctx), OverlayStatus::done);
}

TEST(GeneratedOverlayRegistry, AGateWhoseFunctionChangedIsRetiredAndPoisons) {
    Installed s;
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'0400).gate;
    // The stored gate still leads to leaf. The next resolution sees the difference, retires that
    // gate and poisons the registry, unlike a moved section, which leaves existing gates armed.
    s.table->functions[0x8000'0400] = &other_leaf;
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'0400).status, OverlayStatus::poisoned);
    EXPECT_FALSE(overlay_gate_is_armed(*gate));
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &s.ctx), OverlayStatus::no_gate);
}

TEST(GeneratedOverlayRegistry, ResolutionExceptionsBecomeStatuses) {
    Installed s;
    s.table->throw_bad_alloc = true;
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'0400).status, OverlayStatus::out_of_memory);
    // Must be switched off, because the fake tests it before the other exception.
    s.table->throw_bad_alloc = false;
    s.table->throw_other = true;
    // Getting this status and not busy also shows that the first exception cleared the busy flag
    // on its way out.
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'0400).status, OverlayStatus::exception);
}

// The hook calls back on the installing thread, which already owns the recursive mutex. The nested
// call therefore gets past the lock and has to be stopped by the busy flag.
TEST(GeneratedOverlayRegistry, ResolvingDuringInstallationIsBusy) {
    std::vector<std::uint8_t> ram(ram_size);
    GeneratedOverlayRegistry registry(ram.data(), ram_size);
    auto table = standard_table();
    OverlayStatus during = OverlayStatus::done;
    FakeTable* raw = table.get();
    table->before_count = [&] {
        if (raw->count_calls == 0) during = resolve_overlay_gate(registry, 0x8000'0400).status;
    };
    OverlayStatus status;
    EXPECT_EQ(install_overlay_table(registry, status, std::move(table)), OverlayStatus::done);
    // The table lives on in the registry, and the hook refers to locals of this test, so it is
    // removed once it has served.
    raw->before_count = nullptr;
    EXPECT_EQ(during, OverlayStatus::busy);
}

TEST(GeneratedOverlayInvocation, RunsWithTheLeaseAndRestoresIt) {
    Installed s;
    // Clears what earlier tests left on this thread, so that the call count starts at 0.
    t_seen = {};
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'0400).gate;
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &s.ctx), OverlayStatus::done);
    EXPECT_EQ(t_seen.calls, 1);
    EXPECT_EQ(t_seen.lease, &s.registry);
    EXPECT_EQ(s.ctx.gpr[2], 0x55u);
    // The lease is back to what it was before the call, and both counters have returned to 0.
    EXPECT_EQ(thread_invocation_lease().registry, nullptr);
    EXPECT_EQ(gate->invocations(), 0u);
    EXPECT_EQ(s.registry.admission()->active(), 0u);
}

TEST(GeneratedOverlayInvocation, RefusesBadArguments) {
    Installed s;
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'0400).gate;
    // Sixteen bytes are enough, since only the pointer is compared and the memory is never used as
    // RAM.
    std::vector<std::uint8_t> other(16);
    EXPECT_EQ(invoke_overlay_gate(nullptr, s.ram.data(), &s.ctx), OverlayStatus::no_gate);
    EXPECT_EQ(invoke_overlay_gate(gate, nullptr, &s.ctx), OverlayStatus::bad_arguments);
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), nullptr), OverlayStatus::bad_arguments);
    // A foreign RAM pointer gives no_gate here, whereas dispatch_gate answers bad_arguments for
    // it.
    EXPECT_EQ(invoke_overlay_gate(gate, other.data(), &s.ctx), OverlayStatus::no_gate);
    EXPECT_EQ(s.registry.admission()->active(), 0u) << "a refused invocation is not counted";
}

TEST(GeneratedOverlayInvocation, AThrowingFunctionGivesFortyAndLeavesNothingCounted) {
    Installed s;
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'0420).gate;
    // The exception is turned into a status and does not reach the caller. The checks below show
    // that the counters and the lease are restored on this path too.
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &s.ctx), OverlayStatus::exception);
    EXPECT_EQ(s.registry.admission()->active(), 0u);
    EXPECT_EQ(gate->invocations(), 0u);
    EXPECT_EQ(thread_invocation_lease().registry, nullptr);
}

TEST(GeneratedOverlayInvocation, ReleaseClosesAdmissionAndRetiresGates) {
    Installed s;
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'0400).gate;
    s.registry.release_all();
    // The gate is retired as well, which alone would give no_gate; busy shows that the closed
    // admission is reported first.
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &s.ctx), OverlayStatus::busy);
    EXPECT_FALSE(overlay_gate_is_armed(*gate));
    // release_all leaves the busy flag raised, and this thread is not inside an invocation, so
    // resolving and installing both stop there.
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'0400).status, OverlayStatus::busy);
    OverlayStatus status;
    EXPECT_EQ(install_overlay_table(s.registry, status, standard_table()), OverlayStatus::busy);
}

TEST(GeneratedOverlayInvocation, RunningInvocationFinishesAcrossRelease) {
    Installed s;
    std::promise<void> entered, released;
    auto released_future = released.get_future().share();
    // A gate takes a plain function pointer, so the lambda below cannot capture anything. It
    // reaches the test's locals through these static pointers.
    static std::promise<void>* s_entered;
    static std::shared_future<void>* s_released;
    s_entered = &entered;
    s_released = &released_future;
    // Replaced before the first resolution, so the gate is built with this function and no
    // mismatch arises.
    s.table->functions[0x8000'1000] = [](std::uint8_t*, zadezo_context* ctx) {
        s_entered->set_value();
        s_released->wait();
        ctx->gpr[2] = 0x77;
    };
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'1000).gate;
    // Taken now because the registry drops its own pointer in release_all, and the wait below
    // still needs the object.
    const auto admission = s.registry.admission();
    OverlayStatus result = OverlayStatus::no_gate;
    std::thread guest([&] { result = invoke_overlay_gate(gate, s.ram.data(), &s.ctx); });
    // Without this wait the count could be read before the guest thread has entered.
    entered.get_future().wait();
    EXPECT_EQ(admission->active(), 1u);
    // Returns while the guest function is still blocked. If it waited for running invocations, the
    // test would hang, since the guest is let go only further down.
    s.registry.release_all();
    // A separate context, because the guest thread is still using the other one.
    zadezo_context late{};
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &late), OverlayStatus::busy);
    released.set_value();
    admission->wait_idle();
    // The result is written by the guest thread after the invocation returns, so it may be read
    // only after the join; an idle admission is not enough.
    guest.join();
    EXPECT_EQ(result, OverlayStatus::done);
    EXPECT_EQ(s.ctx.gpr[2], 0x77u);
}

TEST(GeneratedOverlayDispatch, NestedCallsRunOnlyInsideAnInvocationOfTheRegistry) {
    Installed s;
    // No lease is set on this thread, so the registry refuses before it looks at the address.
    EXPECT_EQ(s.registry.dispatch_gate(0x8000'0400, s.ram.data(), &s.ctx), OverlayStatus::no_gate);

    t_seen = {};
    t_seen.registry = &s.registry;
    t_seen.nested_address = 0x8000'1000;
    const auto gate = resolve_overlay_gate(s.registry, 0x8000'0410).gate;
    EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &s.ctx), OverlayStatus::done);
    EXPECT_EQ(t_seen.nested, OverlayStatus::done);
    // Only the nested function counts itself; the outer one records the lease and the nested
    // status.
    EXPECT_EQ(t_seen.calls, 1);

    struct Case {
        std::uint32_t address;
        OverlayStatus expected;
    };
    // A refused nested call is just a status for the calling function, so the outer invocation
    // still ends as done.
    for (const Case c : {Case{0x8000'0404, OverlayStatus::not_resident_code},
                         Case{0x8000'0401, OverlayStatus::not_resident_code}}) {
        t_seen.nested_address = c.address;
        EXPECT_EQ(invoke_overlay_gate(gate, s.ram.data(), &s.ctx), OverlayStatus::done);
        EXPECT_EQ(t_seen.nested, c.expected) << std::hex << c.address;
    }
    // A second registry's invocation does not open this one.
    GeneratedOverlayRegistry other(s.ram.data(), ram_size);
    OverlayStatus status;
    ASSERT_EQ(install_overlay_table(other, status, standard_table()), OverlayStatus::done);
    t_seen.nested_address = 0x8000'1000;
    // The outer gate belongs to the second registry, so the lease names that one. t_seen.registry
    // still names the first, which finds a foreign lease and refuses, although both share the same
    // RAM.
    EXPECT_EQ(invoke_overlay_gate(resolve_overlay_gate(other, 0x8000'0410).gate, s.ram.data(), &s.ctx),
              OverlayStatus::done);
    EXPECT_EQ(t_seen.nested, OverlayStatus::no_gate);
}

TEST(GeneratedOverlayDispatch, NestedCallChecksArgumentsAndPoison) {
    Installed s;
    InvocationLeaseContext& lease = thread_invocation_lease();
    // Set by hand so that dispatch_gate can be called directly, without a function running around
    // it.
    lease.registry = &s.registry;   // as inside an invocation
    std::vector<std::uint8_t> other(16);
    EXPECT_EQ(s.registry.dispatch_gate(0x8000'1000, other.data(), &s.ctx), OverlayStatus::bad_arguments);
    EXPECT_EQ(s.registry.dispatch_gate(0x8000'1000, s.ram.data(), nullptr), OverlayStatus::bad_arguments);
    EXPECT_EQ(resolve_overlay_gate(s.registry, 0x8000'1000).status, OverlayStatus::done);
    // Section 2 now has a live address that differs from the expected copy, so the nested path
    // poisons the registry just as resolution does.
    s.table->set_section_address(false, 2, 0x8000'2000);
    EXPECT_EQ(s.registry.dispatch_gate(0x8000'1000, s.ram.data(), &s.ctx), OverlayStatus::poisoned);
    s.registry.release_all();
    // The lease belongs to the thread and outlives this test; left set, it would point at a
    // destroyed registry and upset later tests.
    lease.registry = nullptr;
}

TEST(MapGuestAddress, DirectAddressesBelowTheLimitStayAndOthersMapThroughTheWindow) {
    // Base, length and target: 0x1000 bytes from 0x0400'0000 map to 0x8030'0000.
    const GuestAddressMapping mapping{0x0400'0000, 0x1000, 0x8030'0000};
    struct Case {
        std::uint32_t address, limit;
        GuestAddressMapping mapping;
        std::uint32_t expected;
    };
    // The second case is above the limit but has a window of length 0, so it stays. 0xC400'0020
    // has a physical part inside the window, yet the alias rule applies only to direct addresses.
    // In the last case 0x10 equals the limit and so is not below it; the window base reduces to
    // physical 0, and 0x10 - 0 + 0x500 gives 0x510.
    for (const Case c : {
             Case{0x8010'0000, 0x40'0000, mapping, 0x8010'0000},   // direct, below the limit
             Case{0x0040'0010, 0x40'0000, {}, 0x0040'0010},        // no mapping
             Case{0x0400'0010, 0x40'0000, mapping, 0x8030'0010},   // inside the window
             Case{0x0400'1000, 0x40'0000, mapping, 0x0400'1000},   // one past it
             Case{0x8400'0020, 0x40'0000, mapping, 0x8030'0020},   // KSEG0 alias of the window
             Case{0xC400'0020, 0x40'0000, mapping, 0xC400'0020},   // KSEG2 is not direct
             Case{0x0000'0010, 0x10, {0x8000'0000, 0x100, 0x500}, 0x510},
         }) {
        EXPECT_EQ(map_guest_address(c.address, c.limit, c.mapping), c.expected) << std::hex << c.address;
    }
}

}  // namespace
}  // namespace zvk::execution
