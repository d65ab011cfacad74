// The diagnostic traces of the CPU-drawn effects: the line output's queue and changed pixels, the
// target draw with its forced draw byte, and the rain and weather routines' calls, returns and
// state words. Every record goes to the gameplay trace, which drops it while it is not active.

#include <memory>
#include <utility>

#include "game/native/cpu_effects.h"
#include "game/native/internal/cpu_effects_private.h"
#include "game/native/internal/display_list_private.h"
#include "game/native/internal/hook_support.h"
#include "runtime/guest_os/execution_local_context.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {

// Watches chosen guest calls through begin and end pairs that CpuEffects::attach installs as call
// scopes. A begin function decides whether the call is traced, records its inputs and pushes what
// the end needs onto an execution-local stack; the end pops the newest item, so nested calls pair
// up in reverse order. The target draw pair also changes guest memory for the length of the call
// and puts it back. This per-thread depth is above zero while a traced main_cpu_effects call is
// open, which lets shared routines be counted as weather work only then.
int& main_cpu_effects_depth() noexcept {
    thread_local int depth = 0;
    return depth;
}

namespace detail {

namespace fx = cpu_effects;

namespace {

constexpr std::uint32_t forced_draw_byte = 9;

// Keeps the low 32 bits, dropping the sign extension that a guest address such as 0x8010'0854
// carries in a 64-bit register.
std::uint32_t reg(const zadezo_context& ctx, unsigned n) noexcept { return static_cast<std::uint32_t>(ctx.gpr[n]); }

// Asked before image copies and state reads, so that they are skipped while nothing records.
bool trace_active(const guest_os::DispatchCall& call) noexcept {
    const diagnostics::GameplayTrace* t = call.session.gameplay_trace;
    return t != nullptr && t->recording();
}

void record(const guest_os::DispatchCall& call, const char* event, const std::uint64_t* values, std::size_t count) {
    if (diagnostics::GameplayTrace* t = call.session.gameplay_trace) t->record_span(event, values, count);
}

/// A copy of guest bytes [address, address + size) as RAM holds them: the whole words around
/// them in host order, so an image at any halfword is read back by guest offset.
struct ImageCopy {
    // end_weather_trace tests this for 0 to tell whether a copy was taken.
    std::uint32_t physical = 0;  // 0: none
    std::uint32_t size = 0;
    std::vector<std::uint8_t> words;

    static std::uint32_t base_of(std::uint32_t physical) noexcept { return physical & ~3u; }
    // Checks no bounds itself: callers first ask the memory context whether the range lies in RAM.
    void take(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t bytes) {
        physical = address & 0x1FFF'FFFFu;
        size = bytes;
        // Widens the range to whole words: physical 0x1002 with 6 bytes copies 0x1000 to 0x1008.
        // Host order swaps bytes within a word, so a partial word could not be read back.
        const std::uint32_t base = base_of(physical), end = (physical + bytes + 3u) & ~3u;
        words.assign(rdram + base, rdram + end);
    }
    /// The pixels that differ between the copy and RAM now.
    std::uint64_t changed(const std::uint8_t* rdram) const {
        const std::uint32_t base = base_of(physical);
        const std::uint8_t* now = rdram + base;
        std::uint64_t count = 0;
        // Steps over two-byte pixels from the image's offset in its first word. For physical
        // 0x1002 and size 6, q takes 2, 4 and 6, which is three pixels. The copy and RAM both
        // start on a word boundary, so the same q ^ 3 finds a guest byte in either; an odd last
        // byte is left out.
        for (std::uint32_t q = physical - base; q + 1 < physical - base + size; q += 2)
            if (words[q ^ 3u] != now[q ^ 3u] || words[(q + 1) ^ 3u] != now[(q + 1) ^ 3u]) ++count;
        return count;
    }
};

// ---- Line output -------------------------------------------------------------------------------

struct ReticleLineTrace {
    ImageCopy image;
};
using ReticleLineTraces = std::vector<std::unique_ptr<ReticleLineTrace>>;

// ---- Target draw -------------------------------------------------------------------------------

struct ShurikenForce {
    std::uint32_t byte_address = 0;
    std::uint8_t saved = 0;
};
/// The forced draw bytes of the open target draws.
struct ShurikenDrawTraces {
    // Kept as a stack, because the last byte forced has to be the first restored.
    std::vector<ShurikenForce> open;
};

// ---- Weather -----------------------------------------------------------------------------------

struct WeatherTrace {
    // Remembered at the start, since the return record and the choice of state dump depend on it.
    std::uint32_t routine = 0;
    ImageCopy image;
};
using WeatherTraces = std::vector<std::unique_ptr<WeatherTrace>>;

bool is_weather_routine(std::uint32_t a) noexcept {
    switch (a) {
        case fx::setup_weather:
        case fx::do_weather:
        case fx::weather_draw_primary:
        case fx::weather_draw_secondary:
        case fx::main_cpu_effects:
        case fx::rain_fast_draw: return true;
        // These two are weather work only inside a traced main_cpu_effects call; at depth 0 they
        // are ignored.
        case fx::fade_on:
        case fx::module_loaded: return main_cpu_effects_depth() > 0;
        default: return a >= fx::weather_overlay && a <= fx::weather_overlay_end;
    }
}

/// The weather's state words; reads outside RAM raise "invalid mod memory range".
void record_state(const guest_os::DispatchCall& call, std::uint32_t routine, const char* name) {
    const GameMemoryContext memory = memory_of(call);
    // Slots 0 and 1 hold the retrace count and the routine, 2 to 7 the six states, 8 to 10 the
    // fixed addresses, 11 the post state and 12 the screen. A new word needs the array size and
    // the count passed to record changed together.
    std::uint64_t values[13] = {call.session.progress().vi_retraces, routine};
    static constexpr const char* states[] = {"diagnostic.weatherState0", "diagnostic.weatherState1",
                                             "diagnostic.weatherState2", "diagnostic.weatherState3",
                                             "diagnostic.weatherState4", "diagnostic.weatherState5"};
    for (std::size_t i = 0; i < 6; ++i) values[2 + i] = memory.read_resident_u32(states[i], 0);
    values[8] = memory.read_u32(0x8010'0854);
    values[9] = memory.read_u32(0x8010'0860);
    values[10] = memory.read_u32(0x8010'086C);
    values[11] = memory.read_resident_u32("diagnostic.weatherPostState", 0);
    values[12] = memory.read_resident_u32("globals.currentScreen", 0);
    record(call, name, values, 13);
}

}  // namespace

bool begin_reticle_line_trace(CpuEffects& effects, guest_os::TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    // The cheap tests come first, because the scope's begin runs ahead of a guest routine and
    // usually need not touch memory.
    if (!effects.links().reticle_lines_trace || d.guest_address != fx::output_lines || !trace_active(d)) return false;
    const GameMemoryContext memory = memory_of(d);
    // Makes sure the reads below cannot leave RAM; if a range is missing, the call simply goes
    // untraced.
    if (!memory.is_resident("globals.currentScreen") || !memory.contains(fx::line_selector, 4) ||
        !memory.contains(fx::line_counts, 8))
        return false;
    const std::uint32_t image = memory.read_resident_u32("globals.currentScreen", 0);
    if (!memory.contains(image, capture_image_bytes)) return false;
    auto trace = std::make_unique<ReticleLineTrace>();
    // Has to be taken before the guest routine draws, as it is the baseline for the changed
    // pixels.
    trace->image.take(d.rdram, image, capture_image_bytes);
    const std::uint64_t values[] = {d.session.progress().vi_retraces, image, memory.read_u32(fx::line_selector),
                                    memory.read_u32(fx::line_counts), memory.read_u32(fx::line_counts + 4)};
    record(d, "reticle-line-queue", values, std::size(values));
    // Pushed last, so an exception in the reads or the record above leaves no open trace behind.
    guest_os::execution_local<ReticleLineTraces>().push_back(std::move(trace));
    return true;
}

void end_reticle_line_trace(guest_os::TranslatedCall& call) {
    ReticleLineTraces& open = guest_os::execution_local<ReticleLineTraces>();
    if (open.empty()) return;
    // Taken off the stack before anything is recorded, so a throw below cannot leave it to be
    // paired with a later call.
    const std::unique_ptr<ReticleLineTrace> trace = std::move(open.back());
    open.pop_back();
    const guest_os::DispatchCall& d = call.dispatch;
    // The image is given here as a physical address, while the queue record has the guest address:
    // 0x8030'0000 there would be 0x0030'0000 here.
    const std::uint64_t values[] = {d.session.progress().vi_retraces, trace->image.physical,
                                    trace->image.changed(d.rdram)};
    record(d, "reticle-line-output", values, std::size(values));
}

// Does not ask whether the trace is recording: the byte is forced whenever the link is on, and
// only the record is dropped.
bool begin_shuriken_draw_trace(CpuEffects& effects, guest_os::TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    if (!effects.links().shuriken_draw_trace || d.guest_address != fx::target_draw) return false;
    const GameMemoryContext memory = memory_of(d);
    // Accepts addresses whose top three bits are 100, from 0x8000'0000 to 0x9FFF'FFFF, with the
    // full length in RAM.
    const auto kseg0 = [&](std::uint32_t address, std::uint32_t bytes) {
        return (address & 0xE000'0000u) == 0x8000'0000u && memory.contains(address, bytes);
    };
    const std::uint32_t target = d.a(0);
    if (!kseg0(target, 1'476) || !memory.is_resident("globals.selectedPlayer")) return false;
    const std::uint32_t player = memory.read_resident_u32("globals.selectedPlayer", 0);
    if (!kseg0(player, 1'336) || memory.read_u8(target) != 0) return false;
    // Two bits allow 0 to 3, but only 0 to 2 select a byte, so 3 leaves the draw alone.
    const std::uint32_t kind = memory.read_u8(target + 1) & 3u;
    if (kind >= 3) return false;
    // Gives player offsets 460, 578 or 696, all within the 1,336 bytes checked above, so the write
    // needs no further check.
    const std::uint32_t byte_address = player + 460 + 118 * kind;
    const std::uint8_t saved = memory.read_u8(byte_address);
    memory.write_u8(byte_address, forced_draw_byte);
    // Without this entry the end function would have nothing to restore and the forced byte would
    // stay in guest memory.
    guest_os::execution_local<ShurikenDrawTraces>().open.push_back({byte_address, saved});
    const std::uint64_t values[] = {d.session.progress().vi_retraces, target, byte_address, saved, forced_draw_byte};
    record(d, "reticle-draw-fixture", values, std::size(values));
    return true;
}

// Restoring in reverse order also works when nested draws force the same byte: if it was 2, the
// outer call saved 2 and the inner one 9, so the ends write 9 and then 2.
void end_shuriken_draw_trace(guest_os::TranslatedCall& call) {
    std::vector<ShurikenForce>& open = guest_os::execution_local<ShurikenDrawTraces>().open;
    if (open.empty()) return;
    const ShurikenForce force = open.back();
    open.pop_back();
    memory_of(call.dispatch).write_u8(force.byte_address, force.saved);
}

bool begin_weather_trace(CpuEffects& effects, guest_os::TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    if (!effects.links().weather_trace || !trace_active(d)) return false;
    const GameMemoryContext memory = memory_of(d);
    const zadezo_context& ctx = *d.ctx;
    const std::uint32_t address = d.guest_address, sp = reg(ctx, 29);
    const std::uint64_t vi = d.session.progress().vi_retraces;
    // Checked once for all stack arguments. With a stack pointer outside RAM the weather records
    // show 0 for them instead of raising.
    const bool stack = memory.contains(sp, 32);
    const auto stack_word = [&](std::uint32_t offset) -> std::uint64_t { return stack ? memory.read_u32(sp + offset) : 0; };
    if (address == fx::cpu_line) {
        const std::uint32_t s1 = reg(ctx, 17);
        // The line routine serves other callers too, so the return address picks out the rain's
        // calls. The test for s1 below 12 keeps s1 - 12 from wrapping.
        if (d.ra() != fx::rain_line_return || s1 < 12 || !memory.contains(s1 - 12, 12) || !stack) return false;
        const std::uint32_t drop = s1 - 12;
        const std::uint64_t values[] = {vi, d.a(0), reg(ctx, 16), drop, d.a(3), stack_word(16), stack_word(20),
                                        stack_word(24), stack_word(28), memory.read_u32(drop), memory.read_u32(drop + 4),
                                        memory.read_u32(drop + 8)};
        record(d, "rain-stroke", values, std::size(values));
        return false;  // no return record
    }
    if (!is_weather_routine(address)) return false;
    auto trace = std::make_unique<WeatherTrace>();
    trace->routine = address;
    // Lowered again by end_weather_trace, so from here on this path has to answer true for the
    // pair to balance.
    if (address == fx::main_cpu_effects) main_cpu_effects_depth() += 1;
    const std::uint64_t values[] = {vi, address, d.a(0), d.a(1), d.a(2), d.a(3),
                                    stack_word(16), stack_word(20), stack_word(24), stack_word(28)};
    record(d, "weather-call", values, std::size(values));
    WeatherTraces& open = guest_os::execution_local<WeatherTraces>();
    open.push_back(std::move(trace));
    WeatherTrace& t = *open.back();
    // These three log the state words on entry; end_weather_trace logs them on return for
    // setup_weather and weather_draw_primary.
    if (address == fx::main_cpu_effects || address == fx::setup_weather || address == fx::do_weather)
        record_state(d, address, "weather-state");
    if (address == fx::rain_fast_draw) {
        const std::uint32_t width = d.a(1), height = d.a(2), image = d.a(0);
        // Multiplied in 64 bits, since width and height come straight from registers and a 32-bit
        // product could wrap to a small size that passes the limit.
        const std::uint64_t bytes = std::uint64_t{width} * height * 2;
        // If any test fails, the call is still traced, but without a copy, and the end writes no
        // pixel record.
        if (width >= 1 && width <= 1'024 && height >= 1 && height <= 512 && bytes <= fx::weather_image_limit &&
            (image & 0xE000'0000u) == 0x8000'0000u && memory.contains(image, bytes))
            t.image.take(d.rdram, image, static_cast<std::uint32_t>(bytes));
    }
    return true;
}

void end_weather_trace(guest_os::TranslatedCall& call) {
    WeatherTraces& open = guest_os::execution_local<WeatherTraces>();
    if (open.empty()) return;
    const std::unique_ptr<WeatherTrace> trace = std::move(open.back());
    open.pop_back();
    const guest_os::DispatchCall& d = call.dispatch;
    const std::uint64_t vi = d.session.progress().vi_retraces;
    // The depth pairs with the traced call even when a record below raises.
    struct Depth {
        // Set only for main_cpu_effects, the one routine whose start raised the depth.
        bool lower;
        ~Depth() {
            if (lower) main_cpu_effects_depth() -= 1;
        }
    } depth{trace->routine == fx::main_cpu_effects};
    if (trace->image.physical != 0) {
        // The size is halved to give a pixel count, comparable with the changed pixels next to it.
        const std::uint64_t values[] = {vi, trace->image.physical, trace->image.size / 2, trace->image.changed(d.rdram)};
        record(d, "rain-pixel-output", values, std::size(values));
    }
    // Register 2 is v0, where the MIPS calling convention returns a value.
    const std::uint64_t values[] = {vi, trace->routine, d.reg(2)};
    record(d, "weather-return", values, std::size(values));
    if (trace->routine == fx::setup_weather || trace->routine == fx::weather_draw_primary)
        record_state(d, trace->routine, "weather-after-setup");
}

}  // namespace detail

// ---- Set-up --------------------------------------------------------------------------------------

namespace {

// Builds a scope from a begin and end pair given as template arguments, so the lambdas capture
// nothing and get the CpuEffects back through the data pointer. The scope keeps that raw pointer,
// so the object must outlive the path's use of it.
template <bool (*Begin)(CpuEffects&, guest_os::TranslatedCall&), void (*End)(guest_os::TranslatedCall&)>
guest_os::CallScope scope_of(CpuEffects& effects, std::uint32_t address, std::uint64_t filter) {
    return {[](void* data, guest_os::TranslatedCall& call) { return Begin(*static_cast<CpuEffects*>(data), call); },
            [](void*, guest_os::TranslatedCall& call) { End(call); }, &effects, address, filter};
}

// Merges the bits of several routines into one 64-bit mask. Distinct addresses can share a bit, so
// a begin function still has to check the address itself.
std::uint64_t filter_of(std::initializer_list<std::uint32_t> routines) noexcept {
    std::uint64_t filter = 0;
    for (const std::uint32_t a : routines) filter |= guest_os::scope_filter_bit(a);
    return filter;
}

bool begin_display_list_observer(CpuEffects& effects, guest_os::TranslatedCall& call) {
    // Turns away calls that passed the filter without being display list routines; they get no
    // observer.
    if (detail::display_list_kind(call.guest_address()) == 0) return false;
    detail::emplace_display_list_call_observer(effects, call);
    return true;
}

}  // namespace

CpuEffects::CpuEffects(const CpuEffectLinks& links)
    : m_links(links), m_display_list(std::make_unique<detail::DisplayListCaptureState>()) {}

// Defined here, where DisplayListCaptureState is complete, as unique_ptr needs in order to delete
// it.
CpuEffects::~CpuEffects() = default;

std::uint64_t CpuEffects::recoloured_pixels() const noexcept { return m_display_list->recoloured_pixels; }

// Installs only the scopes whose links are on, except for the display list observer, which goes in
// regardless. Scopes and the after-call step keep a pointer to this object, so it must stay alive
// and in place while the path can call them.
void CpuEffects::attach(guest_os::GameCallPath& path) {
    namespace fx = cpu_effects;
    using guest_os::ScopeSlot;
    // One routine is watched here, so its address is given and the filter stays 0; scopes for
    // several routines give address 0 and a mask.
    if (m_links.shuriken_draw_trace)
        path.scopes.install(ScopeSlot::shuriken_draw_trace,
                            scope_of<&detail::begin_shuriken_draw_trace, &detail::end_shuriken_draw_trace>(
                                *this, fx::target_draw, 0));
    if (m_links.reticle_lines_trace)
        path.scopes.install(ScopeSlot::reticle_line_trace,
                            scope_of<&detail::begin_reticle_line_trace, &detail::end_reticle_line_trace>(
                                *this, fx::output_lines, 0));
    // The weather overlay's routines span many filter bits: the weather slot looks at every call.
    if (m_links.weather_trace)
        path.scopes.install(ScopeSlot::weather_trace,
                            scope_of<&detail::begin_weather_trace, &detail::end_weather_trace>(*this, 0, 0));
    if (m_links.enhancements != nullptr)
        path.scopes.install(ScopeSlot::reticle_capture,
                            scope_of<&detail::emplace_reticle_capture, &detail::end_reticle_capture>(
                                *this, 0,
                                filter_of({fx::target_draw, fx::push_model_matrix, fx::draw_line, fx::plot_three,
                                           fx::plot_two, fx::output_lines})));
    // Needs both the enhancements object and the rain link; either one missing leaves the slot
    // untouched.
    if (m_links.enhancements != nullptr && m_links.rain_capture)
        path.scopes.install(ScopeSlot::rain_presentation_capture,
                            scope_of<&detail::emplace_rain_presentation_capture, &detail::end_rain_presentation_capture>(
                                *this, 0, filter_of({fx::rain_fast_draw, fx::cpu_line})));
    // The observer records and publishes in every mode; its edits follow rendering enhancements.
    std::uint64_t routines = 0;
    for (const std::uint32_t a : detail::display_list::routines) routines |= guest_os::scope_filter_bit(a);
    path.scopes.install(ScopeSlot::display_list_call_observer,
                        scope_of<&begin_display_list_observer, &detail::end_display_list_call_observer>(*this, 0,
                                                                                                          routines));
    // Uses the same mask as the observer, so the finishing step looks at the same set of calls.
    path.after(guest_os::AfterCall::finish_display_list_call)
        .add({[](void* data, guest_os::TranslatedCall& call) {
                  detail::finish_display_list_call(*static_cast<CpuEffects*>(data), call);
              },
              this, 0, routines});
}

}  // namespace zvk::game
