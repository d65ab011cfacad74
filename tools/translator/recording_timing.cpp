/*
 * Answers the timing hooks that translated guest code calls from values a test sets beforehand,
 * and appends one event per accounting call to a single process-wide record. A test prepares the
 * answers, runs the code, then reads the events back directly or through the filtering and
 * expanding queries. Events and answers persist between runs until the record is reset. The two
 * MMIO helpers leave the record alone and go straight to guest memory.
 */
#include "tools/translator/recording_timing.h"

#include <cfenv>

#include "runtime/execution/execution.h"

namespace zvk::translator_test {

// The function-local static is built on first use, so the hooks and the tests share it whatever
// order static initialisation takes.
RecordingTiming& recording_timing() {
    static RecordingTiming instance;
    return instance;
}

// Expands batches into single pcs, 4 bytes apart. A loop at 0x100 with count 2 and 3 accepted
// iterations yields 0x100, 0x104 three times over.
std::vector<std::uint32_t> RecordingTiming::accounted_pcs() const {
    std::vector<std::uint32_t> pcs;
    for (const TimingEvent& e : events) {
        switch (e.call) {
        case TimingCall::step:
        case TimingCall::step_counted: pcs.push_back(e.pc); break;
        case TimingCall::integer_block:
        case TimingCall::cached_block:
            // A refused block adds nothing, and any nonzero answer adds the block once, not that
            // many times.
            if (e.accepted)
                for (std::uint32_t k = 0; k < e.count; ++k) pcs.push_back(e.pc + 4 * k);
            break;
        case TimingCall::loop:
            for (std::uint32_t i = 0; i < e.accepted; ++i)
                for (std::uint32_t k = 0; k < e.count; ++k) pcs.push_back(e.pc + 4 * k);
            break;
        }
    }
    return pcs;
}

std::vector<TimingEvent> RecordingTiming::steps() const {
    std::vector<TimingEvent> out;
    for (const TimingEvent& e : events)
        if (e.call == TimingCall::step || e.call == TimingCall::step_counted) out.push_back(e);
    return out;
}

std::vector<TimingEvent> RecordingTiming::batches() const {
    std::vector<TimingEvent> out;
    for (const TimingEvent& e : events)
        if (e.call != TimingCall::step && e.call != TimingCall::step_counted) out.push_back(e);
    return out;
}

}  // namespace zvk::translator_test

using zvk::translator_test::recording_timing;
using zvk::translator_test::TimingCall;
using zvk::translator_test::TimingEvent;

namespace {
TimingEvent event(TimingCall call, std::uint32_t flags, std::uint32_t pc, std::uint32_t word, std::uint32_t count = 0,
                  std::uint32_t accepted = 0) {
    TimingEvent e;
    e.call = call;
    e.flags = flags;
    e.pc = pc;
    e.word = word;
    e.count = count;
    e.accepted = accepted;
    return e;
}
}  // namespace

namespace {
// Call this only after pushing the step's event, since it reads both the step index and the event
// from the end of the record.
void after_step() {
    auto& r = recording_timing();
    // The index counts steps only, so batch events do not shift it. A listed step leaves slice
    // unchanged: with a poll body of 4 and one such step, slice grows by 3 and
    // repeat_poll_iteration does not call the loop hook.
    if (r.step_slices && session_timing_pointer != nullptr && r.slow_steps.count(r.steps().size() - 1) == 0)
        session_timing_pointer->slice += 1;
    // The callback gets a reference into events, so it must not append to or reset the record.
    if (r.after_event) r.after_event(r.events.back());
}
}  // namespace

extern "C" {

void step_instruction(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context*) {
    recording_timing().events.push_back(event(TimingCall::step, flags, pc, word));
    after_step();
}
void step_instruction_counted(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context*) {
    recording_timing().events.push_back(event(TimingCall::step_counted, flags, pc, word));
    after_step();
}
// Unlike a step, a block call neither advances slice nor runs after_event.
int account_integer_block(std::uint32_t first_pc, std::uint32_t count, std::uint32_t last_word, zadezo_context*) {
    auto& r = recording_timing();
    r.events.push_back(event(TimingCall::integer_block, 0, first_pc, last_word, count,
                             static_cast<std::uint32_t>(r.integer_block_answer)));
    return r.integer_block_answer;
}
int account_cached_instruction_block(std::uint32_t first_pc, std::uint32_t count, std::uint32_t last_word,
                                     std::uint32_t extra_cycles, int has_fpu, const std::uint64_t* addresses,
                                     const std::uint8_t* descriptors, std::uint32_t access_count, zadezo_context*) {
    auto& r = recording_timing();
    TimingEvent e = event(TimingCall::cached_block, 0, first_pc, last_word, count,
                          static_cast<std::uint32_t>(r.cached_block_answer));
    e.extra_cycles = extra_cycles;
    e.has_fpu = has_fpu;
    // Copies the caller's arrays into the event, widening the byte descriptors to the 32-bit field
    // that loop events also use.
    for (std::uint32_t i = 0; i < access_count; ++i) {
        e.addresses.push_back(addresses[i]);
        e.descriptors.push_back(descriptors[i]);
    }
    r.events.push_back(e);
    return r.cached_block_answer;
}
std::uint32_t account_cached_integer_loop(std::uint32_t loop_pc, std::uint32_t body_length, std::uint32_t last_word,
                                          std::uint64_t base_address, std::uint32_t stride, std::uint64_t iterations_wanted,
                                          const std::uint32_t* descriptors, std::uint32_t count, zadezo_context*) {
    auto& r = recording_timing();
    std::uint32_t grant = 0;
    // Each call uses up one queued grant. With the queue empty the call is refused with 0, yet
    // still recorded.
    if (!r.loop_grants.empty()) {
        grant = r.loop_grants.front();
        r.loop_grants.pop_front();
    }
    // Caps the grant at the request: 10 queued with 3 wanted gives 3, and the other 7 are dropped.
    // The cast cannot lose bits because the value is below a 32-bit grant.
    if (grant > iterations_wanted) grant = static_cast<std::uint32_t>(iterations_wanted);
    TimingEvent e = event(TimingCall::loop, 0, loop_pc, last_word, body_length, grant);
    e.base = base_address;
    e.stride = stride;
    e.wanted = iterations_wanted;
    e.descriptors.assign(descriptors, descriptors + count);
    r.events.push_back(e);
    if (r.after_event) r.after_event(r.events.back());
    return grant;
}
// Records the full value, but also changes the host mode so that translated arithmetic really
// rounds that way. Only the low two bits choose it: 1 selects toward zero.
void set_guest_rounding_mode(std::uint32_t value) {
    static constexpr int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    recording_timing().rounding_modes.push_back(value);
    std::fesetround(modes[value & 3]);
}
std::uint32_t load_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset) {
    // The offset is sign-extended before the wrapping add, so -4 moves the address back by 4.
    return zvk::execution::load_u32(rdram, base + static_cast<std::uint64_t>(std::int64_t{offset}));
}
void store_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset, std::uint32_t value) {
    zvk::execution::store_u32(rdram, base + static_cast<std::uint64_t>(std::int64_t{offset}), value);
}

}  // extern "C"

// The published timing record; tests of the budget forms point it at a state of their own.
zvk::execution::CpuTimingState* session_timing_pointer = nullptr;
