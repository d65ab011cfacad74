/*
 * Implements the C entry points that translated code calls for guest calls, coprocessor 0, caches
 * and traps, on top of handlers registered at run time. One global slot record, guarded by a spin
 * lock, holds the handlers with their use counts; they are copied out under the lock and called
 * after it is released. A guest call takes two steps: get_function stores the target in a
 * thread-local record and returns one_shot_dispatch, which consumes it. An operation that no
 * handler performs ends the process with a report on stderr, except the interrupt mask accesses,
 * which fall back to plain memory.
 */
#include "runtime/execution/support_runtime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/execution/function_registry.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/translated_image.h"

namespace zvk::execution {
namespace {

// Indexed by the numeric value of SupportOperation, so the order must follow that enumeration and
// a new operation needs an entry in both tables.
constexpr std::string_view operation_names[] = {
    "one_shot_dispatch", "cop0_write", "cop0_read", "cop0_eret", "cache_op", "cop0_tlb_op",
    "reserved_instruction", "switch_error", "do_break", "get_function", "zadezo_syscall_handler",
    "pause_self", "dispatch_exception",
};
// Same order as the names; these spellings go into the failure= line.
constexpr std::string_view operation_forms[] = {
    "one-shot-dispatch", "cop0-write", "cop0-read", "cop0-eret", "cache-op", "cop0-tlb-op",
    "reserved-instruction", "switch-error", "do-break", "get-function", "syscall",
    "pause-self", "dispatch-exception",
};

// Guarded by the spin lock. The lock sees contention only from registration on the main thread:
// guest threads run one at a time.
struct Slots {
    std::atomic<std::uint32_t> lock{0};
    HardwareHandler hardware = nullptr;
    void* hardware_data = nullptr;
    // Counts hardware calls in progress; while it is nonzero the handler can be neither registered
    // nor unregistered.
    std::uint64_t hardware_uses = 0;
    OneShotHandler one_shot = nullptr;
    void* one_shot_data = nullptr;
    std::uint64_t calls_in_flight = 0;
    DispatchExceptionHook exception_hook = nullptr;
    void* exception_hook_data = nullptr;
    // Number of the current one-shot registration, 0 when there is none. It tells apart two
    // registrations of the same handler and data.
    std::uint64_t generation = 0;
    // Starts at 1 because 0 stands for no registration.
    std::uint64_t next_generation = 1;
    std::atomic<bool> section_table_ready{false};   // set once, under the lock; read without it
    std::uint32_t section_addresses[section_address_capacity] = {};
};

// constinit guarantees constant initialization, so registration works even from the constructors
// of other static objects.
constinit Slots g_slots;

Slots& slots() noexcept { return g_slots; }

// A snapshot of the registration and target, taken at lookup and compared with the slots again at
// dispatch.
struct OneShotCall {
    OneShotHandler handler = nullptr;
    void* data = nullptr;
    std::int32_t guest_address = 0;
    std::uint64_t generation = 0;
    bool pending = false;
};
// Initial-exec TLS: the programs link the runtime statically, and the general model's lookup call
// would cost more than the rest of a guest call.
[[gnu::tls_model("initial-exec")]] thread_local OneShotCall t_pending_call;

// Not recursive: a thread that takes the lock while holding it spins forever. Handlers and hooks
// are therefore called with no guard alive.
class SpinGuard {
public:
    explicit SpinGuard(std::atomic<std::uint32_t>& lock) noexcept : m_lock(lock) {
        // The exchange returns the old value, so reading 0 means this thread took the lock.
        // Acquire makes the previous holder's writes visible.
        while (m_lock.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    // A release store frees the lock as the exchange would, without a second locked instruction.
    ~SpinGuard() { m_lock.store(0, std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic<std::uint32_t>& m_lock;
};

void write_stderr(std::string_view text) noexcept { std::fwrite(text.data(), 1, text.size(), stderr); }

// Writes a readable sentence and then a line with a fixed prefix. A break at pc 0x80002000 ends
// its second line with minimal-runtime/do-break-80002000; with an empty detail the dash is left
// out too.
[[noreturn]] void report_and_abort(std::string_view name, std::string_view form, std::string_view detail) noexcept {
    write_stderr("zvk minimal runtime: unsupported operation in ");
    write_stderr(name);
    write_stderr("; failing closed\n");
    write_stderr("ZVK-SUPPORT failure=minimal-runtime/");
    write_stderr(form);
    if (!detail.empty()) {
        write_stderr("-");
        write_stderr(detail);
    }
    write_stderr("\n");
    // abort() need not flush streams, so the report is pushed out first.
    std::fflush(stderr);
    std::abort();
}

struct HexDigits {
    // Eight digits and a terminating zero; view() leaves the zero out.
    char text[9];
    std::string_view view() const noexcept { return {text, 8}; }
};

HexDigits hex8(std::uint32_t value) noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    HexDigits out{};
    // Filled from the right, one nibble at a time, which keeps leading zeros: 0x1a becomes
    // 0000001a.
    for (int i = 7; i >= 0; --i) {
        out.text[i] = digits[value & 15];
        value >>= 4;
    }
    return out;
}

// Under the lock.
bool install_section_table_locked(Slots& s) noexcept {
    // The caller holds the lock, which already orders this read, so relaxed is enough.
    if (s.section_table_ready.load(std::memory_order_relaxed)) return true;
    const std::uint32_t count = ::section_count();
    // An image with no sections, or with more than the array can hold, is refused before anything
    // is changed.
    if (count < 1 || count > section_address_capacity) return false;
    std::memset(s.section_addresses, 0, sizeof s.section_addresses);
    // On failure the flag stays false, so a later call tries the installation again.
    if (::install_section_addresses(s.section_addresses, section_address_capacity) != 1) return false;
    // The release store comes after the table is filled, so a reader that sees true with an
    // acquire load also sees the entries.
    s.section_table_ready.store(true, std::memory_order_release);
    return true;
}

// Calls the hardware handler outside the lock; false when there is none or it refused.
bool call_hardware(zadezo_context* ctx, HardwareOperation operation, std::uint32_t argument,
                   std::uint64_t* value) {
    Slots& s = slots();
    HardwareHandler handler;
    void* data;
    {
        SpinGuard guard(s.lock);
        handler = s.hardware;
        data = s.hardware_data;
        if (handler == nullptr) return false;
        // Raised in the same lock hold that reads the handler, so it cannot be unregistered
        // between the copy and the call.
        ++s.hardware_uses;
    }
    // A destructor lowers the count, so it also drops when the handler throws.
    struct UseRelease {
        Slots& s;
        ~UseRelease() {
            SpinGuard guard(s.lock);
            --s.hardware_uses;
        }
    } release{s};
    // Only a result of exactly 1 counts as performed. The result is computed before the release
    // object is destroyed.
    return handler(data, ctx, static_cast<std::uint32_t>(operation), argument, value) == 1;
}

}  // namespace

void fail_closed(SupportOperation operation, std::string_view detail) noexcept {
    const auto index = static_cast<std::uint32_t>(operation);
    report_and_abort(operation_names[index], operation_forms[index], detail);
}

void fail_closed_unavailable(std::string_view name, std::string_view form) noexcept {
    report_and_abort(name, form, {});
}

bool register_dispatch_exception_hook(DispatchExceptionHook hook, void* data) noexcept {
    Slots& s = slots();
    SpinGuard guard(s.lock);
    // There is room for one hook: a second registration is refused until the first is removed with
    // the same hook and data.
    if (hook == nullptr || s.exception_hook != nullptr) return false;
    s.exception_hook = hook;
    s.exception_hook_data = data;
    return true;
}

bool unregister_dispatch_exception_hook(DispatchExceptionHook hook, void* data) noexcept {
    Slots& s = slots();
    SpinGuard guard(s.lock);
    if (hook == nullptr || s.exception_hook != hook || s.exception_hook_data != data) return false;
    s.exception_hook = nullptr;
    s.exception_hook_data = nullptr;
    return true;
}

const std::uint32_t* live_section_addresses() noexcept {
    // The overlay registry may install a table of its own; translated code must follow it.
    const std::uint32_t* live = linked_function_registry().live_addresses();
    // Without a table from the registry this falls back to the runtime's own array, which holds
    // zeros until the section table is installed.
    return live != nullptr ? live : slots().section_addresses;
}

}  // namespace zvk::execution

using namespace zvk::execution;

extern "C" {

std::uint32_t register_hardware_handler(HardwareHandler handler, void* data) {
    Slots& s = slots();
    SpinGuard guard(s.lock);
    // A handler already in place is not replaced; it has to be unregistered first.
    if (handler == nullptr || s.hardware != nullptr || s.hardware_uses != 0) return 0;
    s.hardware = handler;
    s.hardware_data = data;
    return 1;
}

std::uint32_t unregister_hardware_handler(HardwareHandler handler, void* data) {
    Slots& s = slots();
    SpinGuard guard(s.lock);
    if (s.hardware != handler || s.hardware_data != data || s.hardware == nullptr || s.hardware_uses != 0) return 0;
    s.hardware = nullptr;
    s.hardware_data = nullptr;
    return 1;
}

std::uint32_t register_one_shot_handler(OneShotHandler handler, void* data) {
    if (handler == nullptr) return 0;
    Slots& s = slots();
    SpinGuard guard(s.lock);
    // Refusing at the largest value keeps the generation from wrapping round to numbers already
    // used.
    if (s.one_shot != nullptr || s.calls_in_flight != 0 || s.next_generation == ~std::uint64_t{0}) return 0;
    s.one_shot = handler;
    s.one_shot_data = data;
    // The first registration gets 1 and the next gets 2. A call looked up under 1 is thus refused
    // after a re-registration, even with the same handler and data.
    s.generation = s.next_generation++;
    return 1;
}

std::uint32_t unregister_one_shot_handler(OneShotHandler handler, void* data) {
    if (handler == nullptr) return 0;
    Slots& s = slots();
    SpinGuard guard(s.lock);
    // A handler cannot unregister itself from inside a dispatched call, since that call is still
    // counted.
    if (s.one_shot != handler || s.one_shot_data != data || s.calls_in_flight != 0) return 0;
    s.one_shot = nullptr;
    s.one_shot_data = nullptr;
    s.generation = 0;
    return 1;
}

bool prepare_function_lookup() {
    Slots& s = slots();
    SpinGuard guard(s.lock);
    return install_section_table_locked(s);
}

// The returned pointer is the same for every target; the address travels in the thread's pending
// record. The caller must run it on this thread before the next lookup, because a lookup with a
// call still pending fails closed.
GuestFunction get_function(std::int32_t guest_address) {
    Slots& s = slots();
    // The pending call is private to this thread: only the registration needs the lock.
    if (!t_pending_call.pending) {
        SpinGuard guard(s.lock);
        // The section table is installed on first use if prepare_function_lookup has not done it
        // already.
        if ((s.section_table_ready.load(std::memory_order_acquire) || install_section_table_locked(s)) &&
            s.one_shot != nullptr) {
            t_pending_call = {s.one_shot, s.one_shot_data, guest_address, s.generation, true};
            return one_shot_dispatch;
        }
    }
    fail_closed(SupportOperation::get_function);
}

void one_shot_dispatch(std::uint8_t* rdram, zadezo_context* ctx) {
    Slots& s = slots();
    const OneShotCall call = t_pending_call;
    // Cleared before the handler runs, so that guest code started by it can look up and dispatch
    // calls of its own.
    t_pending_call = OneShotCall{};
    bool valid;
    {
        SpinGuard guard(s.lock);
        // The registration must still be the one seen at lookup; the in-flight count raised with
        // this check then blocks unregistering during the call.
        valid = call.pending && call.handler != nullptr && s.one_shot == call.handler &&
                s.one_shot_data == call.data && s.generation == call.generation;
        if (valid) ++s.calls_in_flight;
    }
    if (!valid) fail_closed(SupportOperation::one_shot_dispatch);
    int result = 0;
    std::exception_ptr error;
    try {
        result = call.handler(call.data, call.guest_address, rdram, ctx);
    } catch (...) {
        // The exception is held back so that the in-flight count is lowered before anyone acts on
        // the error.
        error = std::current_exception();
    }
    bool same_registration;
    {
        SpinGuard guard(s.lock);
        same_registration = s.one_shot == call.handler && s.one_shot_data == call.data &&
                            s.generation == call.generation && s.calls_in_flight != 0;
        if (same_registration) --s.calls_in_flight;
    }
    if (!same_registration) fail_closed(SupportOperation::one_shot_dispatch);
    if (error) {
        DispatchExceptionHook hook;
        void* hook_data;
        {
            SpinGuard guard(s.lock);
            hook = s.exception_hook;
            hook_data = s.exception_hook_data;
        }
        // The hook gets the guest address and the exception, with the lock released. If it
        // returns, or none is set, the process still ends below.
        if (hook != nullptr) hook(hook_data, static_cast<std::uint32_t>(call.guest_address), error);
        fail_closed(SupportOperation::dispatch_exception);
    }
    // Zero means the handler did not perform the call, so going on would skip a guest function
    // silently.
    if (result == 0) fail_closed(SupportOperation::one_shot_dispatch);
}

std::uint32_t cop0_status_read(zadezo_context* ctx) { return ctx->status; }

void cop0_status_write(zadezo_context* ctx, std::uint32_t value) {
    ctx->status = value;
    // Must follow the store, because it takes the mode from the context and not from the value.
    apply_float_register_mode(*ctx);
}

std::uint64_t cop0_read(zadezo_context* ctx, std::uint32_t reg) {
    // Register 12, the Status register, lives in the context, so reading it works without a
    // hardware handler.
    if (reg == 12) return ctx->status;
    std::uint64_t value = 0;
    if (!call_hardware(ctx, HardwareOperation::cop0_read, reg, &value)) fail_closed(SupportOperation::cop0_read);
    return value;
}

void cop0_write(zadezo_context* ctx, std::uint32_t reg, std::uint64_t value) {
    if (reg == 12) {
        // Status takes the same path as a direct status write, so the float register mode is
        // updated here too; the upper 32 bits are dropped.
        cop0_status_write(ctx, static_cast<std::uint32_t>(value));
        return;
    }
    if (!call_hardware(ctx, HardwareOperation::cop0_write, reg, &value)) fail_closed(SupportOperation::cop0_write);
}

void cop0_tlb_op(zadezo_context* ctx, std::uint32_t kind) {
    // The handler expects a value cell; this operation passes 0 in and ignores what comes back.
    std::uint64_t value = 0;
    if (!call_hardware(ctx, HardwareOperation::tlb, kind, &value)) fail_closed(SupportOperation::cop0_tlb_op);
}

void cop0_eret(std::uint8_t*, zadezo_context* ctx) {
    std::uint64_t value = 0;
    if (!call_hardware(ctx, HardwareOperation::eret, 0, &value)) fail_closed(SupportOperation::cop0_eret);
}

void cache_op(std::uint8_t*, zadezo_context* ctx, std::uint32_t operation, std::uint64_t address) {
    // The address goes in through the value cell, as the argument already carries the cache
    // operation.
    std::uint64_t value = address;
    if (!call_hardware(ctx, HardwareOperation::cache, operation, &value)) fail_closed(SupportOperation::cache_op);
}

std::uint32_t mi_mask_load_word(std::uint8_t* rdram, zadezo_context* ctx, std::uint64_t address) {
    // The comparison covers all 64 bits, so only the sign-extended form of the register address
    // reaches the handler. A refusal or a missing handler leads to the ordinary load.
    if (address == mi_mask_register_sign_extended && ctx != nullptr) {
        std::uint64_t value = 0;
        if (call_hardware(ctx, HardwareOperation::mi_mask_read, mi_mask_register, &value))
            return static_cast<std::uint32_t>(value);
    }
    // An ordinary load: the MMIO monitor completes it for device pages.
    return load_u32(rdram, address);
}

void mi_mask_store_word(std::uint8_t* rdram, zadezo_context* ctx, std::uint64_t address, std::uint32_t value) {
    if (address == mi_mask_register_sign_extended && ctx != nullptr) {
        std::uint64_t cell = value;
        // The plain store below runs only if the handler did not take the write, so the value is
        // not stored twice.
        if (call_hardware(ctx, HardwareOperation::mi_mask_write, mi_mask_register, &cell)) return;
    }
    store_u32(rdram, address, value);
}

void do_break(std::uint32_t pc) { fail_closed(SupportOperation::do_break, hex8(pc).view()); }

// Prints its own line first, since fail_closed does not return and its report carries only the pc,
// not the table or the function name.
void switch_error(const char* function_name, std::uint32_t pc, std::uint32_t table) {
    write_stderr("zvk switch trap: pc=0x");
    write_stderr(hex8(pc).view());
    write_stderr(" table=0x");
    write_stderr(hex8(table).view());
    write_stderr(" function=");
    write_stderr(function_name != nullptr ? std::string_view(function_name) : std::string_view("(unknown)"));
    write_stderr("\n");
    fail_closed(SupportOperation::switch_error, hex8(pc).view());
}

void pause_self(std::uint8_t* rdram) {
    Slots& s = slots();
    OneShotHandler handler;
    void* data;
    {
        SpinGuard guard(s.lock);
        handler = s.one_shot;
        data = s.one_shot_data;
    }
    if (handler != nullptr) {
        // The caller supplies no context, so the handler gets a zero-initialized one that lives on
        // this stack frame.
        zadezo_context fresh{};
        handler(data, pause_pseudo_address, rdram, &fresh);
    }
    // The handler must not return for the pause pseudo-address.
    fail_closed(SupportOperation::pause_self);
}

}  // extern "C"
