/*
 * Exercises the support runtime from outside: guest calls through the one-shot handler, hardware
 * operations, the exception hook and function lookup. A one-function image and two recording
 * handlers stand behind the runtime, so a test can compare what it asked for with what arrived.
 * The handler and hook slots belong to the process, so tests that register in the test process
 * itself also unregister before they end. Cases that should abort run inside EXPECT_EXIT, where
 * the child's registrations vanish with the child and its standard error is matched against the
 * report text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::execution {
namespace {

// The 42 left in gpr[2] is the mark by which a test sees that the call got through the handler to
// the translated function.
void leaf(std::uint8_t*, zadezo_context* ctx) { ctx->gpr[2] = 42; }

// The image linked into this test program: the resident section with one function.
const SectionRecord test_sections[] = {{0x1000, 0x8000'0400, 0x50, 0x100, 0, 0, 0},
                                       {0x2000, 0x0010'0000, 0, 0x100, 0, 0, 1}};
// One start address per section, in section order. SectionTableIsLiveAfterPreparation expects
// exactly these two values in the live table.
const std::uint32_t test_defaults[] = {0x8000'0400, 0};
const SectionRelocationRange test_ranges[] = {{0, 0}, {0, 0}};
// This entry resolves at 0x80000400, the start of section 0. The 7 is the value that
// lookup_guest_function_entry returns for it, so a change here must be matched in the last test.
const GuestFunctionEntry test_functions[] = {{0, 0, leaf, 7, 0}};

}  // namespace

// Defined between the two anonymous namespaces because it needs external linkage for code in other
// translation units to call it. The image holds pointers to the arrays above, which have static
// storage and so stay valid for the whole run.
const TranslatedImage& linked_translated_image() noexcept {
    // The leading 2 and the closing 1 match the lengths of the section and function arrays;
    // nothing derives them, so they must be changed along with the arrays.
    static const TranslatedImage image{2, test_sections, test_defaults, test_ranges, nullptr, nullptr,
                                       nullptr, 0, test_functions, 1};
    return image;
}

namespace {

// A one-shot handler whose outcome is set by its fields. The throw flags win over `result`, and
// throw_exception is tested before throw_other.
struct Dispatcher {
    std::vector<std::int32_t> calls;
    int result = 1;
    bool throw_exception = false;
    bool throw_other = false;
    static int handle(void* data, std::int32_t address, std::uint8_t* rdram, zadezo_context* ctx) {
        auto* self = static_cast<Dispatcher*>(data);
        // Recorded before anything can throw or return, so `calls` also counts calls that fail.
        self->calls.push_back(address);
        if (self->throw_exception) throw std::runtime_error("guest call failed");
        if (self->throw_other) throw 7;
        // -2 is pause_pseudo_address, not a guest function, so it must be answered before the
        // lookup.
        if (address == -2) return self->result;
        // An address with no function is still recorded and answered with `result`. That is why
        // tests can call addresses such as 0x10, which the image does not contain, and have the
        // call succeed.
        if (GuestFunction f = lookup_guest_function(static_cast<std::uint32_t>(address))) f(rdram, ctx);
        return self->result;
    }
};

// A hardware handler that logs operation numbers, which follow HardwareOperation, and answers
// reads with a fixed value.
struct Hardware {
    std::vector<std::uint32_t> operations;
    int result = 1;
    std::uint64_t answer = 0;
    static int handle(void* data, zadezo_context*, std::uint32_t operation, std::uint32_t, std::uint64_t* value) {
        auto* self = static_cast<Hardware*>(data);
        self->operations.push_back(operation);
        // 0 and 5 are the two reads, cop0_read and mi_mask_read; the other operations leave
        // `*value` alone. The answer is written even when `result` is 0, so a refused read also
        // checks that the caller ignores it.
        if (operation == 0 || operation == 5) *value = self->answer;
        return self->result;
    }
};

// Registers a handler for one test and removes it again.
struct DispatcherRegistration {
    // The address of this member is half of the registered pair, and the destructor must present
    // the same pair, so the object has to stay where it was built.
    Dispatcher dispatcher;
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor or destructor.
    DispatcherRegistration() { EXPECT_EQ(register_one_shot_handler(&Dispatcher::handle, &dispatcher), 1u); }
    ~DispatcherRegistration() { EXPECT_EQ(unregister_one_shot_handler(&Dispatcher::handle, &dispatcher), 1u); }
};
struct HardwareRegistration {
    Hardware hardware;
    HardwareRegistration() { EXPECT_EQ(register_hardware_handler(&Hardware::handle, &hardware), 1u); }
    ~HardwareRegistration() { EXPECT_EQ(unregister_hardware_handler(&Hardware::handle, &hardware), 1u); }
};

using testing::ElementsAre;

// Failing closed ends in abort(), so the child must die from SIGABRT; a normal exit with any code
// does not match.
const auto aborted = testing::KilledBySignal(SIGABRT);

TEST(SupportRuntime, GuestCallRunsThroughTheOneShotHandler) {
    // Needed before the call, because the handler finds `leaf` through the prepared lookup.
    ASSERT_TRUE(prepare_function_lookup());
    DispatcherRegistration reg;
    std::vector<std::uint8_t> ram(16);
    zadezo_context ctx{};
    // The result is not `leaf` but the shared dispatch entry: the address waits as the pending
    // call until that entry runs and hands it to the handler.
    GuestFunction f = get_function(static_cast<std::int32_t>(0x8000'0400));
    ASSERT_EQ(f, &one_shot_dispatch);
    f(ram.data(), &ctx);
    EXPECT_EQ(ctx.gpr[2], 42u);
    EXPECT_THAT(reg.dispatcher.calls, ElementsAre(static_cast<std::int32_t>(0x8000'0400)));
    // The pending call was consumed: a new one may be made.
    get_function(0x1234)(ram.data(), &ctx);
    // 0x1234 names no function in the image, yet the handler logs it, which makes two calls.
    EXPECT_EQ(reg.dispatcher.calls.size(), 2u);
}

TEST(SupportRuntime, RegistrationRules) {
    // Both use the same handler function and differ only in data, so the refusals below show that
    // data is part of a registration's identity.
    Dispatcher first, second;
    ASSERT_EQ(register_one_shot_handler(nullptr, &first), 0u);
    ASSERT_EQ(register_one_shot_handler(&Dispatcher::handle, &first), 1u);
    EXPECT_EQ(register_one_shot_handler(&Dispatcher::handle, &second), 0u) << "a second handler is refused";
    EXPECT_EQ(unregister_one_shot_handler(&Dispatcher::handle, &second), 0u) << "only the installed pair";
    std::vector<std::uint8_t> ram(16);
    zadezo_context ctx{};
    // Sent after the refused attempts: the call must land in `first`, which shows that they left
    // the slot untouched.
    get_function(0x10)(ram.data(), &ctx);
    EXPECT_EQ(first.calls.size(), 1u);
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(unregister_one_shot_handler(&Dispatcher::handle, &first), 1u);
    EXPECT_EQ(unregister_one_shot_handler(&Dispatcher::handle, &first), 0u);

    Hardware hw, other;
    EXPECT_EQ(register_hardware_handler(nullptr, &hw), 0u);
    EXPECT_EQ(register_hardware_handler(&Hardware::handle, &hw), 1u);
    EXPECT_EQ(register_hardware_handler(&Hardware::handle, &other), 0u);
    EXPECT_EQ(unregister_hardware_handler(&Hardware::handle, &other), 0u);
    EXPECT_EQ(unregister_hardware_handler(&Hardware::handle, &hw), 1u);
}

TEST(SupportRuntimeDeathTest, PendingCallOfAnEarlierRegistrationIsRefused) {
    // Generation check: a call made under one registration must not reach the next one, even when
    // it is the same handler and data.
    EXPECT_EXIT(
        {
            Dispatcher d;
            register_one_shot_handler(&Dispatcher::handle, &d);
            GuestFunction f = get_function(0x10);
            unregister_one_shot_handler(&Dispatcher::handle, &d);
            register_one_shot_handler(&Dispatcher::handle, &d);
            std::vector<std::uint8_t> ram(16);
            zadezo_context ctx{};
            f(ram.data(), &ctx);
        },
        aborted,
        "^zvk minimal runtime: unsupported operation in one_shot_dispatch; failing closed\n"
        "ZVK-SUPPORT failure=minimal-runtime/one-shot-dispatch\n$");
}

TEST(SupportRuntimeDeathTest, GenerationsStartAtOneAndAdvance) {
    // In a fresh process: the first registration is generation 1, the next 2. A stale pending call
    // from generation 1 then fails, which shows the generation moved on.
    EXPECT_EXIT(
        {
            Dispatcher d;
            if (register_one_shot_handler(&Dispatcher::handle, &d) != 1) std::_Exit(10);
            if (unregister_one_shot_handler(&Dispatcher::handle, &d) != 1) std::_Exit(11);
            if (register_one_shot_handler(&Dispatcher::handle, &d) != 1) std::_Exit(12);
            std::vector<std::uint8_t> ram(16);
            zadezo_context ctx{};
            get_function(0x10)(ram.data(), &ctx);
            std::_Exit(d.calls.size() == 1 ? 0 : 13);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SupportRuntimeDeathTest, FailClosedReports) {
    // The ^ and $ anchors make the two report lines the entire output. The break address ends up
    // in the failure name as eight lower-case hex digits.
    EXPECT_EXIT(do_break(0x8004'5CCC), aborted,
                "^zvk minimal runtime: unsupported operation in do_break; failing closed\n"
                "ZVK-SUPPORT failure=minimal-runtime/do-break-80045ccc\n$");
    // A switch trap prints one line of its own ahead of the common report, and a null function
    // name appears there as (unknown). The brackets are escaped because the pattern is a regular
    // expression.
    EXPECT_EXIT(switch_error(nullptr, 0x8000'1234, 0x8010'00A0), aborted,
                "^zvk switch trap: pc=0x80001234 table=0x801000a0 function=\\(unknown\\)\n"
                "zvk minimal runtime: unsupported operation in switch_error; failing closed\n"
                "ZVK-SUPPORT failure=minimal-runtime/switch-error-80001234\n$");
    EXPECT_EXIT(switch_error("func_80001200", 0x8000'1234, 0x8010'00A0), aborted,
                "function=func_80001200\n");
    // The first call is requested but never run, so it is still pending when the second request
    // comes; get_function aborts instead of overwriting it.
    EXPECT_EXIT(
        {
            Dispatcher d;
            register_one_shot_handler(&Dispatcher::handle, &d);
            get_function(0x10);
            get_function(0x14);
        },
        aborted,
        "^zvk minimal runtime: unsupported operation in get_function; failing closed\n"
        "ZVK-SUPPORT failure=minimal-runtime/get-function\n$");
    // With no handler registered the failure comes from get_function itself, before there is
    // anything to dispatch.
    EXPECT_EXIT(get_function(0x10), aborted, "failure=minimal-runtime/get-function\n$");
    // Entering the dispatch function directly, with no pending call, is reported under its own
    // name.
    EXPECT_EXIT(
        {
            std::vector<std::uint8_t> ram(16);
            zadezo_context ctx{};
            one_shot_dispatch(ram.data(), &ctx);
        },
        aborted, "in one_shot_dispatch; failing closed\nZVK-SUPPORT failure=minimal-runtime/one-shot-dispatch\n$");
}

TEST(SupportRuntimeDeathTest, HandlerOutcomesThatFailClosed) {
    // The exit with code 0 is reached only if the guest call returns. It would then fail the
    // SIGABRT check, so a handler failure that went unnoticed cannot pass.
    auto call_with = [](int result, bool throws) {
        Dispatcher d;
        d.result = result;
        d.throw_exception = throws;
        register_one_shot_handler(&Dispatcher::handle, &d);
        std::vector<std::uint8_t> ram(16);
        zadezo_context ctx{};
        get_function(0x10)(ram.data(), &ctx);
        std::_Exit(0);
    };
    // A handler result of 0 means the call was not handled, and is reported as a dispatch failure.
    EXPECT_EXIT(call_with(0, false), aborted, "failure=minimal-runtime/one-shot-dispatch\n$");
    // An exception is reported as dispatch_exception, a different name from a refusal, although
    // `result` is 1 here.
    EXPECT_EXIT(call_with(1, true), aborted,
                "in dispatch_exception; failing closed\nZVK-SUPPORT failure=minimal-runtime/dispatch-exception\n$");
    EXPECT_EXIT(pause_self(nullptr), aborted, "in pause_self; failing closed\nZVK-SUPPORT failure=minimal-runtime/pause-self\n$");
    // Registering a handler whose result is 1 does not change the outcome: pause_self(nullptr)
    // still ends in the report.
    EXPECT_EXIT(
        {
            Dispatcher d;
            register_one_shot_handler(&Dispatcher::handle, &d);
            pause_self(nullptr);
        },
        aborted, "failure=minimal-runtime/pause-self\n$");
}

// A hook that ends the process for one kind of exception and returns for every other.
struct ExceptionHook {
    // `data` is printed as a C string, so registrations of this hook must pass one.
    static void handle(void* data, std::uint32_t guest_address, std::exception_ptr error) noexcept {
        try {
            // An exception_ptr cannot be inspected directly; rethrowing it is how its type is
            // found. The function is noexcept, so the catch-all below is needed as well: without
            // it, another exception type would end in std::terminate instead of returning to the
            // entry.
            std::rethrow_exception(error);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "hook %s %08x %s\n", static_cast<const char*>(data), guest_address, e.what());
            std::_Exit(4);
        } catch (...) {
        }
    }
};

TEST(SupportRuntimeDeathTest, TheExceptionHookSeesWhatLeavesTheHandler) {
    auto call_throwing = [](bool runtime_error) {
        static char tag[] = "t";
        EXPECT_TRUE(register_dispatch_exception_hook(&ExceptionHook::handle, tag));
        Dispatcher d;
        // Exactly one flag is set, giving either a std::runtime_error or the int 7.
        d.throw_exception = runtime_error;
        d.throw_other = !runtime_error;
        register_one_shot_handler(&Dispatcher::handle, &d);
        std::vector<std::uint8_t> ram(16);
        zadezo_context ctx{};
        get_function(static_cast<std::int32_t>(0x8000'1230))(ram.data(), &ctx);
        std::_Exit(0);
    };
    // Code 4 and the single anchored line show that the hook ended the process before any report
    // was written. The address is the pending call's, 0x80001230.
    EXPECT_EXIT(call_throwing(true), testing::ExitedWithCode(4), "^hook t 80001230 guest call failed\n$");
    // The int is swallowed by the hook's catch-all, the hook returns, and the entry goes on to its
    // usual report.
    EXPECT_EXIT(call_throwing(false), aborted, "failure=minimal-runtime/dispatch-exception\n$")
        << "other exceptions still abort";
}

// Runs in the test process itself, so the successful removal near the end also leaves the slot
// empty for other tests.
TEST(SupportRuntime, ExceptionHookRegistrationRules) {
    static char a[] = "a";
    static char b[] = "b";
    EXPECT_FALSE(register_dispatch_exception_hook(nullptr, a));
    EXPECT_TRUE(register_dispatch_exception_hook(&ExceptionHook::handle, a));
    EXPECT_FALSE(register_dispatch_exception_hook(&ExceptionHook::handle, b)) << "one at a time";
    EXPECT_FALSE(unregister_dispatch_exception_hook(&ExceptionHook::handle, b));
    EXPECT_TRUE(unregister_dispatch_exception_hook(&ExceptionHook::handle, a));
    EXPECT_FALSE(unregister_dispatch_exception_hook(&ExceptionHook::handle, a));
}

TEST(SupportRuntime, HardwareOperationsReachTheHandler) {
    HardwareRegistration reg;
    reg.hardware.answer = 0x1234;
    zadezo_context ctx{};
    // Only 16 bytes, far too few for the MI address used below. Those two accesses work because
    // the handler takes them; an ordinary access would land well outside the vector.
    std::vector<std::uint8_t> ram(0x10);
    EXPECT_EQ(cop0_read(&ctx, 9), 0x1234u);
    cop0_write(&ctx, 11, 5);
    cop0_tlb_op(&ctx, 2);
    cache_op(ram.data(), &ctx, 0x19, 0x8000'0000);
    cop0_eret(ram.data(), &ctx);
    EXPECT_EQ(mi_mask_load_word(ram.data(), &ctx, 0xFFFF'FFFF'A430'000Cull), 0x1234u);
    mi_mask_store_word(ram.data(), &ctx, 0xFFFF'FFFF'A430'000Cull, 0x555);
    // The calls above are made in the order of HardwareOperation, so the log must read 0 to 6,
    // with one handler call for each.
    EXPECT_THAT(reg.hardware.operations, ElementsAre(0u, 1u, 2u, 3u, 4u, 5u, 6u));
}

TEST(SupportRuntime, MiMaskFallsBackToAnOrdinaryAccess) {
    HardwareRegistration reg;
    // A window reaching the MI page (guest 0xA4300000 lies 0x24300000 above rdram), that page alone usable.
    constexpr std::size_t window_size = 0x2430'1000;
    // Reserves about 579 MiB of address space without access rights or committed memory. Touching
    // anything but the page opened below faults, so a wrong address calculation cannot go
    // unnoticed.
    void* window = mmap(nullptr, window_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(window, MAP_FAILED);
    auto* rdram = static_cast<std::uint8_t*>(window);
    ASSERT_EQ(mprotect(rdram + 0x2430'0000, 0x1000, PROT_READ | PROT_WRITE), 0);
    zadezo_context ctx{};
    // 0xA4300008 is the word just before the mask register, so this also shows that the match is
    // on the exact address and not on the page.
    store_u32(rdram, 0xFFFF'FFFF'A430'0008ull, 0x77);
    EXPECT_EQ(mi_mask_load_word(rdram, &ctx, 0xFFFF'FFFF'A430'0008ull), 0x77u);
    mi_mask_store_word(rdram, &ctx, 0xFFFF'FFFF'A430'0008ull, 0x99);
    EXPECT_EQ(load_u32(rdram, 0xA430'0008), 0x99u);
    EXPECT_TRUE(reg.hardware.operations.empty()) << "another address never calls the handler";
    // Memory now holds 0x3F while the handler would answer 0, so the value read back tells which
    // of the two served the load.
    store_u32(rdram, 0xA430'000C, 0x3F);
    EXPECT_EQ(mi_mask_load_word(rdram, nullptr, 0xFFFF'FFFF'A430'000Cull), 0x3Fu) << "no context: an ordinary load";
    EXPECT_TRUE(reg.hardware.operations.empty());
    // Comes after the last check for an empty log, because from here the handler is called and
    // records the operation before refusing it. The load must then drop the handler's 0 and return
    // the 0x3F from memory.
    reg.hardware.result = 0;
    EXPECT_EQ(mi_mask_load_word(rdram, &ctx, 0xFFFF'FFFF'A430'000Cull), 0x3Fu) << "refused: an ordinary load";
    munmap(window, window_size);
}

TEST(SupportRuntimeDeathTest, RefusedHardwareOperations) {
    struct Case { void (*call)(); const char* pattern; };
    // Static so that the lambdas can use it without a capture; only captureless lambdas convert to
    // the plain function pointer in Case.
    static zadezo_context ctx{};
    const Case cases[] = {
        {[] { cop0_read(&ctx, 9); }, "in cop0_read; failing closed\nZVK-SUPPORT failure=minimal-runtime/cop0-read\n$"},
        {[] { cop0_write(&ctx, 9, 0); }, "in cop0_write; failing closed\nZVK-SUPPORT failure=minimal-runtime/cop0-write\n$"},
        {[] { cop0_tlb_op(&ctx, 0); }, "in cop0_tlb_op; failing closed\nZVK-SUPPORT failure=minimal-runtime/cop0-tlb-op\n$"},
        {[] { cop0_eret(nullptr, &ctx); }, "in cop0_eret; failing closed\nZVK-SUPPORT failure=minimal-runtime/cop0-eret\n$"},
        {[] { cache_op(nullptr, &ctx, 0, 0); }, "in cache_op; failing closed\nZVK-SUPPORT failure=minimal-runtime/cache-op\n$"},
    };
    // Each operation is tried twice in separate child processes, without a handler and with one
    // that returns 0, and both must give the same report.
    for (const Case& c : cases) {
        EXPECT_EXIT(c.call(), aborted, c.pattern) << "no handler";
        EXPECT_EXIT(
            {
                Hardware hw;
                hw.result = 0;
                register_hardware_handler(&Hardware::handle, &hw);
                c.call();
            },
            aborted, c.pattern)
            << "refused";
    }
}

TEST(SupportRuntime, ThrowingHardwareHandlerReleasesItsUse) {
    struct Thrower {
        static int handle(void*, zadezo_context*, std::uint32_t, std::uint32_t, std::uint64_t*) {
            throw std::runtime_error("refused");
        }
    };
    ASSERT_EQ(register_hardware_handler(&Thrower::handle, nullptr), 1u);
    zadezo_context ctx{};
    // Unlike a one-shot handler's exception, this one passes through cop0_read to the caller.
    EXPECT_THROW(cop0_read(&ctx, 9), std::runtime_error);
    // Removal has to succeed after the throw, so the runtime must end its use of the handler
    // during unwinding as well as on a normal return.
    EXPECT_EQ(unregister_hardware_handler(&Thrower::handle, nullptr), 1u) << "no use left in progress";
}

TEST(SupportRuntime, SectionTableIsLiveAfterPreparation) {
    ASSERT_TRUE(prepare_function_lookup());
    // Preparing again is allowed and also reports success.
    EXPECT_TRUE(prepare_function_lookup());
    EXPECT_EQ(live_section_addresses()[0], 0x8000'0400u);
    EXPECT_EQ(live_section_addresses()[1], 0u);
    EXPECT_EQ(lookup_guest_function(0x8000'0400), &leaf);
    GuestFunction entry = nullptr;
    // Gives the function through `entry` and returns the 7 from test_functions.
    EXPECT_EQ(lookup_guest_function_entry(0x8000'0400, &entry), 7u);
    EXPECT_EQ(entry, &leaf);
}

}  // namespace
}  // namespace zvk::execution
