/*
 * Models the devices as plain public fields that a test sets up before event delivery and inspects
 * afterwards. Deadlines say when a source is due, and the completion methods record the event,
 * then rearm or disarm its source. Completed transfers and SP tasks set bits in pending_flags,
 * which reach mi_bits when sync_mi_interrupts runs. Direct register access is refused throughout.
 */
#pragma once
// Test-only: a small device model behind the timing model's device port, with the deadlines,
// interrupt bits, SP task state, AI queue and flash step that event delivery uses.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/execution/execution_session.h"

namespace zvk::execution::testing {

class TestDevices : public DevicePort {
public:
    // Indexed by EventSource value; slot 0 is the one advance_vi rewrites.
    std::array<DeviceDeadline, event_source_count> deadlines{};
    std::uint32_t mi_bits = 0;
    std::uint32_t mask = 0x3F;
    // No method here clears these bits, so a raised one survives each sync until the test removes
    // it.
    std::uint32_t pending_flags = 0;         // MI SP, SI, AI, PI bits waiting for the sync
    std::uint64_t epoch = 0;
    std::uint32_t sp_status = 0x1;
    bool sp_running = false;
    std::optional<RspLaunch> launch;
    std::vector<std::uint64_t> ai_lengths;   // queued buffers after the playing one
    std::uint64_t vi_field_ticks = 0;        // 0: the VI is not running
    std::uint64_t vi_advanced_to = 0;
    DeviceDeadline flash{};
    std::uint64_t flash_last_clock = 0;
    std::uint64_t flash_completions = 0;
    const char* error = nullptr;
    std::vector<EventSource> completed;      // PI, SI, AI, RSP completions in order

    // The VI slot starts armed but with no due time, the same state advance_vi leaves while
    // vi_field_ticks is 0.
    TestDevices() { deadlines[0] = {no_device_deadline, true}; }

    void arm(EventSource s, std::uint64_t clock) { deadlines[static_cast<std::uint32_t>(s)] = {clock, true}; }

    bool any_device_activity() const noexcept override { return true; }
    bool direct_sp_access_ready() const noexcept override { return false; }
    std::optional<std::uint32_t> sp_register_read(std::uint32_t, std::uint32_t) noexcept override { return std::nullopt; }
    bool sp_register_write(std::uint32_t, std::uint32_t, std::uint32_t&) noexcept override { return false; }
    bool mi_mask_access_ready() const noexcept override { return false; }
    std::uint32_t mi_interrupt_bits() const noexcept override { return mi_bits; }
    std::uint32_t mi_mask() const noexcept override { return mask; }
    void set_mi_mask(std::uint32_t m) noexcept override { mask = m; }
    void record_mmio_access(std::uint32_t, std::uint32_t, MmioAccessKind) noexcept override {}
    void count_direct_access(DirectAccess) noexcept override {}
    void increment_device_epoch() noexcept override { ++epoch; }
    void set_last_write(std::uint32_t, std::uint32_t, std::uint32_t) noexcept override {}

    DeviceDeadline deadline(EventSource s) const noexcept override { return deadlines[static_cast<std::uint32_t>(s)]; }
    DeviceDeadline flash_deadline() const noexcept override { return flash; }
    void arm_deadline(EventSource s, std::uint64_t clock) noexcept override { arm(s, clock); }
    void disarm_deadline(EventSource s) noexcept override { deadlines[static_cast<std::uint32_t>(s)] = {}; }
    void raise_mi_interrupt(std::uint32_t bits) noexcept override { mi_bits |= bits; }
    bool advance_vi(std::uint64_t clock) noexcept override {
        vi_advanced_to = clock;
        // The next field is timed from the clock passed in, not from the old deadline: with 100
        // ticks, a call at 507 for a deadline of 500 gives 607.
        deadlines[0] = {vi_field_ticks != 0 ? clock + vi_field_ticks : no_device_deadline, true};
        return true;
    }
    void complete_transfer(EventSource s, std::uint64_t) noexcept override {
        completed.push_back(s);
        const std::uint32_t i = static_cast<std::uint32_t>(s);
        if (s == EventSource::pi) pending_flags |= mi_interrupt::pi;
        if (s == EventSource::si) pending_flags |= mi_interrupt::si;
        // Other sources are one-shot and disarm here; AI goes on to its next queued buffer.
        if (s != EventSource::ai) {
            deadlines[i] = {};
            return;
        }
        pending_flags |= mi_interrupt::ai;
        if (ai_lengths.empty()) {
            deadlines[i] = {};
            return;
        }
        // Adding to the old deadline keeps buffers back to back even if delivery is late: from
        // 1000 with 300 and 200 queued, the deadlines are 1300, then 1500, and the completion
        // after that disarms AI.
        deadlines[i].clock += ai_lengths.front();
        ai_lengths.erase(ai_lengths.begin());
    }
    bool complete_rsp_task() noexcept override {
        // A refusal changes nothing. The initial sp_status of 0x1 is caught by this mask, so a
        // test must clear it as well as set sp_running.
        if (!sp_running || (sp_status & 0x1D) != 0) return false;
        completed.push_back(EventSource::rsp);
        const bool interrupt = (sp_status & 0x40) != 0;
        // A status of 0x40 becomes 0x243 and requests the SP interrupt; the added bits also meet
        // the mask above, so a new task needs them cleared.
        sp_status |= 0x203;
        if (interrupt) pending_flags |= mi_interrupt::sp;
        sp_running = false;
        deadlines[static_cast<std::uint32_t>(EventSource::rsp)] = {};
        return true;
    }
    void sync_mi_interrupts() noexcept override {
        const std::uint32_t followed = mi_interrupt::sp | mi_interrupt::si | mi_interrupt::ai | mi_interrupt::pi;
        // The four followed bits are replaced, not merged, so one set through raise_mi_interrupt
        // alone is dropped here; other bits are kept.
        mi_bits = (mi_bits & ~followed) | (pending_flags & followed);
    }
    std::optional<RspLaunch> pending_rsp_launch() const noexcept override { return launch; }
    void clear_rsp_launch() noexcept override { launch.reset(); }
    const char* device_error() const noexcept override { return error; }
    const char* step_flash(std::uint64_t clock) noexcept override {
        // Time may stand still but not run backwards; the error text returns before any state
        // changes, and null means success.
        if (clock < flash_last_clock) return "flash-clock-or-completion";
        flash_last_clock = clock;
        if (flash.armed && clock >= flash.clock) {
            // Disarming first makes each armed deadline count as one completion, however often
            // later steps pass it.
            flash = {};
            ++flash_completions;
        }
        return nullptr;
    }
};

}  // namespace zvk::execution::testing
