/*
 * Tests three of the dispatch edits directly, without a call path: the video delta floor, the
 * section check for the extra light, and the completion of a sound end event. EditRig supplies
 * zeroed guest RAM, a session and a context; SoundState fills that RAM so that the sound guards
 * all hold. The rejection cases then break one condition at a time and check that nothing was
 * written.
 */
#include "game/bindings/dispatch_edits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

/// Guest RAM with its timing record and a dispatcher's record over it, and a guest context.
struct EditRig {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size + 16, 0);
    execution::CpuTimingState timing{};
    guest_os::DispatchSession session;
    zadezo_context ctx{};

    // The session points at this rig's own timing record, and that record at its own buffer. A
    // copied rig would therefore still refer to the original.
    EditRig() {
        timing.rdram = ram.data();
        session.timing = &timing;
    }
    std::uint8_t* rdram() { return ram.data(); }
    void put_word(std::uint32_t address, std::uint32_t value) { execution::store_u32(rdram(), address, value); }
    std::uint32_t word(std::uint32_t address) { return execution::load_u32(rdram(), address); }
};

TEST(DispatchEdits, TheVideoDeltaFloor) {
    struct Case {
        bool enabled;
        std::uint8_t time;
        std::uint8_t counter;
        std::uint8_t expected;
    };
    // The values 29, 30 and 31 surround the floor: 29 is raised, 30 stays, and 31 must not be
    // lowered. Delta time 2 and the disabled case leave the counter alone.
    for (const Case c : {Case{true, 3, 29, 30}, Case{true, 3, 31, 31}, Case{true, 3, 30, 30}, Case{true, 2, 10, 10},
                         Case{false, 3, 29, 29}})
        EXPECT_EQ(floor_video_delta_counter(c.enabled, c.time, c.counter), c.expected)
            << int{c.time} << " " << int{c.counter} << " " << c.enabled;
}

TEST(DispatchEdits, TheExtraLightIsSelectedOnlyForCallsFromSection22) {
    EditRig f;
    DispatchEdits edits{f.session};
    guest_os::DispatchCall dispatch{f.session, game_light_set_object_light, f.rdram(), &f.ctx};
    TranslatedCall call{dispatch};
    for (const std::int32_t section : {-1, 0, 21, 23}) {
        call.caller_section_index = section;
        // Sections -1 and 0 are stopped by the overlay flag, while 21 and 23 pass it and must fail
        // on the index, one to either side of 22.
        call.caller_section_is_overlay = section > 0;
        edits.select_extra_light(call);
    }
    call.caller_section_index = 22;
    call.caller_section_is_overlay = false;
    edits.select_extra_light(call);
    EXPECT_EQ(edits.extra_light_calls, 0u);
    // From section 22, the object at v0 must lie in RAM before anything else is read.
    call.caller_section_is_overlay = true;
    call.edit_v0 = 0x1000'0000;
    edits.select_extra_light(call);
    EXPECT_EQ(edits.extra_light_calls, 0u);
}


// The sound state at S, its callback channel at S + 20 and its end event at S + 44, as the game
// leaves them when its next-event routine found nothing.
struct SoundState {
    static constexpr std::uint32_t state = 0x8010'0000;
    static constexpr std::uint32_t channel = 0x8011'0000;
    EditRig f;

    SoundState() {
        f.put_word(0x800A'95AC, state);
        f.put_word(state + 8, 0x8008'4468);
        f.put_word(0x8008'4468, 0x27BD'FFD0);
        f.put_word(0x8008'446C, 0xAFBF'0014);
        f.put_word(state + 20, channel);   // a0: the channel pointer
        f.put_word(state + 28, 0);         // a0 + 8: nothing pending
        f.put_word(state + 36, 0x40);      // a0 + 16: the length
        f.put_word(state + 76, 7);         // the count
        f.put_word(state + 44, 0xFFFF'0001);
        // Completion writes zeros here, so a nonzero filler lets the tests tell a cleared word
        // from an untouched one.
        for (std::uint32_t i = 1; i < 4; ++i) f.put_word(state + 44 + 4 * i, 0x55);
        f.ctx.gpr[2] = 0;
    }
    bool complete(std::uint32_t a0 = state + 20, std::uint32_t a1 = state + 44) {
        const guest_os::GuestMemoryView view{f.rdram(), execution::rdram_size, guest_os::host_order_words};
        return complete_sound_end_event(view, f.ctx, a0, a1);
    }
};

TEST(DispatchEdits, TheSoundEndEventIsWrittenOnlyWhenEveryGuardHolds) {
    {
        SoundState s;
        EXPECT_TRUE(s.complete());
        EXPECT_EQ(s.f.ctx.gpr[2], 7u);
        EXPECT_EQ(s.f.word(SoundState::state + 44), 0x0020'0000u);
        for (std::uint32_t i = 1; i < 4; ++i) EXPECT_EQ(s.f.word(SoundState::state + 44 + 4 * i), 0u);
    }
    struct Case {
        const char* name;
        void (*spoil)(SoundState&);
    };
    // Several values sit right at a limit: 0x10000 is one above the largest length, 1,000,001 one
    // above the largest count, and 0xFFFEFFFF one below the smallest accepted event word. The
    // state pointer moved by 2 fails on alignment before the record is read.
    const Case cases[] = {
        {"an event was found", [](SoundState& s) { s.f.ctx.gpr[2] = 1; }},
        {"another callback", [](SoundState& s) { s.f.put_word(SoundState::state + 8, 0x8008'4470); }},
        {"another prologue", [](SoundState& s) { s.f.put_word(0x8008'446C, 0); }},
        {"a pending event", [](SoundState& s) { s.f.put_word(SoundState::state + 28, 1); }},
        {"no length", [](SoundState& s) { s.f.put_word(SoundState::state + 36, 0x10000); }},
        {"a channel outside RAM", [](SoundState& s) { s.f.put_word(SoundState::state + 20, 0x1000'0000); }},
        {"no count", [](SoundState& s) { s.f.put_word(SoundState::state + 76, 0); }},
        {"too many", [](SoundState& s) { s.f.put_word(SoundState::state + 76, 1'000'001); }},
        {"no end marker", [](SoundState& s) { s.f.put_word(SoundState::state + 44, 0xFFFE'FFFF); }},
        {"a misaligned state", [](SoundState& s) { s.f.put_word(0x800A'95AC, SoundState::state + 2); }},
    };
    for (const Case& c : cases) {
        SoundState s;
        c.spoil(s);
        // Compared with its value before the call and not with zero, because the first case sets
        // v0 to 1.
        const std::uint64_t v0 = s.f.ctx.gpr[2];
        EXPECT_FALSE(s.complete()) << c.name;
        EXPECT_EQ(s.f.ctx.gpr[2], v0) << c.name;
        EXPECT_EQ(s.f.word(SoundState::state + 48), 0x55u) << c.name << ": nothing written";
    }
    SoundState other;
    // The state itself is intact here; a0 is 4 bytes past the expected state + 20, and that alone
    // must cause the refusal.
    EXPECT_FALSE(other.complete(SoundState::state + 24, SoundState::state + 44)) << "a0 of another record";
}

}  // namespace
}  // namespace zvk::game
