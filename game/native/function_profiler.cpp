/*
 * Keeps a stack of open routine calls for each line of execution and turns each frame's calls into
 * trace records. `enter` pushes a byte to `scopes` and, where the mode, the frame and the VI
 * window allow, a stage with a clock reading. `leave` pops the byte to learn what to undo, closes
 * the stage and adds its times to the entry of its (routine, parent) pair. When the outermost
 * stage closes, `emit_frame` writes the entries that had calls; the next frame start zeroes them.
 * Calls must nest strictly, as `leave` ignores its arguments and pairs with the latest `enter`.
 */
#include "game/native/function_profiler.h"

#include <algorithm>

#include "game/bindings/bindings.h"
#include "game/native/native.h"
#include "platform/thread_time.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::game {
namespace {

// The revision's routines that start a frame and the detailed ones besides them.
constexpr std::uint32_t am_handle_frame_msg = 0x8000'1EF8;
constexpr std::uint32_t am_handle_done_msg = 0x8000'2484;
constexpr std::uint32_t n_al_audio_frame = 0x8008'AD10;
// The guest's current-thread pointer, and two words the stage and audio records show.
constexpr std::uint32_t model_word = 0x800F'B114;
constexpr std::uint32_t audio_word = 0x800A'06EC;

// The address takes the high half and the parent the low one, so 0x80010000 under 0x80044FAC gives
// 0x8001000080044FAC. The address is widened first, since a 32-bit value can't be shifted by 32.
std::uint64_t key_of(std::uint32_t address, std::uint32_t parent) noexcept {
    return std::uint64_t{address} << 32 | parent;
}

// Yields 0 when a counter went backwards; a plain 5 - 7 would wrap to almost 2^64.
std::uint64_t grown(std::uint64_t now, std::uint64_t before) noexcept { return now >= before ? now - before : 0; }

}  // namespace

bool ProfiledRoutines::starts_frame(std::uint32_t address) const noexcept {
    return address != 0 && std::find(frame_starts.begin(), frame_starts.end(), address) != frame_starts.end();
}

bool ProfiledRoutines::is_detailed(std::uint32_t address) const noexcept {
    return address != 0 && std::find(detailed.begin(), detailed.end(), address) != detailed.end();
}

ProfiledRoutines profiled_routines(const console::RenderHookAddresses& hooks) noexcept {
    ProfiledRoutines r;
    r.frame_starts = {am_handle_frame_msg, am_handle_done_msg, hooks.game_main_update};
    // The three frame starts are repeated here, so in mode 1, which takes detailed routines alone,
    // the routine that starts a frame also opens its first stage. The list fills the array
    // exactly; one more routine means raising `detailed_routines` too.
    r.detailed = {am_handle_frame_msg,    am_handle_done_msg,    0x8000'8FF0, 0x8000'CC64, 0x8001'21C0,
                  0x8001'DA1C,            0x8002'29E0,           0x8002'3600, 0x8002'37D8, 0x8003'D21C,
                  hooks.game_main_update, hooks.game_rcp_fast3d, 0x8004'DCB0, 0x8006'5D24, n_al_audio_frame,
                  0x0031'0600,            0x0040'15A8,           0x09B0'2FD0};
    r.audio_frame = n_al_audio_frame;
    return r;
}

std::size_t ProfileKeyHash::operator()(std::uint64_t key) const noexcept {
    std::uint64_t h = 14'695'981'039'346'656'037ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (key >> (8 * i)) & 0xFFu;
        h *= 1'099'511'628'211ull;
    }
    return static_cast<std::size_t>(h);
}

ProfileThreadData::ProfileThreadData() : index(8) {
    index.max_load_factor(1.0f);
    scopes.reserve(2 * profile_stage_limit);
}

ProfileThreadData& profile_thread_data() { return guest_os::execution_local<ProfileThreadData>(); }

bool close_profile_stage(ProfileThreadData& d, const ProfileSnapshot& now) {
    // Overflowed calls are the innermost ones, because once the stack is full each deeper profiled
    // call overflows too. Their closes therefore come first and only count down; popping here
    // would close a caller's stage in their place.
    if (d.overflow != 0) {
        d.overflow -= 1;
        return false;
    }
    // A close without an open means the pairing is lost, so the frame's sums no longer hold.
    // Returning false keeps the caller from emitting a frame.
    if (d.open == 0) {
        d.frame_wall_valid = false;
        d.frame_host_valid = false;
        return false;
    }
    const ProfileStage stage = d.stages[--d.open];
    const ProfileSnapshot& then = stage.opened;
    const bool same_thread = now.thread == then.thread;
    // The wall check doesn't ask for `valid`, which speaks for the executor's cycle sample alone.
    // It does want the same thread at both ends and no failed child beneath.
    const bool wall_ok = stage.wall_valid && same_thread && now.steady_ns >= then.steady_ns;
    const bool host_ok = stage.host_valid && now.valid && then.valid && same_thread &&
                         now.executor_cycles >= then.executor_cycles && now.pacing_us >= then.pacing_us &&
                         now.retired >= then.retired;
    const std::uint64_t wall = wall_ok ? static_cast<std::uint64_t>(now.steady_ns - then.steady_ns) : 0;
    const std::uint64_t host = host_ok ? now.executor_cycles - then.executor_cycles : 0;
    // The whole time of this call goes to its direct parent, which subtracts it at its own close.
    // For a call from 0 to 100 with a child from 10 to 30 and a grandchild from 12 to 20, the
    // child keeps 20 - 8 = 12 and the outer call 100 - 20 = 80. A failed child adds 0 and marks
    // the parent, or its time would pass for the parent's own.
    if (d.open != 0) {
        ProfileStage& parent = d.stages[d.open - 1];
        parent.child_wall += wall;
        parent.child_host += host;
        parent.wall_valid = parent.wall_valid && wall_ok;
        parent.host_valid = parent.host_valid && host_ok;
    }
    d.frame_wall_valid = d.frame_wall_valid && wall_ok;
    d.frame_host_valid = d.frame_host_valid && host_ok;

    const std::uint64_t key = key_of(stage.guest_address, stage.parent);
    auto found = d.index.find(key);
    if (found == d.index.end()) {
        // With 16,384 pairs known, a new one is dropped and the frame marked, while known pairs go
        // on being counted. The stage is already popped by now, so the frame still ends at the
        // right close.
        if (d.entries.size() >= profile_entry_limit) {
            d.frame_wall_valid = false;
            d.frame_host_valid = false;
            return d.open == 0;
        }
        found = d.index.emplace(key, static_cast<std::uint32_t>(d.entries.size())).first;
        ProfileEntry added;
        added.guest_address = stage.guest_address;
        added.parent = stage.parent;
        d.entries.push_back(added);
    }
    ProfileEntry& e = d.entries[found->second];
    // The call counts even when its clocks failed. Its times then add 0, and the pair's flag stays
    // false until the next frame start, so an average over `count` holds only while the flag is
    // true.
    e.count += 1;
    e.wall += wall;
    e.cycles += host;
    // Self time is counted only where the children's sum does not exceed the whole.
    if (wall_ok && wall >= stage.child_wall) e.wall_exclusive += wall - stage.child_wall;
    if (host_ok && host >= stage.child_host) e.cycles_exclusive += host - stage.child_host;
    if (host_ok) {
        e.pacing_us += now.pacing_us - then.pacing_us;
        e.retired += now.retired - then.retired;
    }
    e.longest_wall = std::max(e.longest_wall, wall);
    e.longest_cycles = std::max(e.longest_cycles, host);
    e.wall_valid = e.wall_valid && wall_ok;
    e.host_valid = e.host_valid && host_ok;
    return d.open == 0;
}

FunctionStageProfiler::FunctionStageProfiler(FunctionProfileSession session, FunctionProfileSettings settings,
                                             ProfiledRoutines routines) noexcept
    : m_session(std::move(session)), m_settings(settings), m_routines(routines) {
    // Bits 2 to 7 of the address pick one of 64 filter bits: 0x80044FAC >> 2 ends in 0x3EB, and
    // 0x3EB & 63 = 43. Routines may share a bit, so a set bit only sends `open` on to the list
    // search, while a clear one proves the routine isn't detailed.
    for (const std::uint32_t address : m_routines.detailed)
        if (address != 0) m_detailed_filter |= std::uint64_t{1} << ((address >> 2) & 63u);
}

ProfileSnapshot FunctionStageProfiler::take_snapshot() const noexcept {
    ProfileSnapshot s;
    s.steady_ns = m_session.dispatch.clock().now_ns();
    // The session holds the address of the executor pointer, read anew at each sample, so an
    // executor that appears after the profiler was built is picked up.
    const guest_os::BatonExecutor* executor = m_session.executor != nullptr ? *m_session.executor : nullptr;
    const guest_os::CycleSample cycles = guest_os::sample_guest_executor_cycles(executor);
    s.executor_cycles = cycles.cycles;
    s.thread = cycles.owner;
    s.valid = cycles.valid;
    s.pacing_us = m_session.execution != nullptr ? m_session.execution->host_wait_us : 0;
    s.retired = m_session.dispatch.timing != nullptr ? m_session.dispatch.timing->retired : 0;
    return s;
}

std::uint32_t FunctionStageProfiler::guest_word(std::uint32_t address) const noexcept {
    const execution::CpuTimingState* t = m_session.dispatch.timing;
    std::uint32_t word = 0;
    if (t == nullptr || !execution::read_checked_word(t->rdram, t->rdram_size, address, word)) return 0;
    return word;
}

std::uint64_t FunctionStageProfiler::skipped_cycles() const noexcept {
    return m_session.execution != nullptr ? m_session.execution->idle_ticks : 0;
}

bool FunctionStageProfiler::tracing() const noexcept {
    const diagnostics::GameplayTrace* trace = m_session.dispatch.gameplay_trace;
    return trace != nullptr && trace->recording();
}

void FunctionStageProfiler::record(const char* event, const std::uint64_t* values, std::size_t count) noexcept {
    diagnostics::GameplayTrace* trace = m_session.dispatch.gameplay_trace;
    if (!tracing()) return;
    try {
        trace->record_span(event, values, count);
    } catch (...) {
        // A trace that refuses a record changes nothing in the profile.
    }
}

void FunctionStageProfiler::start_frame(ProfileThreadData& d) {
    d.open = 0;
    d.overflow = 0;
    d.calls = 0;
    d.frame_wall_valid = true;
    d.frame_host_valid = true;
    // Entries are zeroed in place and keep their address and parent, because `index` stores
    // positions in this vector; erasing or reordering entries would break it. `scopes` is left
    // alone: calls around the frame that opened no stage still have their `leave` to come.
    for (ProfileEntry& e : d.entries) {
        const std::uint32_t address = e.guest_address;
        const std::uint32_t parent = e.parent;
        e = {};
        e.guest_address = address;
        e.parent = parent;
    }
    const execution::GuestProgress& progress = m_session.dispatch.progress();
    d.start_vi = progress.vi_retraces;
    d.start_record = progress.completed_updates;
    const guest_os::BatonExecutor* executor = m_session.executor != nullptr ? *m_session.executor : nullptr;
    d.start_cycles = guest_os::sample_guest_executor_cycles(executor);
    d.start_thread = d.start_cycles.owner;
    d.start_thread_cycles = guest_os::sample_thread_cycles();
    const platform::CpuTimes process = platform::process_times();
    d.start_process_cycles = process.cycles;
    d.start_process_valid = process.valid;
    d.start_switches = guest_os::guest_executor_switch_timing(executor).switches;
}

void FunctionStageProfiler::keep_detailed(ProfileThreadData& d, std::uint32_t guest_address, const zadezo_context& ctx) {
    DetailedEntry e;
    e.guest_address = guest_address;
    e.a0 = static_cast<std::uint32_t>(ctx.gpr[4]);
    e.vi = m_session.dispatch.progress().vi_retraces;
    e.clock = m_session.dispatch.guest_clock();
    e.retired = m_session.dispatch.timing != nullptr ? m_session.dispatch.timing->retired : 0;
    e.skipped = skipped_cycles();
    std::uint64_t statistics[execution::timing_statistics_count] = {};
    execution::snapshot_timing_statistics(statistics);
    std::copy(std::begin(statistics), std::end(statistics), e.statistics.begin());
    // The guest thread is fixed here, and the end record asks for the row of this same thread even
    // if the guest's pointer has moved on by then.
    e.current_thread = guest_word(os_current_thread_address);
    if (m_session.execution != nullptr && m_session.dispatch.timing != nullptr) {
        const execution::WorkBucket row = execution::switch_work_bucket(
            m_session.execution->work_buckets, *m_session.dispatch.timing, e.current_thread, e.current_thread);
        // The order of these six must match the array in `record_detailed_end`, which subtracts
        // them index by index.
        e.buckets = {row.cycles, row.icache_hits, row.icache_misses, row.dcache_hits, row.dcache_misses,
                     row.dirty_writebacks};
    }
    d.detailed.push_back(e);
}

void FunctionStageProfiler::record_audio_frame(const zadezo_context& ctx) {
    const AudioFrameReading audio = m_session.audio ? m_session.audio() : AudioFrameReading{};
    const GameMemoryContext memory({m_session.dispatch.timing != nullptr ? m_session.dispatch.timing->rdram : nullptr,
                                    execution::rdram_size},
                                   true);
    std::uint64_t level = 0;
    try {
        level = memory.read_resident_u32("globals.currentLevel", 0);
    } catch (const std::exception&) {
        level = 0xFFFF'FFFFu;
    }
    const std::uint64_t values[] = {m_session.dispatch.progress().vi_retraces,
                                    m_session.dispatch.guest_clock(),
                                    level,
                                    static_cast<std::uint32_t>(ctx.gpr[4]),
                                    static_cast<std::uint32_t>(ctx.gpr[5]),
                                    static_cast<std::uint32_t>(ctx.gpr[6]),
                                    static_cast<std::uint32_t>(ctx.gpr[7]),
                                    guest_word(audio_word),
                                    audio.queued_samples,
                                    audio.flags,
                                    audio.underruns};
    record("audio-frame-call", values, std::size(values));
}

void FunctionStageProfiler::open(ProfileThreadData& d, std::uint32_t guest_address, const zadezo_context& ctx) {
    // Pushed before any decision, so that `leave` has a byte to pop for this call. It stays 0 on
    // an early return or an exception before the stage exists, and `leave` then touches no stage.
    d.scopes.push_back(0);
    if (m_settings.mode == 0) return;
    const bool detailed =
        ((m_detailed_filter >> ((guest_address >> 2) & 63u)) & 1u) != 0 && m_routines.is_detailed(guest_address);
    // Frame start and VI window are tested only while no stage is open. With the window [10, 20),
    // a frame begun at VI 19 is followed to its end even past VI 20.
    if (d.open == 0 && d.overflow == 0) {
        if (m_settings.mode != 3 && !m_routines.starts_frame(guest_address)) return;
        const std::uint64_t vi = m_session.dispatch.progress().vi_retraces;
        if (vi < m_settings.first_vi || vi >= m_settings.last_vi) return;
    }
    if (m_settings.mode == 1 && !detailed) return;
    if (d.open == 0 && d.overflow == 0) start_frame(d);
    // Read after `start_frame`, so the time spent resetting the entries isn't charged to the
    // frame's first stage.
    const ProfileSnapshot now = take_snapshot();
    d.calls += 1;
    // Stages 0 to 511 fill the array, so with 512 open the next call is only counted. The frame is
    // marked because that call's time ends up in the self time of the deepest stage.
    if (d.open == profile_stage_limit || d.overflow != 0) {
        d.overflow += 1;
        d.frame_wall_valid = false;
        d.frame_host_valid = false;
    } else {
        ProfileStage& s = d.stages[d.open];
        s = {};
        s.guest_address = guest_address;
        // The nearest open stage, which need not be the direct caller when a routine between them
        // was skipped; 0 marks the outermost.
        s.parent = d.open != 0 ? d.stages[d.open - 1].guest_address : 0;
        s.opened = now;
        d.open += 1;
    }
    d.scopes.back() = 1;
    const bool budget = m_session.dispatch.timing != nullptr && m_session.dispatch.timing->budget_mode != 0;
    // The detailed entry serves only the stage records: nothing to keep while the trace takes none.
    if (!detailed || budget || !tracing()) return;
    keep_detailed(d, guest_address, ctx);
    // Raised to 2 only after the entry is stored. If storing it throws, the byte stays 1 and the
    // stage closes without popping another call's entry from `detailed`.
    d.scopes.back() = 2;
    if (guest_address == m_routines.audio_frame) record_audio_frame(ctx);
}

void FunctionStageProfiler::record_detailed_end(const DetailedEntry& e) {
    const std::uint64_t vi = m_session.dispatch.progress().vi_retraces;
    const std::uint64_t clock = m_session.dispatch.guest_clock();
    const std::uint64_t retired = m_session.dispatch.timing != nullptr ? m_session.dispatch.timing->retired : 0;
    const std::uint64_t skipped = skipped_cycles();
    const std::uint64_t model[] = {vi,        clock, e.guest_address, e.vi, e.clock, e.retired, retired,
                                   guest_word(model_word), e.skipped, skipped};
    record("function-stage-model", model, std::size(model));

    std::array<std::uint64_t, 6> buckets = e.buckets;
    if (m_session.execution != nullptr && m_session.dispatch.timing != nullptr) {
        const execution::WorkBucket row = execution::switch_work_bucket(
            m_session.execution->work_buckets, *m_session.dispatch.timing, e.current_thread, e.current_thread);
        buckets = {row.cycles, row.icache_hits, row.icache_misses, row.dcache_hits, row.dcache_misses,
                   row.dirty_writebacks};
    }
    std::array<std::uint64_t, 11> thread{vi, e.guest_address, e.a0, e.current_thread, e.vi};
    for (std::size_t i = 0; i < 6; ++i) thread[5 + i] = grown(buckets[i], e.buckets[i]);
    record("function-stage-thread", thread.data(), thread.size());

    std::uint64_t statistics[execution::timing_statistics_count] = {};
    execution::snapshot_timing_statistics(statistics);
    std::array<std::uint64_t, 5 + execution::timing_statistics_count> cache{vi, e.guest_address, e.a0, e.vi,
                                                                            grown(skipped, e.skipped)};
    for (std::size_t i = 0; i < execution::timing_statistics_count; ++i)
        cache[5 + i] = grown(statistics[i], e.statistics[i]);
    record("function-stage-cache", cache.data(), cache.size());
}

void FunctionStageProfiler::emit_frame(ProfileThreadData& d) {
    // Taken before anything is written and matched by a second reading after the end record, so
    // the emission record gives the cost of writing the frame, which no stage contains.
    const ProfileSnapshot before = take_snapshot();
    const execution::GuestProgress& progress = m_session.dispatch.progress();
    const std::uint64_t prefix[] = {progress.vi_retraces, progress.completed_updates, d.start_vi, d.start_record,
                                    d.start_thread};
    const guest_os::BatonExecutor* executor = m_session.executor != nullptr ? *m_session.executor : nullptr;
    const platform::CpuTimes process = platform::process_times();
    const bool process_valid = process.valid && d.start_process_valid && process.cycles >= d.start_process_cycles;
    const guest_os::CycleSample cycles = guest_os::sample_guest_executor_cycles(executor);
    const guest_os::CycleSample thread = guest_os::sample_thread_cycles();
    // Cycles of two different owners can't be subtracted, so the record shows 0 where the frame
    // ended on another thread than it began on.
    const bool same_executor = cycles.valid && d.start_cycles.valid && cycles.owner == d.start_cycles.owner;
    const bool same_thread = thread.valid && d.start_thread_cycles.valid && thread.owner == d.start_thread_cycles.owner;
    std::array<std::uint64_t, 12> values{};
    // Refills the five leading values and returns the place after them. The buffer is reused, so
    // older values may lie behind the new ones; the counts passed to `record` (5 + 5, 5 + 6 and 5
    // + 3) must cover just what was set.
    const auto with_prefix = [&](std::size_t n) {
        std::copy(std::begin(prefix), std::end(prefix), values.begin());
        return values.data() + n;
    };
    {
        std::uint64_t* v = with_prefix(5);
        v[0] = process_valid ? process.cycles - d.start_process_cycles : 0;
        v[1] = process_valid ? 1 : 0;
        v[2] = grown(guest_os::guest_executor_switch_timing(executor).switches, d.start_switches);
        v[3] = same_executor ? grown(cycles.cycles, d.start_cycles.cycles) : 0;
        v[4] = same_thread ? grown(thread.cycles, d.start_thread_cycles.cycles) : 0;
        record("function-profile-host", values.data(), 10);
    }
    std::uint64_t emitted = 0;
    for (const ProfileEntry& e : d.entries) {
        // Pairs from earlier frames stay in the vector with a count of 0 and are skipped.
        // `emitted` goes into the end record, so a reader can tell how many pairs to expect.
        if (e.count == 0) continue;
        emitted += 1;
        std::array<std::uint64_t, 5 + 12> full{};
        std::copy(std::begin(prefix), std::end(prefix), full.begin());
        const std::uint64_t body[] = {e.guest_address,    e.parent,         e.count,           e.wall,
                                      e.wall_exclusive,   e.cycles,         e.cycles_exclusive, e.pacing_us,
                                      e.retired,          e.longest_wall,   e.longest_cycles,   e.wall_valid ? 1u : 0u};
        std::copy(std::begin(body), std::end(body), full.begin() + 5);
        record("function-profile", full.data(), full.size());
        std::array<std::uint64_t, 5 + 7> wall{};
        std::copy(std::begin(prefix), std::end(prefix), wall.begin());
        const std::uint64_t wall_body[] = {e.guest_address, e.parent,       e.count,
                                           e.wall,          e.wall_exclusive, e.longest_wall,
                                           e.host_valid ? 1u : 0u};
        std::copy(std::begin(wall_body), std::end(wall_body), wall.begin() + 5);
        record("function-profile-wall", wall.data(), wall.size());
    }
    {
        std::uint64_t* v = with_prefix(5);
        v[0] = m_settings.mode;
        v[1] = d.frame_wall_valid ? 1 : 0;
        v[2] = d.frame_host_valid ? 1 : 0;
        v[3] = d.calls;
        v[4] = emitted;
        v[5] = d.overflow != 0 ? 1 : 0;
        record("function-profile-end", values.data(), 11);
    }
    const ProfileSnapshot after = take_snapshot();
    const bool emission_valid = before.valid && after.valid && before.thread == after.thread &&
                                after.steady_ns >= before.steady_ns && after.executor_cycles >= before.executor_cycles;
    std::uint64_t* v = with_prefix(5);
    v[0] = emission_valid ? 1 : 0;
    v[1] = emission_valid ? static_cast<std::uint64_t>(after.steady_ns - before.steady_ns) : 0;
    v[2] = emission_valid ? after.executor_cycles - before.executor_cycles : 0;
    record("function-profile-emission", values.data(), 8);
}

void FunctionStageProfiler::enter(std::uint32_t guest_address, const zadezo_context& ctx) noexcept {
    try {
        open(profile_thread_data(), guest_address, ctx);
    } catch (...) {
        // Profiling never fails a call: a stage that could not be opened is not one.
    }
}

void FunctionStageProfiler::leave(std::uint32_t, const zadezo_context&) noexcept {
    try {
        ProfileThreadData& d = profile_thread_data();
        if (d.scopes.empty()) return;
        // Read and popped before the work below, so an exception there leaves the stack in step
        // with the calls still open.
        const std::uint8_t kind = d.scopes.back();
        d.scopes.pop_back();
        if (kind == 0) return;
        if (kind == 2 && !d.detailed.empty()) {
            const DetailedEntry entry = d.detailed.back();
            d.detailed.pop_back();
            // Runs before the closing snapshot, so the cost of these records is part of the
            // stage's time.
            record_detailed_end(entry);
        }
        if (close_profile_stage(d, take_snapshot())) emit_frame(d);
    } catch (...) {
        // The destructor of the dispatcher's scope never throws.
    }
}

}  // namespace zvk::game
