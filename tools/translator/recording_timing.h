#pragma once
// Test-only timing entry points that record every accounting call instead of modelling time.
// Linked into a test program ahead of the runtime library, so its placeholder is never pulled.

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <vector>

namespace zvk::translator_test {

enum class TimingCall { step, step_counted, integer_block, cached_block, loop };

struct TimingEvent {
    TimingCall call = TimingCall::step;
    std::uint32_t flags = 0;         // per-instruction calls
    std::uint32_t pc = 0;            // the instruction, or the first of a batch
    std::uint32_t word = 0;          // the instruction, or the last of a batch
    std::uint32_t count = 0;         // batch length (block n or loop body length)
    std::uint32_t accepted = 0;      // what the hook answered (blocks 0/1, loops iterations)
    std::vector<std::uint64_t> addresses;
    std::vector<std::uint32_t> descriptors;
    std::uint64_t base = 0;
    std::uint64_t wanted = 0;
    std::uint32_t stride = 0;
    std::uint32_t extra_cycles = 0;  // cached blocks
    int has_fpu = 0;
};

struct RecordingTiming {
    std::vector<TimingEvent> events;
    std::vector<std::uint32_t> rounding_modes;
    int integer_block_answer = 0;
    int cached_block_answer = 0;
    std::deque<std::uint32_t> loop_grants;   // consumed per loop call; 0 when empty
    /// With a published state: each step counts in its `slice` as a fast path does, except the
    /// steps whose index (from 0, over all steps) is listed, which stand for slow-path passes.
    bool step_slices = false;
    std::set<std::size_t> slow_steps;
    /// Runs after each step and loop call is recorded: what the guest's events would change.
    std::function<void(const TimingEvent&)> after_event;

    void reset() { *this = RecordingTiming{}; }
    /// The pcs accounted, in order: one per step, n per accepted block, body x granted per loop.
    std::vector<std::uint32_t> accounted_pcs() const;
    /// The per-instruction calls alone, in order.
    std::vector<TimingEvent> steps() const;
    /// The block and loop hook calls alone, in order.
    std::vector<TimingEvent> batches() const;
};

RecordingTiming& recording_timing();

}  // namespace zvk::translator_test
