/*
 * Runs guest calls through dispatch and checks who performed them, in which order, and what was
 * counted. Most tests build a DispatchFixture, set modes, hooks, services or a host on its
 * session, and then call by guest address; the answer of f.call is the guest's gpr[2]. Calls that
 * end the run are wrapped in expect_trap, whose body builds its own fixture and whose category,
 * operation and target must match. RecordingProfiler and RecordingHost write callbacks into one
 * list of strings, so a single comparison covers order, repeats and absent events.
 */
#include "runtime/guest_os/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "runtime/guest_os/internal/dispatch_test_fixture.h"

namespace zvk::guest_os::testing {
namespace {

// Lowercase digits without prefix or padding, the form the clock trace uses for addresses. A
// 32-bit value needs at most eight digits and the terminator, so the buffer has room to spare.
std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// The nested call goes through dispatch as well, so the counters reach 2 for one call from the
// test. The value shows both bodies ran: leaf_add turns 41 into 42 and call_leaf_add adds 100,
// giving 142.
TEST(Dispatch, RunsTheRegisteredTranslatedFunctionAndItsNestedCalls) {
    DispatchFixture f;
    EXPECT_EQ(f.call(sym::call_leaf_add, 41), 142u);
    EXPECT_EQ(f.session.generated_calls, 2u);
    EXPECT_EQ(f.session.dispatches, 2u);
    EXPECT_EQ(f.session.mapped_calls, 0u);
    // An address is recorded before its function runs, so the outer call is older than the one it
    // makes.
    ASSERT_EQ(f.session.recent_dispatch.total(), 2u);
    EXPECT_EQ(f.session.recent_dispatch.oldest(0), sym::call_leaf_add);
    EXPECT_EQ(f.session.recent_dispatch.oldest(1), sym::leaf_add);

    // The same through the support runtime, as translated code calls.
    f.ctx.gpr[4] = 9;
    // Here the argument goes into gpr[4] and the result is read from gpr[2] by hand. The counter
    // rising to 3 shows that the function obtained from the runtime still leads into dispatch.
    get_function(static_cast<std::int32_t>(sym::leaf_add))(f.rdram(), &f.ctx);
    EXPECT_EQ(f.ctx.gpr[2], 10u);
    EXPECT_EQ(f.session.generated_calls, 3u);
}

TEST(Dispatch, ClearsTheZeroRegisterBeforeTheTranslatedFunction) {
    DispatchFixture f;
    // A plain field of the context, so the value would still be there after the call if dispatch
    // left it alone.
    f.ctx.gpr[0] = 0x1234;
    f.call(sym::leaf_add, 1);
    EXPECT_EQ(f.ctx.gpr[0], 0u);
}

TEST(Dispatch, AnAddressWithoutTranslatedFunctionEndsTheRun) {
    expect_trap([] {
        DispatchFixture f;
        f.call(0x8000'0004u);
    }, "generated", "unresolved", 0x8000'0004u);
    // Also when the call comes from translated code.
    expect_trap([] {
        DispatchFixture f;
        // call_a0 calls the address in its first argument, so the outer lookup succeeds and the
        // nested one fails. The trap names the nested target and not call_a0.
        f.call(sym::call_a0, 0x8012'3450u);
    }, "generated", "unresolved", 0x8012'3450u);
}

// The first call fills the cache slot and the second finds it filled. Counting comes after the
// lookup in dispatch, so both paths must raise the same counters.
TEST(Dispatch, CountsEachCallOfABindingAlsoOnACacheHit) {
    DispatchFixture f;
    constexpr std::uint32_t queue = 0x8010'0000;
    f.call(sym::osSendMesg, queue, 5);
    f.call(sym::osSendMesg, queue, 6);
    EXPECT_EQ(f.word(queue), 6u) << "the translated routine ran both times";
    EXPECT_EQ(f.session.mapped_calls, 2u);
    EXPECT_EQ(f.session.hle_counts[f.row_of(SdkRoutine::send_mesg)], 2u);
    EXPECT_EQ(f.session.queue_send_calls, 2u);
    EXPECT_EQ(format_hle_counts(f.session), "osSendMesg=2");
    // The text follows the table rows and skips zero counters, so the expected string below
    // depends on which of the two routines has the lower address.
    ASSERT_LT(sym::osSendMesg, sym::osCreateMesgQueue) << "rows are in address order";
    f.call(sym::osCreateMesgQueue, queue, 0x8010'0100, 4);
    EXPECT_EQ(format_hle_counts(f.session), "osSendMesg=2,osCreateMesgQueue=1");
}

TEST(Dispatch, AnUnboundAddressCachesNoBindingAndRunsItsTranslatedFunction) {
    DispatchFixture f;
    EXPECT_EQ(f.call(sym::leaf_add, 4), 5u);
    const SdkBindingCacheEntry& entry = f.session.binding_cache[binding_cache_slot(sym::leaf_add)];
    EXPECT_TRUE(entry.valid);
    EXPECT_EQ(entry.key, sym::leaf_add);
    // The value of no_sdk_binding. Caching it marks the address as known to have no binding, which
    // differs from an empty slot, where valid is false.
    EXPECT_EQ(entry.binding_index, 59u);
    EXPECT_EQ(f.session.mapped_calls, 0u);
    EXPECT_EQ(format_hle_counts(f.session), "");
    f.call(sym::osSendMesg, 0x8010'0000u, 1);
    EXPECT_EQ(f.session.binding_cache[binding_cache_slot(sym::osSendMesg)].binding_index,
              f.row_of(SdkRoutine::send_mesg));
}

// Keeps enter and leave in one list, so nesting can be read from the order: a nested call's pair
// must lie between the outer call's two events.
class RecordingProfiler final : public FunctionProfiler {
public:
    std::vector<std::string> events;
    void enter(std::uint32_t address, const zadezo_context&) noexcept override { events.push_back("enter " + hex(address)); }
    void leave(std::uint32_t address, const zadezo_context&) noexcept override { events.push_back("leave " + hex(address)); }
};

// Each case leaves dispatch at a different point: a normal end, a return after a hook, a return
// after a step, or unwinding from an exception. The scope's destructor has to report leave in all
// of them, exactly once.
TEST(FunctionProfileScope, EndsOnEveryExitOfDispatch) {
    DispatchFixture f;
    RecordingProfiler profiler;
    f.session.function_profiler = &profiler;
    constexpr std::uint32_t hooked = 0x8000'0800, stepped = 0x8000'0900, thrown = 0x8000'0A00;
    const auto performed = [](void*, DispatchCall&) { return HookOutcome::call_performed; };
    ASSERT_TRUE(f.session.hooks.add(1, {hooked, false, HookShape::replace, performed, nullptr}));
    f.session.steps.before_binding_lookup.add({stepped, false, HookShape::replace, performed, nullptr});
    // This step throws before bookkeeping and the binding lookup, so the leave event can only come
    // from stack unwinding.
    f.session.steps.before_bookkeeping.add({thrown, false, HookShape::replace,
                                            [](void*, DispatchCall&) -> HookOutcome { throw std::runtime_error("native"); },
                                            nullptr});
    struct Case {
        const char* path;
        std::uint32_t address;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"translated, with a nested call", sym::call_leaf_add,
         {"enter " + hex(sym::call_leaf_add), "enter " + hex(sym::leaf_add), "leave " + hex(sym::leaf_add),
          "leave " + hex(sym::call_leaf_add)}},
        {"translated OS routine", sym::osSendMesg, {"enter " + hex(sym::osSendMesg), "leave " + hex(sym::osSendMesg)}},
        {"replacing hook of the chain", hooked, {"enter " + hex(hooked), "leave " + hex(hooked)}},
        {"per-call step that takes the call", stepped, {"enter " + hex(stepped), "leave " + hex(stepped)}},
        {"exception of a native routine", thrown, {"enter " + hex(thrown), "leave " + hex(thrown)}},
    };
    for (const Case& c : cases) {
        profiler.events.clear();
        if (c.address == thrown) {
            EXPECT_THROW(f.call(c.address), std::runtime_error);
        } else {
            // The argument is a RAM address because osSendMesg stores a message through it.
            f.call(c.address, 0x8010'0000u);
        }
        EXPECT_EQ(profiler.events, c.events) << c.path;
    }
    // The session's pointer is read at the entry of each call, so clearing it between calls is
    // enough to turn profiling off.
    f.session.function_profiler = nullptr;
    profiler.events.clear();
    f.call(sym::leaf_add, 1);
    EXPECT_TRUE(profiler.events.empty()) << "profiling off";
}

TEST(BindingCache, SlotSharersEvictEachOtherAndDropTheSectionMetadata) {
    // No fixture is needed: lookup_sdk_binding touches only the binding table and the cache, and
    // no guest code runs.
    DispatchSession s;
    const std::vector<SdkBinding> rows = test_binding_rows();
    ASSERT_TRUE(s.bindings.assign(rows));
    const std::uint32_t bound = sym::osRecvMesg;
    const std::uint32_t other = bound ^ 0x1004u;   // same slot: both shifted terms flip one bit
    ASSERT_EQ(binding_cache_slot(bound), binding_cache_slot(other));
    // Any non-null pointer will do, since it is compared and not dereferenced.
    const auto* metadata = reinterpret_cast<const SectionMetadata*>(&s);

    SdkBindingCacheEntry& entry = lookup_sdk_binding(s, bound);
    EXPECT_EQ(entry.binding_index, s.bindings.row_of(SdkRoutine::recv_mesg));
    EXPECT_TRUE(entry.valid);
    entry.section_metadata = metadata;
    // Both lookups must yield the same slot. The test relies on that below, where it watches
    // refills through this one reference.
    EXPECT_EQ(&lookup_sdk_binding(s, bound), &entry);
    EXPECT_EQ(entry.section_metadata, metadata) << "a hit keeps the entry";

    // A miss for an address without a binding still takes the slot. Metadata of the evicted
    // address must not survive, or it would be read as belonging to the new one.
    lookup_sdk_binding(s, other);
    EXPECT_EQ(entry.key, other);
    EXPECT_EQ(entry.binding_index, no_sdk_binding);
    EXPECT_EQ(entry.section_metadata, nullptr);
    entry.section_metadata = metadata;
    // Going back to the first address is a miss again: its index has to come from the table once
    // more, and the metadata set for the other address must be gone.
    lookup_sdk_binding(s, bound);
    EXPECT_EQ(entry.key, bound);
    EXPECT_EQ(entry.binding_index, s.bindings.row_of(SdkRoutine::recv_mesg));
    EXPECT_EQ(entry.section_metadata, nullptr);
}

TEST(BindingCache, SlotFormula) {
    // Worked through, the shifts leave 0x044 and 0x096 in the low nine bits, and their exclusive
    // or is slot 0x0D2.
    EXPECT_EQ(binding_cache_slot(0x8009'6910u), ((0x8009'6910u >> 2) ^ (0x8009'6910u >> 12)) & 0x1FFu);
    EXPECT_EQ(binding_cache_slot(0x0000'0000u), 0u);
    EXPECT_EQ(binding_cache_slot(0x0000'0004u), 1u);
    EXPECT_EQ(binding_cache_slot(0x0000'1000u), 1u);
    // Bit 11 falls outside both terms: shifted by 2 it lands on bit 9, just above the mask, and
    // shifted by 12 it is lost. Addresses that differ only there share a slot.
    EXPECT_EQ(binding_cache_slot(0x0000'0800u), 0u);
}

// Two addresses in one slot evict each other on each call. If the key were not compared, leaf_add
// would be served by the other address's binding and answer 77.
TEST(Dispatch, AlternatingSlotSharersStayCorrect) {
    DispatchFixture f;
    // leaf_add and a bound routine placed in its slot.
    std::vector<SdkBinding> rows = f.rows;
    const std::uint32_t sharer = sym::leaf_add ^ 0x1004u;
    for (SdkBinding& row : rows) {
        // Moves osGetCount to the sharing address and keeps its name and revision. The last field
        // is an offset from resident_code_base, so it has to move with the address.
        if (row.name == std::string_view("osGetCount")) row = {sharer, row.name, row.revision, 0, sharer - resident_code_base};
    }
    // The moved row may now be out of place, and table rows are kept in address order.
    std::sort(rows.begin(), rows.end(), [](const SdkBinding& a, const SdkBinding& b) { return a.guest_address < b.guest_address; });
    ASSERT_TRUE(f.session.bindings.assign(rows));
    // In native mode the bound address is answered by the service below, so no translated function
    // has to exist there.
    f.session.translated_os = false;
    std::uint64_t served = 0;
    ASSERT_TRUE(f.session.native_services.register_service(
        "osGetCount", {[](void* data, DispatchCall& call) {
                           ++*static_cast<std::uint64_t*>(data);
                           call.ctx->gpr[2] = 77;
                       },
                       &served}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.call(sym::leaf_add, 1), 2u);
        EXPECT_EQ(f.call(sharer), 77u);
    }
    EXPECT_EQ(served, 3u);
    EXPECT_EQ(f.session.generated_calls, 3u);
    EXPECT_EQ(f.session.hle_counts[f.session.bindings.row_of(SdkRoutine::get_count)], 3u);
}

// ---- Native OS mode -----------------------------------------------------------------------

TEST(NativeOs, ChargesSixtyFourTicksBeforeTheService) {
    DispatchFixture f;
    f.session.translated_os = false;
    // The service notes the clock while it runs. That tells a charge made before the service from
    // one made after it, which the final clock alone could not.
    struct Seen {
        DispatchFixture* f;
        std::uint64_t clock = 0;
        std::uint32_t a0 = 0;
    } seen{&f, 0, 0};
    ASSERT_TRUE(f.session.native_services.register_service(
        "osGetCount", {[](void* data, DispatchCall& call) {
                           auto& s = *static_cast<Seen*>(data);
                           s.clock = s.f->timing.clock;
                           s.a0 = call.args[0];
                       },
                       &seen}));
    f.timing.clock = 1000;
    f.call(routine_address(SdkRoutine::get_count), 0x8012'0000u);
    EXPECT_EQ(seen.clock, 1064u);
    EXPECT_EQ(seen.a0, 0x8012'0000u);
    // Equal to what the service saw, so nothing more is charged once it has returned: 1000 + 64
    // and no further.
    EXPECT_EQ(f.timing.clock, 1064u);
}

TEST(NativeOs, RoutinesWithoutServiceEndTheRunUnderTheirName) {
    // None of these has a service registered. internal_set_sr is a permitted leaf only while
    // initialize_closure is set; here it is not, so it needs a service like the others.
    for (const SdkRoutine routine : {SdkRoutine::stop_thread, SdkRoutine::create_thread, SdkRoutine::internal_set_sr}) {
        const std::string name(sdk_routine_name(routine));
        expect_trap([routine] {
            DispatchFixture f;
            f.session.translated_os = false;
            f.call(routine_address(routine));
        }, "hle", name, routine_address(routine));
    }
}

TEST(NativeOs, TaskYieldIsRefusedWhileTheLeafChecksRun) {
    // Works on the table alone. The service body is empty because only registration and selection
    // are tested.
    NativeServiceTable table;
    const NativeService service{[](void*, DispatchCall&) {}, nullptr};
    ASSERT_TRUE(table.register_service("osSpTaskYield", service));
    // The same registered service is hidden or offered depending on the flag alone. A null answer
    // is what serve_native_call turns into the "hle" trap.
    EXPECT_EQ(table.select(SdkRoutine::sp_task_yield, true), nullptr);
    EXPECT_NE(table.select(SdkRoutine::sp_task_yield, false), nullptr);
    EXPECT_FALSE(table.register_service("osSpTaskYield", service)) << "taken";
    EXPECT_FALSE(table.register_service("osStopThread", service)) << "never served natively";
    EXPECT_FALSE(table.register_service("osNoSuchRoutine", service));
    // A known routine with nothing registered also selects null, with the leaf checks off.
    EXPECT_EQ(table.select(SdkRoutine::send_mesg, false), nullptr);
}

TEST(NativeOs, InitializeClosureRunsOnlyTheFourLeaves) {
    DispatchFixture f;
    f.session.translated_os = false;
    f.session.initialize_closure = true;
    // No service is registered, so the 7 can only come from the translated routine, although the
    // session is in native mode.
    EXPECT_EQ(f.call(sym::osWritebackDCache), 7u);
    expect_trap([] {
        DispatchFixture g;
        g.session.translated_os = false;
        g.session.initialize_closure = true;
        // osSendMesg does have a translated routine, as other tests show. It is refused here
        // because it is not one of the permitted leaves.
        g.call(sym::osSendMesg, 0x8010'0000u);
    }, "guest-leaf", "initialize-closure", sym::osSendMesg);
    // A permitted leaf without a translated routine.
    expect_trap([] {
        DispatchFixture g;
        g.session.translated_os = false;
        g.session.initialize_closure = true;
        g.call(routine_address(SdkRoutine::inval_icache));
    }, "guest-leaf", "initialize-closure", routine_address(SdkRoutine::inval_icache));
}

TEST(DispatchModes, FromTheEnvironment) {
    struct Case {
        const char* original;
        const char* os_probe;
        const char* leaf_probe;
        // When this is false the choice must be nullopt, and the two fields after it are not
        // looked at.
        bool valid;
        bool translated_os;
        bool leaf_checks;
    };
    // The first four rows keep the translated OS, whatever the probes hold. In the others the
    // first value selects native, and the probes then decide: "x" with both probes on leads back
    // to the translated OS, while "2" does not count as on.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true, true, true}, {"1", nullptr, nullptr, true, true, true},
        {"", nullptr, nullptr, true, true, true},      {"00", nullptr, nullptr, true, true, true},
        {"0", nullptr, nullptr, true, false, false},   {"x", "1", "1", true, true, true},
        {"0", nullptr, "1", true, false, true},        {"0", "1", nullptr, false, false, false},
        {"0", "2", "1", true, false, true},
    };
    for (const Case& c : cases) {
        const auto modes = choose_dispatch_modes(c.original, c.os_probe, c.leaf_probe);
        ASSERT_EQ(modes.has_value(), c.valid) << (c.original ? c.original : "unset");
        if (!modes) continue;
        EXPECT_EQ(modes->translated_os, c.translated_os) << (c.original ? c.original : "unset");
        EXPECT_EQ(modes->guest_leaf_checks, c.leaf_checks) << (c.original ? c.original : "unset");
    }
}

TEST(DispatchModes, DecideWhoServesOsSendMesg) {
    struct Case {
        const char* original;
        bool translated;
    };
    // "10" stays translated although it is not "1", because a value of more than one character
    // cannot select native mode.
    for (const Case c : {Case{nullptr, true}, Case{"1", true}, Case{"10", true}, Case{"0", false}, Case{"x", false}}) {
        const char* name = c.original != nullptr ? c.original : "unset";
        DispatchFixture f;
        const auto modes = choose_dispatch_modes(c.original, nullptr, nullptr);
        ASSERT_TRUE(modes.has_value()) << name;
        f.session.translated_os = modes->translated_os;
        f.session.guest_leaf_checks = modes->guest_leaf_checks;
        std::uint64_t served = 0;
        // Registered in both modes, so a served count of 0 means the service was passed over and
        // not that it was absent.
        ASSERT_TRUE(f.session.native_services.register_service(
            "osSendMesg", {[](void* data, DispatchCall&) { ++*static_cast<std::uint64_t*>(data); }, &served}));
        constexpr std::uint32_t queue = 0x8010'0000;
        f.timing.clock = 100;
        f.call(sym::osSendMesg, queue, 5);
        EXPECT_EQ(f.word(queue) == 5, c.translated) << name << ": the translated routine stores the message";
        EXPECT_EQ(served, c.translated ? 0u : 1u) << name;
        EXPECT_EQ(f.session.queue_send_calls, c.translated ? 1u : 0u) << name << ": an observer of the translated OS";
        // Checked for native mode only, where the service leaves the clock alone and 100 becomes
        // 164. A translated body advances the clock by its own running time.
        if (!c.translated) {
            EXPECT_EQ(f.timing.clock, 164u) << name;
        }
        // Counted before dispatch chooses who serves the call, so the counter is 1 in both modes.
        EXPECT_EQ(f.session.hle_counts[f.row_of(SdkRoutine::send_mesg)], 1u) << name;
    }
}

// ---- Hook chain ---------------------------------------------------------------------------

TEST(HookChain, AReplacingHookEndsTheCallBeforeTheChecks) {
    DispatchFixture f;
    ASSERT_TRUE(f.session.hooks.add(3, {sym::leaf_add, false, HookShape::replace,
                                        [](void*, DispatchCall& call) {
                                            call.ctx->gpr[2] = 99;
                                            return HookOutcome::call_performed;
                                        },
                                        nullptr}));
    EXPECT_EQ(f.call(sym::leaf_add, 1), 99u);
    EXPECT_EQ(f.session.generated_calls, 0u);
    // The hook returns before the per-call checks, which are what raise this counter.
    EXPECT_EQ(f.session.dispatches, 0u);
    // The outer function is dispatched and counted as usual. Its nested call gets 99 from the
    // hook, and adding 100 gives 199.
    EXPECT_EQ(f.call(sym::call_leaf_add, 1), 199u) << "the hook also takes nested calls";
    EXPECT_EQ(f.session.dispatches, 1u);
}

TEST(HookChain, RunsInTestOrderAroundThePerCallChecks) {
    DispatchFixture f;
    struct Log {
        DispatchFixture* f;
        std::vector<std::uint64_t> dispatches_seen;
    } log{&f, {}};
    // Answers "performed", which only a replacing hook may: the call goes on.
    const auto record = [](void* data, DispatchCall&) {
        auto& l = *static_cast<Log*>(data);
        l.dispatches_seen.push_back(l.f->session.dispatches);
        return HookOutcome::call_performed;
    };
    const auto add = [&](std::uint32_t test, HookShape shape) {
        // With the second field true the hook also sees calls to leaf_add, although its address is
        // given as 0.
        return f.session.hooks.add(test, {0, true, shape, record, &log});
    };
    // Added in reverse, so that the order seen below must come from the test numbers and not from
    // the order of registration.
    ASSERT_TRUE(add(20, HookShape::observe));
    ASSERT_TRUE(add(2, HookShape::edit));
    // These numbers are not open to hooks, and the next check shows that a missing function is
    // refused as well.
    for (const std::uint32_t refused : {0u, 12u, 13u, 14u, 15u, 32u}) EXPECT_FALSE(add(refused, HookShape::observe)) << refused;
    EXPECT_FALSE(f.session.hooks.add(5, {0, true, HookShape::observe, nullptr, nullptr}));
    EXPECT_EQ(f.call(sym::leaf_add, 1), 2u);
    // Hook 2 runs before the call count, hook 20 after it.
    EXPECT_EQ(log.dispatches_seen, (std::vector<std::uint64_t>{0, 1}));
    // Together with the result of 2, this shows that neither hook stopped the translated function,
    // whatever it answered.
    EXPECT_EQ(f.session.generated_calls, 1u);
}

// ---- Translated console OS ----------------------------------------------------------------

class RecordingHost final : public DispatchHost {
public:
    std::vector<std::string> events;
    bool accept_mode = true;
    bool task_active = false;
    bool replace_bodies = false;

    void deliver_due_guest_work(std::uint32_t) override { events.push_back("due-work"); }
    void write_progress_snapshot(std::string_view stage) override { events.push_back("snapshot " + std::string(stage)); }
    void controller_read_start_before() override { events.push_back("read-start-before"); }
    void controller_read_start_after(bool zero) override { events.push_back(zero ? "read-start-after 0" : "read-start-after"); }
    void controller_get_data_before() override { events.push_back("get-data-before"); }
    bool sp_task_active() override { return task_active; }
    void sp_task_start(std::uint32_t) override { events.push_back("task-start"); }
    bool replace_os_body(SdkRoutine, DispatchCall&) override { return replace_bodies; }
    bool validate_vi_mode(const guest_os::GuestMemoryView&, std::uint32_t) override { return accept_mode; }
    void apply_vi_black(bool black) override { events.push_back(black ? "black" : "unblack"); }
    std::uint32_t apply_vi_special_features(std::uint32_t, std::uint32_t control) override {
        events.push_back("features");
        // Handing the control value back unchanged means the host asks for no adjustment.
        return control;
    }
    void vi_buffer_swapped(std::uint32_t fb) override { events.push_back("swap " + std::to_string(fb)); }
    void process_vi_field(std::uint32_t) override { events.push_back("vi-field"); }
    void retrace_consumed() override { events.push_back("retrace"); }
    void os_call_returned(SdkRoutine routine, const DispatchCall&, std::uint64_t v0) override {
        events.push_back("returned " + std::string(sdk_routine_name(routine)) + " " + std::to_string(v0));
    }
};

TEST(TranslatedOs, ClockTraceLinesAroundTheBody) {
    DispatchFixture f;
    std::ostringstream trace;
    f.session.os_clock_trace = &trace;
    f.timing.clock = 5000;
    f.call(sym::osCreateMesgQueue, 0x8010'0000u, 0x8010'0A00u, 4);
    EXPECT_GT(f.timing.clock, 5000u) << "the translated body was timed";
    // Fields are separated by tabs. A call line holds the address, three arguments and the clock
    // before the body; a return line holds the address and the clock after it, so the difference
    // is the time the body took.
    EXPECT_EQ(trace.str(), "call\t" + hex(sym::osCreateMesgQueue) + "\t80100000\t80100a00\t4\t5000\n" +
                               "return\t" + hex(sym::osCreateMesgQueue) + "\t" + std::to_string(f.timing.clock) + "\n");
    // The routine stores its third argument 8 bytes into the queue, so a 4 here proves the
    // translated body ran.
    EXPECT_EQ(f.word(0x8010'0008u), 4u);
    EXPECT_EQ(f.session.known_queues, (std::set<std::uint32_t>{0x8010'0000u}));
    EXPECT_EQ(f.session.queue_create_calls, 1u);

    // No lines once a million instructions have retired.
    trace.str("");
    f.timing.retired = 1'000'000;
    f.call(sym::osCreateMesgQueue, 0x8010'0100u, 0x8010'0A00u, 4);
    EXPECT_EQ(trace.str(), "");
}

// A body the host performs natively is counted and the translated one does not run; the
// observers still see the call.
TEST(TranslatedOs, HostReplacedBodiesAreCounted) {
    DispatchFixture f;
    RecordingHost host;
    f.session.host = &host;
    f.call(sym::osCreateMesgQueue, 0x8010'0000u, 0x8010'0A00u, 4);
    EXPECT_EQ(f.session.host_replaced_bodies, 0u);
    host.replace_bodies = true;
    // A different queue address, so that its memory still shows whether the translated body
    // touched it.
    f.call(sym::osCreateMesgQueue, 0x8010'0100u, 0x8010'0A00u, 4);
    EXPECT_EQ(f.session.host_replaced_bodies, 1u);
    // The word 8 bytes into the queue, where the translated body would have stored 4.
    EXPECT_EQ(f.word(0x8010'0108u), 0u) << "the translated body did not run";
    EXPECT_EQ(f.session.queue_create_calls, 2u);
}

// Follows one frame in which game_frame makes five OS calls, and checks the host events, the
// session's records and the clock trace against each other.
TEST(TranslatedOs, ObserversOfAGameFrame) {
    DispatchFixture f;
    RecordingHost host;
    f.session.host = &host;
    std::ostringstream trace;
    f.session.os_clock_trace = &trace;
    constexpr std::uint32_t queue = 0x8010'0000, destination = 0x8010'0040;
    f.call(sym::game_frame, queue, destination);

    // The field event follows osSendMesg because the frame sends the message registered by
    // osViSetEvent to the registered queue; receiving it gives the retrace. The swapped address is
    // printed in decimal: 2149580800 is 0x80200000.
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "read-start-before", "read-start-after 0", "returned osContStartReadData 0",
                               "returned osViSetEvent 0", "returned osSendMesg 0", "vi-field", "returned osRecvMesg 0",
                               "retrace", "returned osViSwapBuffer 0", "swap 2149580800"}));
    EXPECT_EQ(f.session.vi_event.queue, queue);
    EXPECT_EQ(f.session.vi_event.message, 7u);
    EXPECT_EQ(f.session.vi_event.retrace_count, 1u);
    EXPECT_EQ(f.session.progress().vi_messages_delivered, 1u);
    EXPECT_EQ(f.session.progress().vi_retraces, 1u);
    // The swap comes after the frame's only retrace, so the new buffer is recorded as next while
    // the current one is still unset.
    EXPECT_EQ(f.session.next_framebuffer, 0x8020'0000u);
    EXPECT_EQ(f.session.current_framebuffer, 0u);
    EXPECT_EQ(f.session.progress().controller_polls, 1u);
    EXPECT_EQ(f.session.queue_send_calls, 1u);
    EXPECT_EQ(f.session.queue_recv_calls, 1u);
    EXPECT_EQ(f.session.vi_swap_calls, 1u);
    // The five OS routines are bound and count here, while game_frame itself is the one generated
    // call below.
    EXPECT_EQ(f.session.mapped_calls, 5u);
    EXPECT_EQ(f.session.generated_calls, 1u);

    // One call and one return line per OS routine, in call order, all with the guest clock.
    std::istringstream lines(trace.str());
    std::vector<std::string> kinds;
    // Cuts each line at its second tab, which keeps the kind and the address and drops the
    // arguments and clock values.
    for (std::string line; std::getline(lines, line);) kinds.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "call\t" + hex(sym::osContStartReadData), "return\t" + hex(sym::osContStartReadData),
                         "call\t" + hex(sym::osViSetEvent), "return\t" + hex(sym::osViSetEvent),
                         "call\t" + hex(sym::osSendMesg), "return\t" + hex(sym::osSendMesg),
                         "call\t" + hex(sym::osRecvMesg), "return\t" + hex(sym::osRecvMesg),
                         "call\t" + hex(sym::osViSwapBuffer), "return\t" + hex(sym::osViSwapBuffer)}));
    // The shortened lines above lose the arguments, so one full call line is checked here: queue,
    // destination and the flag 1.
    EXPECT_NE(trace.str().find("call\t" + hex(sym::osRecvMesg) + "\t80100000\t80100040\t1\t"), std::string::npos);
}

TEST(TranslatedOs, OnlyTheRegisteredMessageOnTheRetraceQueueIsARetrace) {
    DispatchFixture f;
    constexpr std::uint32_t queue = 0x8010'0000, destination = 0x8010'0040;
    // Registers message 7 on this queue; the cases below change one part of that at a time.
    f.call(sym::osViSetEvent, queue, 7, 1);
    struct Case {
        std::uint32_t queue, message, destination;
        // A running total and not a change: it stays at 1 through the three cases that must not
        // count, and the last case raises it to 2.
        std::uint64_t retraces;
    };
    const Case cases[] = {
        {queue, 7, destination, 1},      // the retrace message
        {queue, 7, 0, 1},                // no destination: nothing consumed
        {queue, 8, destination, 1},      // another message on the retrace queue
        {queue + 0x100, 7, destination, 1},   // the message on another queue
        {queue, 7, destination, 2},
    };
    for (const Case& c : cases) {
        // Places the message in the queue's first word by hand, so osRecvMesg finds it without a
        // send.
        f.put_word(c.queue, c.message);
        f.call(sym::osRecvMesg, c.queue, c.destination, 1);
        EXPECT_EQ(f.session.progress().vi_retraces, c.retraces) << c.message << " " << c.destination;
    }
    // A send of another message delivers no field.
    f.call(sym::osSendMesg, queue, 8);
    // Still 0 after all the receives above, because deliveries are counted on the sending side.
    EXPECT_EQ(f.session.progress().vi_messages_delivered, 0u);
    f.call(sym::osSendMesg, queue, 7);
    EXPECT_EQ(f.session.progress().vi_messages_delivered, 1u);
}

TEST(TranslatedOs, TaskLoadKeepsTheTaskAndItsTypeInTheAttachedRecord) {
    DispatchFixture f;
    RecordingHost host;
    f.session.host = &host;
    // Starts with no loaded task but with an active one, so the test can tell the fields a load
    // must write from those it must leave alone.
    zvk::execution::RspTasks slow_path{0, 0, 0x8010'0400u, 1};
    zvk::execution::GuestProgress progress;
    // After this the observers write into these two records, which is why the results are read
    // from slow_path.
    f.session.share_execution_records(progress, slow_path);
    // The task's first word is its type, expected below as loaded_type.
    f.put_word(0x8010'0200u, 2);
    f.call(sym::osSpTaskLoad, 0x8010'0200u);
    EXPECT_EQ(slow_path.loaded_task, 0x8010'0200u);
    EXPECT_EQ(slow_path.loaded_type, 2u);
    EXPECT_EQ(slow_path.active_task, 0x8010'0400u);   // the running task's record is the slow path's
    EXPECT_EQ(f.session.sp_task_load_calls, 1u);
    f.call(sym::osViSetMode, 0x8010'0300u);
    EXPECT_EQ(f.session.vi_mode, 0x8010'0300u);
}

// Each case breaks one condition that an observer depends on, and expects the trap to name the
// called routine as its target.
TEST(TranslatedOs, FailuresOfTheObservers) {
    struct Case {
        const char* what;
        std::function<void(DispatchFixture&, RecordingHost&)> body;
        const char* category;
        const char* operation;
        std::uint32_t target;
    };
    const Case cases[] = {
        {"no translated body", [](DispatchFixture& f, RecordingHost&) { f.call(routine_address(SdkRoutine::vi_black), 1); },
         "guest-os", "original-body-unavailable", routine_address(SdkRoutine::vi_black)},
        {"retrace message destination past RAM",
         [](DispatchFixture& f, RecordingHost&) {
             f.call(sym::osViSetEvent, 0x8010'0000u, 7, 1);
             // The event is registered and its message is waiting, so the receive is one the
             // retrace observer must follow up; only the destination is bad.
             f.put_word(0x8010'0000u, 7);
             f.call(sym::osRecvMesg, 0x8010'0000u, 0x8040'0000u, 1);
         },
         "guest-vi", "message-unreadable", sym::osRecvMesg},
        {"task load while a task runs",
         [](DispatchFixture& f, RecordingHost& host) {
             host.task_active = true;
             // The task address is the one that loads properly in the test before, so the running
             // task is the reason for the trap.
             f.call(sym::osSpTaskLoad, 0x8010'0200u);
         },
         "guest-rsp", "task-load-state", sym::osSpTaskLoad},
        {"task load of an unreadable task", [](DispatchFixture& f, RecordingHost&) { f.call(sym::osSpTaskLoad, 0x8040'0000u); },
         "guest-rsp", "task-load-state", sym::osSpTaskLoad},
        {"task load of a misaligned task", [](DispatchFixture& f, RecordingHost&) { f.call(sym::osSpTaskLoad, 0x8010'0202u); },
         "guest-rsp", "task-load-state", sym::osSpTaskLoad},
        {"mode the VI model refuses",
         [](DispatchFixture& f, RecordingHost& host) {
             host.accept_mode = false;
             f.call(sym::osViSetMode, 0x8010'0300u);
         },
         "guest-vi", "invalid-mode", sym::osViSetMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture and host are built inside the body, so nothing set up for one case carries
        // over to the next.
        expect_trap([&c] {
            DispatchFixture f;
            RecordingHost host;
            f.session.host = &host;
            c.body(f, host);
        }, c.category, c.operation, c.target);
    }
}

TEST(TranslatedOs, EachClockTraceLineChecksTheInstructionCount) {
    struct Case {
        std::uint64_t retired;
        bool call_line;
        bool return_line;
    };
    // The body retires instructions: a call just below the limit may end above it.
    for (const Case c : {Case{0, true, true}, Case{999'999, true, false}, Case{1'000'000, false, false}}) {
        DispatchFixture f;
        std::ostringstream trace;
        f.session.os_clock_trace = &trace;
        f.timing.retired = c.retired;
        f.call(sym::osCreateMesgQueue, 0x8010'0000u, 0x8010'0A00u, 4);
        // The middle case depends on this: if the body retired nothing, its return line would
        // appear.
        ASSERT_GT(f.timing.retired, c.retired);
        // Finding the text at position 0 means the trace starts with a call line, so the word
        // later in the text would not pass.
        EXPECT_EQ(trace.str().find("call\t") == 0, c.call_line) << c.retired;
        EXPECT_EQ(trace.str().find("return\t") != std::string::npos, c.return_line) << c.retired;
    }
}

TEST(Bookkeeping, DispatchSnapshotEvery1024CallsFromRetrace5683) {
    struct Case {
        std::uint64_t retraces;
        std::uint64_t dispatches_before;   // the call itself is counted before the bookkeeping
        bool snapshot;
    };
    // Counting the call first turns 1,023 into 1,024, which triggers, and 1,024 into 1,025, which
    // does not. 5,682 is one retrace short. The two large values pass 2^32 and have low halves of
    // 1,024 and 0, both multiples of 1024.
    const Case cases[] = {
        {5'683, 1'023, true},   {5'682, 1'023, false}, {5'683, 1'024, false},
        {5'683, 2'047, true},   {9'000, 0, false},     {5'683, (1ull << 32) + 1'023, true},
        {5'683, (1ull << 32) - 1, true},   // low 32 bits wrap to 0
    };
    for (const Case& c : cases) {
        DispatchFixture f;
        RecordingHost host;
        f.session.host = &host;
        f.session.progress().vi_retraces = c.retraces;
        f.session.dispatches = c.dispatches_before;
        f.call(sym::leaf_add, 1);
        // The session keeps its translated OS, so no due-work event mixes into the list and a
        // snapshot must be its only entry.
        EXPECT_EQ(host.events == std::vector<std::string>{"snapshot dispatch"}, c.snapshot)
            << c.retraces << " " << c.dispatches_before;
        // The address is recorded whether or not a snapshot is written.
        EXPECT_EQ(f.session.recent_dispatch.total(), 1u);
    }
}

TEST(Bookkeeping, NativeModeDeliversDueWorkBeforeTheService) {
    DispatchFixture f;
    RecordingHost host;
    f.session.host = &host;
    f.session.translated_os = false;
    // The service writes into the host's own list, so its place among the due-work events can be
    // seen.
    ASSERT_TRUE(f.session.native_services.register_service(
        "osGetCount", {[](void* data, DispatchCall&) { static_cast<RecordingHost*>(data)->events.push_back("service"); },
                       &host}));
    f.call(routine_address(SdkRoutine::get_count));
    f.call(sym::leaf_add, 1);   // every call pays for the native OS
    EXPECT_EQ(host.events, (std::vector<std::string>{"due-work", "service", "due-work"}));
    EXPECT_EQ(f.session.recent_dispatch.oldest(0), routine_address(SdkRoutine::get_count));
}

}  // namespace
}  // namespace zvk::guest_os::testing
