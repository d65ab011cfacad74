/*
 * Builds a simulated game for the modern-control operations: binding rows, overlay sections and
 * guest RAM contents are added to what GateFixture holds, and the result is handed out as a
 * session. The constructor appends the rows, relinks, resolves routines and layout from the linked
 * result, and finally calls acquire() so that slot 0 owns the player. A test then adjusts members
 * or guest memory, takes session() and runs an operation on it. Guest routines are not executed:
 * guest_call() logs them in calls, where arguments and order can be checked.
 */
#pragma once
// The gates' player with what modern controls add: the control record's aim and movement fields,
// the camera and stick globals, the manual-aim guard, the game's routines, and the three
// characters' overlays with their animation family tables in their mapped memory.

#include <cstring>
#include <set>
#include <vector>

#include "game/bindings/game_state_fixture.h"
#include "game/bindings/modern_control.h"
#include "runtime/execution/execution.h"

namespace zvk::game::testing {

/// The gates' layout with the lock bytes out of the velocities' way.
inline Layout modern_layout() {
    Layout l;
    // The eight lock bytes at 48 to 55 clear both velocity words, at bytes 4 to 7 and 16 to 19,
    // and end before the next field at 266.
    l.locks = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
    return l;
}

struct ModernFixture : GateFixture {
    // The control record's fields, as this revision's bindings place them.
    struct Field {
        const char* name;
        std::uint16_t offset;
        std::uint32_t width;
    };
    // Offsets count from the start of the control record, except in the last row, whose offset 0
    // belongs to the actor.
    static constexpr Field fields[] = {
        {"layout.playerControl.forwardVelocity", 4, 4}, {"layout.playerControl.sideVelocity", 16, 4},
        {"layout.playerControl.turnDelta", 266, 2},     {"layout.playerControl.heading", 284, 2},
        {"layout.playerControl.turnBank", 288, 2},      {"layout.playerControl.cameraYaw", 454, 2},
        {"layout.playerControl.cameraPitch", 456, 2},   {"layout.playerControl.aimYaw", 458, 2},
        {"layout.playerControl.aimPitch", 460, 2},      {"layout.playerControl.aimRoll", 462, 2},
        {"layout.playerControl.viewPitch", 464, 2},     {"layout.playerControl.weaponRoll", 476, 2},
        {"layout.playerControl.weaponPitch", 478, 2},   {"layout.playerControl.weaponYaw", 480, 2},
        {"layout.playerControl.manualPitch", 482, 2},   {"layout.playerControl.zoom", 492, 4},
        {"layout.playerControl.direction", 1385, 1},    {"layout.actor.yaw", 0, 2},
    };
    static constexpr std::uint32_t camera = 0x8020'B000, stack_top = 0x8030'0000;
    static constexpr std::uint32_t manual_aim = 0x8003'AABC, update_camera = 0x8002'C118, set_zoom = 0x8004'2438;

    // The characters' overlays: descriptor segments 2 to 4, mapped at their linked addresses.
    struct Character {
        // text is the code size and so also the distance from vram to the data. table counts from
        // the start of that data, animation and update from the start of the code. Mirv's family
        // table thus begins at 0x00F00000 + 0x8000 + 0x130 = 0x00F08130.
        std::uint32_t vram, text, table, rows, animation, update;
        const char* families;
    };
    static constexpr Character characters[] = {
        {0x00F0'0000, 0x8000, 0x130, 53, 0x5328, 0x5ED4, "animation.mirv.families"},
        {0x0100'0000, 0x7800, 0x070, 51, 0x5120, 0x5BB8, "animation.sarn.families"},
        {0x0110'0000, 0x6200, 0x0C8, 28, 0x4C50, 0x50BC, "animation.kaddo.families"},
    };
    // One buffer spans the three overlays: it ends at 0x01110000, past Kaddo's code and data at
    // 0x01100000. An overlay linked outside this range needs a larger window.
    static constexpr std::uint32_t overlay_data = 0x400, window_base = 0x00F0'0000, window_bytes = 0x21'0000;
    static constexpr std::uint32_t first_character_segment = 2;

    std::vector<execution::SectionRecord> sections;
    // Runs parallel to sections, one load address per entry, so both must be appended to together.
    // The second section has 0 here.
    std::vector<std::uint32_t> live;
    std::set<std::uint32_t> published;
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(window_bytes);

    ModernInputMembers input;
    std::uint8_t master_switch = 1;
    std::array<std::uint8_t, 4> slot_enabled{1, 1, 1, 1};
    std::array<std::uint8_t, 4> movement_smoothing{};
    std::array<ModernCameraRecord, 4> cameras{};
    std::uint32_t shoulder_actor = 0;
    ModernRoutines routines;
    ModernLayout fields_layout;
    // The two seen fields hold what the control record contained at the moment of the call, which
    // tells a test whether an operation wrote them before or after calling the routine.
    struct Call {
        std::uint32_t function, sp, a[4], stack[2];
        std::uint16_t heading_seen, manual_pitch_seen;
    };
    std::vector<Call> calls;
    std::int32_t manual_aim_result = 1;

    explicit ModernFixture(Layout l = modern_layout()) : GateFixture(l) {
        // The low 16 bits of a MIPS load are its offset, so a binding carries a field's position
        // inside an instruction word. The turn delta at 266 (0x10A) becomes 0x8602010A.
        const auto lw = [](std::uint16_t d) { return 0x8E02'0000u | d; };
        const auto lh = [](std::uint16_t d) { return 0x8602'0000u | d; };
        const auto lbu = [](std::uint16_t d) { return 0x9202'0000u | d; };
        std::uint32_t next = 0x60100;
        for (const Field& f : fields) {
            const std::uint32_t word = f.width == 4 ? lw(f.offset) : f.width == 2 ? lh(f.offset) : lbu(f.offset);
            instructions.push_back({f.name, {us, 0, next}, word});
            next += 4;
        }
        // The guard expects this word at the routine's entry, and the same word is written to RAM
        // after relinking. Change both together.
        instructions.push_back({"guard.game.controlGetManualAim.entry0", {us, 0, manual_aim - 0x8000'0400u}, 0x27BDFFA8});
        const auto bss = [](std::uint32_t offset) { return console::GameBindingReference{us, 0, 1, offset, 4, 4}; };
        data.push_back({"globals.controlButtons", bss(0x200), 1});
        data.push_back({"globals.controlStickX", bss(0x204), 1});
        data.push_back({"globals.controlStickY", bss(0x208), 1});
        data.push_back({"globals.controlledCamera", bss(0x20C), 1});
        for (const std::uint32_t a : {manual_aim, update_camera, set_zoom}) owners.push_back({0, a - 0x8000'0400u, 0x40});
        symbols.push_back({"game.controlGetManualAim", {us, 0, manual_aim - 0x8000'0400u}});
        symbols.push_back({"game.controlUpdateCameraMovement", {us, 0, update_camera - 0x8000'0400u}});
        symbols.push_back({"game.camSetZoom", {us, 0, set_zoom - 0x8000'0400u}});

        sections = {{0x1000, 0x8000'0400, 0, 0xA0260, 0x104F0, 0x54E50, 0}, {0x20'0000, 0x0130'0000, 0, 0x8000, 0x100, 0x80, 1}};
        live = {0x8000'0400, 0};
        const char* names[3][2] = {{"overlay.mirv.animation", "overlay.mirv.update"},
                                   {"overlay.sarn.animation", "overlay.sarn.update"},
                                   {"overlay.kaddo.animation", "overlay.kaddo.update"}};
        for (std::uint32_t c = 0; c < 3; ++c) {
            const Character& ch = characters[c];
            const std::uint32_t segment = first_character_segment + c;
            // Overlays lie 0x10000 apart in ROM; the largest takes 0x8000 of code and 0x400 of
            // data, so they do not overlap.
            const std::uint32_t rom = 0x30'0000 + 0x1'0000 * c;
            segments.push_back({2, rom, ch.vram, ch.text, overlay_data, 0x40, 0, 15 + c});
            owners.push_back({segment, ch.animation, 0x40});
            owners.push_back({segment, ch.update, 0x40});
            symbols.push_back({names[c][0], {us, segment, ch.animation}});
            symbols.push_back({names[c][1], {us, segment, ch.update}});
            data.push_back({ch.families, {us, segment, 0, ch.table, 5 * ch.rows, 1}, 0});
            sections.push_back({rom, ch.vram, 0, ch.text, overlay_data, 0x40, 1});
            live.push_back(ch.vram);
            published.insert(segment);
            // Family r + 7 at row r, but the signature rows 0, 1 and 3.
            for (std::uint32_t r = 0; r < ch.rows; ++r) put_window_u8(ch.vram + ch.text + ch.table + 5 * r, static_cast<std::uint8_t>(r == 0 || r == 1 || r == 3 ? r : r + 7));
        }
        // Rows appended after this point need another relink and a new resolve, as the derived
        // observer fixture does.
        relink();
        put_u32(manual_aim, 0x27BDFFA8);
        routines = resolve_modern_routines(descriptor, bindings);
        fields_layout = resolve_modern_layout(context());
        acquire();
    }

    std::uint16_t offset(std::string_view name) const {
        for (const Field& f : fields)
            if (name == f.name) return f.offset;
        // An unlisted name also yields 0, the same as the actor's yaw, so names must match the
        // table exactly.
        return 0;
    }
    void put_field_u16(std::string_view name, std::uint16_t v) { put_u16(control + offset(name), v); }
    std::uint16_t field_u16(std::string_view name) { return context().read_u16(control + offset(name)); }
    float field_float(std::string_view name) {
        const std::uint32_t bits = context().read_u32(control + offset(name));
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    // Bytes are stored swapped within each 32-bit word, hence the XOR with 3: address 0x00F08130
    // lands at index 0x8133. An address outside the window makes at() throw.
    void put_window_u8(std::uint32_t address, std::uint8_t v) { window.at((address - window_base) ^ 3u) = v; }

    LoadedOverlays overlays() {
        // The pointer is biased so that adding a linked address plus 0x80000000 reaches the
        // window: offset 0x80F08130 gives index 0x8130, before any byte swap.
        const std::uint8_t* space = window.data() - (window_base + 0x8000'0000u);
        return {&published, live, sections, space};
    }

    /// The modern view of slot 0 owning the player, in the shoulder pose's reach.
    void acquire() {
        // The camera record, the shoulder actor and the controlled-camera global must name the
        // same player and camera for the slot to count as owning them; a test for a lost view
        // changes one of them afterwards.
        ModernCameraRecord& r = cameras[0];
        r.acquired = 1;
        r.actor = actor;
        r.control = control;
        r.yaw = 0x1234;
        r.pitch = 500;
        shoulder_actor = actor;
        input.frames[0] = {1, look_source::controller, 0, 0, action_flag::modern_actions};
        input.pads[0].connected = 1;
        put_global_u32("globals.controlledCamera", camera);
    }
    // Writes the whole button word, so the other buttons are released too.
    void hold_r(bool held) { put_global_u32("globals.controlButtons", held ? 0x10 : 0); }
    void movement(std::uint8_t m) { put_u8(control + layout.movement, m); }

    ModernControlSession session() {
        // The session points into this fixture, which must outlive it and stay at its address. Set
        // master_switch before taking the session, since its value is read here.
        ModernControlSession s;
        s.ram = {ram.data(), ram.size()};
        s.check = &check;
        s.master_switch = master_switch;
        s.slot_enabled = slot_enabled;
        s.movement_smoothing = movement_smoothing;
        s.input = input;
        s.cameras = &cameras;
        s.shoulder_actor = &shoulder_actor;
        s.poll_count = 9;
        s.routines = &routines;
        s.layout = &fields_layout;
        s.guest_call = {&ModernFixture::guest_call, this};
        return s;
    }
    /// A context for a call with the actor and control record in a0 and a1.
    zadezo_context call_context(std::uint32_t a2 = 0x4000'0000u, std::uint32_t a3 = 0) const {
        zadezo_context ctx{};
        ctx.gpr[4] = actor;
        ctx.gpr[5] = control;
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        // Registers are 64 bits wide and hold KSEG0 addresses sign-extended, so the stack pointer
        // becomes 0xFFFFFFFF80300000.
        ctx.gpr[29] = 0xFFFF'FFFF'0000'0000ull | stack_top;
        return ctx;
    }

    static std::int32_t guest_call(void* data, const zadezo_context&, std::uint32_t sp, std::uint32_t function,
                                   const std::array<std::uint32_t, 4>& a, std::uint32_t s0, std::uint32_t s1) {
        auto& f = *static_cast<ModernFixture*>(data);
        // Logs the call before choosing a result. Only the manual-aim routine returns the
        // configurable value; the others return 0, and guest memory stays untouched.
        f.calls.push_back({function, sp, {a[0], a[1], a[2], a[3]}, {s0, s1},
                           f.field_u16("layout.playerControl.heading"), f.field_u16("layout.playerControl.manualPitch")});
        return function == manual_aim ? f.manual_aim_result : 0;
    }
};

}  // namespace zvk::game::testing
