// The modern-control edits over the cartridge's translated program in a real guest window: the
// character overlays published as a session publishes them, `dispatch` registered with the
// translated-call path and the edits in its stages, and the game's own routines (the
// cartridge's) entered through it.
#include "game/bindings/modern_control.h"
#include "game/bindings/modern_control_work.h"

#include <gtest/gtest.h>

#include <sstream>

#include "guest_programs/test_cartridge_program.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace sym = guest_programs::test_cartridge_program::symbols;

// Guest addresses inside RDRAM. The actor record takes 164 bytes and the control record 1,488, so
// 0x1000 between them keeps them apart. The stack grows down from 0x80380000, well clear of both.
constexpr std::uint32_t actor = 0x8030'0000, control = 0x8030'1000, stack_top = 0x8038'0000;
constexpr std::uint32_t sarn = 1;

// What a session holds for the edits, and its translated-call path over `dispatch`.
struct Rig {
    console::GameImage image;
    console::GuestAddressSpace space;
    test_support::TimingRig timing;
    guest_os::DispatchSession session;
    guest_os::ColdOverlayState cold;
    // Built from the session and the cold overlay state, so it must stay declared after both:
    // members are initialised in declaration order.
    guest_os::GameCallPath path{session, cold, nullptr};
    ModernInputMembers input;
    std::array<ModernCameraRecord, 4> cameras{};
    // Preset to the player, so the edits find a shoulder view already in progress without a
    // game.controlPlayer call to begin one.
    std::uint32_t shoulder_actor = actor;
    ModernRoutines routines;
    ModernLayout layout;
    diagnostics::GameplayTrace trace{[] { return std::int64_t{0}; }};
    zadezo_context ctx{};

    GameMemoryContext memory() { return GameMemoryContext({space.base(), execution::rdram_size}, true); }
    // Built afresh at each use. The input is copied, so a change to rig.input shows at the next
    // call, while the cameras and shoulder actor are pointed to, so what an edit writes there
    // lasts across calls.
    ModernControlSession modern() {
        ModernControlSession s;
        s.ram = {space.base(), execution::rdram_size};
        s.master_switch = 1;
        s.slot_enabled = {1, 0, 0, 0};
        s.input = input;
        s.cameras = &cameras;
        s.shoulder_actor = &shoulder_actor;
        s.trace = &trace;
        // The trace prints this in hexadecimal: 21 appears as 15 in the expected events.
        s.poll_count = 21;
        s.routines = &routines;
        s.layout = &layout;
        s.guest_call = dispatch_guest_call_port(session);
        return s;
    }
    // The callback the edits fetch their session through; data is the rig, which has to outlive
    // the registered dispatch.
    static ModernControlSession session_of(void* data) { return static_cast<Rig*>(data)->modern(); }

    std::uint32_t word(std::uint32_t address) { return memory().read_u32(address); }
    std::uint16_t half(std::uint32_t address) { return memory().read_u16(address); }
    // Enters a guest routine with a0 the actor, a1 the control record and a2 the caller's value.
    // Addresses are sign-extended as 32-bit values are in 64-bit MIPS registers. The context is
    // reused, so registers not set here keep what the previous call left. A failed ASSERT leaves
    // this helper but not the test that called it.
    void call(std::uint32_t function, std::uint32_t a2) {
        ctx.gpr[4] = execution::sign_extend_32(actor);
        ctx.gpr[5] = execution::sign_extend_32(control);
        ctx.gpr[6] = execution::sign_extend_32(a2);
        ctx.gpr[29] = execution::sign_extend_32(stack_top);
        ctx.gpr[31] = execution::sign_extend_32(0x8000'0400u);
        ASSERT_EQ(guest_os::dispatch(&session, static_cast<std::int32_t>(function), space.base(), &ctx), 1);
    }
};

TEST(ModernControlCartridge, AirAimAndAimCameraOverTheTranslatedProgram) {
    Rig rig;
    ASSERT_TRUE(console::load_game_image(cartridge::test_cartridge_path, rig.image));
    const execution::TranslatedImage& translated = execution::linked_translated_image();
    ASSERT_TRUE(console::build_guest_address_space(rig.space, {translated.sections, translated.section_count}));
    ASSERT_TRUE(console::load_rom_into_address_space(rig.space, {rig.image.data(), rig.image.size()}));
    ASSERT_TRUE(prepare_function_lookup());
    rig.timing.s.rdram = rig.space.base();
    // FR selects the full set of 64-bit float registers and CU1 enables the float unit. The status
    // has to be set before the mode is applied from it.
    rig.ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
    execution::apply_float_register_mode(rig.ctx);

    const GameMemoryContext m = rig.memory();
    guest_os::ColdOverlayState& cold = rig.cold;
    cold.window = rig.space.base();
    cold.ram = {rig.space.base(), execution::rdram_size, guest_os::host_order_words};
    cold.game_image = rig.image;
    // The family table's own data row names the segment, so each character's overlay is found
    // without a fixed segment number here.
    for (const char* table : {"animation.mirv.families", "animation.sarn.families", "animation.kaddo.families"}) {
        const std::uint32_t segment = m.data_row(table)->reference.segment;
        execution::SectionRecord record{};
        ASSERT_EQ(::get_section_record(segment, &record), 1);
        ASSERT_TRUE(guest_os::publish_cold_overlay(cold, segment, record, false)) << cold.publish_failure_reason;
    }
    const LoadedOverlays overlays = linked_loaded_overlays(&cold.published_sections, rig.space.base());
    EXPECT_EQ(read_animation_family(rig.modern(), overlays, sarn, 50), 50u) << "the published Sarn table, by its view";
    EXPECT_EQ(read_animation_family(rig.modern(), overlays, 2, 28), no_family);

    const console::LinkedGameData& linked = console::linked_game_data();
    rig.routines = resolve_modern_routines(*linked.descriptor, *linked.bindings);
    rig.layout = resolve_modern_layout(m);
    EXPECT_EQ(rig.routines.update[sarn], sym::sarn_update);
    rig.session.translated_os = true;
    rig.session.timing = &rig.timing.s;
    ModernControlWork work;
    work.routines = &rig.routines;
    work.session = &Rig::session_of;
    work.data = &rig;
    // The edits are attached before the path is given to the session and dispatch is registered,
    // so the first guest call already runs through them.
    attach_modern_control_edits(rig.path, work);
    rig.session.translated_calls = &rig.path;
    ASSERT_TRUE(guest_os::register_dispatch(rig.session));
    test_support::TempFolder folder;
    ASSERT_TRUE(rig.trace.open(folder / "trace.tsv", 1 << 16, true));

    // The bss as the entry stub leaves it, then the cartridge's player on port 0, holding R in
    // the air, its view acquired.
    for (std::uint32_t a = sym::bss_start; a < sym::bss_end; ++a) m.write_u8(a, 0);
    // The resident code and data in RAM, as the boot loader leaves them: the guard reads the
    // game's word, the camera pointer its initial value.
    const console::GameSegmentRecord& resident = linked.descriptor->segments[0];
    // RAM is held as host-order words, so the bytes go through the memory accessor, not a block
    // copy.
    for (std::uint32_t i = 0; i < resident.text_size + resident.data_size; ++i) m.write_u8(resident.vram + i, rig.image[resident.rom_offset + i]);
    m.write_u16(actor, 0);   // actor yaw
    const std::uint32_t control_at = actor + m.member_offset("layout.actor.control");
    // The control pointer is written as two halves, high half first: 0x8030, then 0x1000, which
    // read as the word 0x80301000.
    m.write_u16(control_at, static_cast<std::uint16_t>(control >> 16));
    m.write_u16(control_at + 2, static_cast<std::uint16_t>(control));
    m.write_u8(m.range_address("globals.playerPorts", 0, 1, 1), 0);
    // Byte 3 is the low byte of the big-endian button word, and 0x10 is its bit 4, R.
    m.write_u8(m.range_address("globals.controlButtons", 3, 1, 1), 0x10);
    m.write_u8(control + rig.layout.movement, 3);
    // Differs from the camera yaw 0x2000, so the check below can tell which heading the aim
    // routine saw.
    m.write_u16(control + rig.layout.heading, 0x0777);
    // The upper half of the float 1.5, 0x3FC00000; the lower half is left at zero.
    m.write_u16(control + rig.layout.zoom, 0x3FC0);
    ModernCameraRecord& r = rig.cameras[0];
    r.acquired = 1;
    r.actor = actor;
    r.control = control;
    r.yaw = 0x2000;
    r.pitch = 600;
    // Look deltas of zero give the camera no turn, so yaw 0x2000 and pitch 600 can be expected
    // exactly.
    rig.input.frames[0] = {1, look_source::mouse_keyboard, 0, 0, action_flag::modern_actions};
    rig.input.pads[0].connected = 1;

    rig.call(sym::sarn_update, 0x3F80'0000u);
    EXPECT_EQ(r.view_mode, 3u) << "the take-off";
    // A recognisable a2, different from the first call's, shows that this call's own value reaches
    // the aim routine.
    rig.call(sym::sarn_update, 0x2468'ACE0u);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 44), 2u) << "the air aim runs every call";
    constexpr std::uint32_t frame = stack_top - 64;
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 0), actor);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 4), control);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 8), 3640u);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 12), 3640u);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 16), frame) << "sp - 64";
    // As a signed word this is -10,922, the negative of the next value.
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 20), 0xFFFF'D556u);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 24), 10'922u);
    // Two adjacent halfwords inside the 64-byte frame, at 0x8037FFF0 and 0x8037FFF2.
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 28), frame + 48);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 32), frame + 50);
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 36), 0x2468'ACE0u) << "the call's a2";
    EXPECT_EQ(rig.word(sym::manual_aim_seen + 40), 0x2000u) << "the camera yaw as heading";
    EXPECT_EQ(rig.half(control + rig.layout.camera_yaw), 0x2000);
    // The camera pitch with its sign turned: -600 is 0xFDA8 in 16 bits, as the trace also shows.
    EXPECT_EQ(rig.half(control + rig.layout.aim_pitch), static_cast<std::uint16_t>(-600));
    EXPECT_EQ(rig.word(sym::zoom_seen), 0u) << "the port";
    EXPECT_EQ(rig.word(sym::zoom_seen + 4), 0x3FC0'0000u) << "the zoom";
    // Read back before the landing call. Both aim events are compared with this one value, so the
    // two updates must have traced the same heading.
    const std::uint16_t heading = rig.half(control + rig.layout.heading);

    // Landing: the camera follows the aim and the boom starts over.
    m.write_u8(control + rig.layout.movement, 10);
    // Values a reset would not leave, so the checks after the call prove that the edit changed
    // them.
    r.boom_length = 2.5f;
    r.smoothing_active = 1;
    rig.call(sym::game_control_update_camera_movement, 0);
    // Half a turn less the yaw: 0x8000 - 0x2000 = 0x6000, the 6000 in the last trace event.
    EXPECT_EQ(rig.half(sym::camera_actors), 0x8000 - 0x2000);
    EXPECT_EQ(rig.half(sym::camera_actors + 2), 600);
    EXPECT_EQ(r.boom_length, -1.0f);
    // Armed but not yet active: the smoothing starts later, when capture_camera_smoothing is given
    // a point.
    EXPECT_EQ(r.smoothing_armed, 1);
    EXPECT_EQ(r.smoothing_active, 0);
    EXPECT_TRUE(guest_os::unregister_dispatch(rig.session));

    // Closed before reading, so that the file holds every event.
    rig.trace.close();
    std::istringstream lines(test_support::read_file(folder / "trace.tsv"));
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        // Drops the first column, up to the first tab; a line without a tab is skipped.
        if (tab != std::string::npos) events.push_back(line.substr(tab + 1));
    }
    char expected_aim[96];
    std::snprintf(expected_aim, sizeof expected_aim, "pc-air-aim\t15\t80300000\t3\t%x\t2000\tfda8", heading);
    // Numbers are in hexadecimal: 258 is the pitch 600, and 42700000 and c3160000 are the float
    // bits of 60 and -150. The first update gives the transition, the take-off and one aim event,
    // the second another aim event, the landing the last.
    const std::vector<std::string> expected = {
        "pc-shoulder-transition\t15\t80300000\t2000\t258",
        "pc-air-takeoff\t15\t80300000\t0\t0",
        expected_aim,
        expected_aim,
        "pc-aim-camera\t15\t80300000\t0\t42700000\tc3160000\t6000\t258",  // port 0's camera at (0, 60, -150)
    };
    std::vector<std::string> seen;
    // Other trace records are left out, but comparing whole lists still fixes the order and number
    // of the pc- events.
    for (const std::string& e : events)
        if (e.starts_with("pc-")) seen.push_back(e);
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zvk::game
