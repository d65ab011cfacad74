// The state gates over game records that the input rewrites: a controllable player in RAM, then
// words of its records, the globals and the guarded code replaced by the input's. Guest memory is
// hostile, so whatever the words say a gate may only answer or refuse with the range error; any
// other error, a crash or a read outside the RAM buffer is a finding. The same input also rewrites
// the copies of the page overlays and the records they point at, which the menu and dialogue
// readers must answer without any error at all: every page field lies inside its located copy.
// A third part rewrites a level's records under the world readers: each may only answer or throw
// one of its fixed errors, and none may read outside the RAM buffer. A fourth rewrites the
// records, globals and control tables the modern-controls observers read, and builds and ends
// every observer at each of its routines: only the range error may leave, and once they have
// ended RAM differs from before only where an observer writes its result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/bindings/game_state_fixture.h"
#include "game/bindings/internal/modern_observer_fixture.h"
#include "game/bindings/menu_page_fixture.h"
#include "game/bindings/world_fixture.h"
#include "game/bindings/world_readers.h"

namespace {

using zvk::game::testing::GateFixture;
using zvk::game::testing::ObserverFixture;
using zvk::game::testing::PageFixture;
using zvk::game::testing::WorldFixture;

/// A level with one record of every kind the world readers follow.
struct WorldScene : WorldFixture {
    WorldScene() {
        add_exit(1, 7, 2, 0);
        add_squad_member(285, 5, 2);
        add_bridge();
        add_chest(record(6), 0);
        add_npc(489, -3, 7);
        set_name(add_actor(1, 0, 0, 0, 603), record(9), "Blue KEY");
        const std::uint32_t player = add_actor(1, 0, 0, 0);
        put_field_u32(player, "layout.actor.control", record(10));
        put_u8(exit_conditions + 8, 3);
        put_u8(exit_conditions + 9, 1);
        put_u32(controlled_camera, camera_actors + 76);
        build_save();
        build_track(3, 6, 2);
    }
};

struct Fuzz {
    GateFixture fixture;
    std::vector<std::uint8_t> clean = fixture.ram;
    PageFixture pages;
    std::vector<std::uint8_t> clean_pages = pages.ram;
    std::vector<std::uint8_t> clean_window = pages.window;
    WorldScene world;
    std::vector<std::uint8_t> clean_world = world.ram;
    ObserverFixture observers;
    std::vector<std::uint8_t> clean_observers = observers.ram;
};

// Where the input's page words land: each overlay copy, and RAM that page fields point into
// (the save game, a choice table, the copy a test moves into RAM, the end of RAM).
constexpr std::uint32_t page_regions[] = {
    PageFixture::vram(PageFixture::companion), PageFixture::vram(PageFixture::pause),
    PageFixture::vram(PageFixture::options),   PageFixture::vram(PageFixture::root),
    PageFixture::vram(PageFixture::title),     PageFixture::vram(PageFixture::save),
    PageFixture::vram(PageFixture::dialogue),  PageFixture::save_game,
    0x8022'0000,                               PageFixture::ram_copy,
    0x803F'FE00,                               PageFixture::resident_bss + 0x4CC60,
};

// Where the input's words land: the records the gates follow, the globals and the guard words.
constexpr std::uint32_t regions[] = {
    GateFixture::actor,           GateFixture::control,         GateFixture::control + 0x500,
    GateFixture::sidekick,        GateFixture::sidekick_control, GateFixture::list,
    GateFixture::scripted_object, GateFixture::boss,             0x800B0C50,   // the bss globals
    0x800FB100,                   0x800FD7BC,                    0x80032FD8,   // ports, pause and mode, boss code
    0x80042718,                   0x8000E468,                    0x80047C20,   0x8002F7A0,
    0x800A4FC4,                                                                  // multiplayer flag
};

std::uint32_t word_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void check(bool ok) {
    if (!ok) std::abort();
}

void run_gates(const zvk::game::GameMemoryContext& m, std::uint32_t actor, std::uint32_t port) {
    using zvk::game::GameMemoryError;
    const auto guarded = [&](auto gate) {
        try {
            gate();
        } catch (const GameMemoryError& e) {
            check(std::strcmp(e.what(), zvk::game::memory_error::invalid_range) == 0);
        }
    };
    guarded([&] { (void)m.is_player_controllable(actor); });
    guarded([&] { (void)m.accepts_player_control(actor); });
    guarded([&] { (void)m.is_static_camera_active(actor); });
    guarded([&] { (void)m.is_player_unlocked(actor); });
    guarded([&] { (void)m.is_air_movement(actor); });
    guarded([&] { (void)m.is_modern_movement_ready(actor, port & 1); });
    guarded([&] { (void)m.is_boss_encounter(actor); });
    guarded([&] { (void)m.is_race_active(); });
    guarded([&] { (void)m.is_race_player_controllable(actor, port); });
    guarded([&] { check(zvk::game::player_port(m, port) <= zvk::game::no_port); });
    guarded([&] {
        const std::uint32_t found = m.player_actor_for_port(port);
        check(found == 0 || (found % 4 == 0 && m.contains(found, 164)));
    });
    guarded([&] {
        const std::uint32_t record = m.player_character(actor);
        check(record == 0 || m.contains(record, 118));
    });
    guarded([&] {
        const zvk::game::SidekickJoinState join = zvk::game::read_sidekick_join_state(m);
        check(join.slot <= zvk::game::no_port && (join.slot < zvk::game::no_port || join.sidekick == 0));
    });
}

void run_readers(PageFixture& f) {
    const zvk::game::GameMemoryContext m = f.context();
    const zvk::game::MenuSnapshot menu = zvk::game::read_menu_snapshot(m, f.overlays());
    check(menu.kind <= zvk::game::menu_kind::companion && (menu.kind != 0 || menu == zvk::game::MenuSnapshot{}));
    const zvk::game::DialogueSnapshot d = zvk::game::read_dialogue_snapshot(m, f.overlays());
    check(d.rows.size() <= 32 && (d.rows.empty() || (d.selected >= 0 && static_cast<std::size_t>(d.selected) < d.rows.size())));
    (void)zvk::game::is_navigation_play_state(m, {true});
}

// Each 7 bytes: a region, a word index inside it, and the word; regions past the gates' are pages.
void feed_pages(Fuzz& fuzz, const std::uint8_t* data, std::size_t size) {
    PageFixture& f = fuzz.pages;
    std::vector<std::uint32_t> touched;
    for (std::size_t at = 0; at + 7 <= size; at += 7) {
        const std::uint32_t region = page_regions[data[at] % std::size(page_regions)];
        const std::uint32_t address = region + 4 * (((std::uint32_t{data[at + 1]} << 8) | data[at + 2]) % 0x80);
        f.put_page_u32(address, word_at(data + at + 3));
        touched.push_back(address);
    }
    // The last byte moves one page's copy into RAM, or leaves them all mapped.
    const std::uint32_t move = size != 0 ? data[size - 1] % 16 : 0;
    if (move >= PageFixture::companion && move < PageFixture::segment_end) f.move_to_ram(move);
    run_readers(f);
    if (move >= PageFixture::companion && move < PageFixture::segment_end) {
        f.live[move] = PageFixture::vram(move);
        std::memcpy(f.ram.data() + (PageFixture::ram_copy & 0x1FFF'FFFFu),
                    fuzz.clean_pages.data() + (PageFixture::ram_copy & 0x1FFF'FFFFu), PageFixture::span);
    }
    for (const std::uint32_t address : touched) {
        if ((address & 0xE000'0000u) == 0x8000'0000u) {
            const std::uint32_t p = address & 0x1FFF'FFFFu;
            std::memcpy(f.ram.data() + p, fuzz.clean_pages.data() + p, 4);
        } else {
            const std::uint32_t w = address - PageFixture::window_base;
            std::memcpy(f.window.data() + w, fuzz.clean_window.data() + w, 4);
        }
    }
}

// Where the world part's words land: the globals, the guard words, the object list, actors and
// their records, the save game, the collision table, the track, its arrays and the bridge.
constexpr std::uint32_t world_regions[] = {
    WorldFixture::object_list,          WorldFixture::camera_actors,       WorldFixture::exit_conditions,
    WorldFixture::guards_base,          WorldFixture::list,                WorldFixture::actor(0),
    WorldFixture::actor(4),             WorldFixture::actor(8),            WorldFixture::record(0),
    WorldFixture::record(6),            WorldFixture::record(10),          WorldFixture::save,
    WorldFixture::save + 0x180,         WorldFixture::asset_table,         WorldFixture::track,
    WorldFixture::track_blocks,         WorldFixture::mesh_data,           WorldFixture::mesh_data + 0x30000,
    WorldFixture::mesh_data + 0x70000,  WorldFixture::mesh_data + 0x71000, WorldFixture::mesh_data + 0x91000,
    WorldFixture::bridge_state,         WorldFixture::bridge_state + 0x100, WorldFixture::bridge_instance,
    WorldFixture::bridge_model,         WorldFixture::bridge_faces,        WorldFixture::bridge_batches,
    WorldFixture::bridge_plane_indices, 0x803F'FF00,
};

bool world_error(const char* message) {
    using namespace zvk::game;
    for (const char* allowed :
         {memory_error::invalid_range, world_error::nonfinite_coordinate, world_error::actor_count,
          world_error::mesh_block_count, world_error::mesh_too_large, world_error::mesh_batch,
          world_error::triangle_index, world_error::collision_count, world_error::collision_table_alignment,
          world_error::stale_collision_actor, world_error::duplicate_collision_actor, world_error::collision_alignment,
          world_error::collision_bounds, world_error::bridge_buffer_index, world_error::bridge_mesh_counts,
          world_error::bridge_face_sentinel, world_error::bridge_world_coordinate, world_error::bridge_face_ranges,
          world_error::incomplete_bridge_faces, world_error::bridge_face_index, world_error::bridge_plane_index})
        if (std::strcmp(message, allowed) == 0) return true;
    return false;
}

void run_world_readers(WorldFixture& f, std::uint32_t candidate) {
    using namespace zvk::game;
    const GameMemoryContext m = f.context();
    const auto guarded = [](auto reader) {
        try {
            reader();
        } catch (const GameMemoryError& e) {
            check(world_error(e.what()));
        }
    };
    // The scene's own list when the game's no longer reads: the readers still follow its records.
    GameObjectList objects;
    for (std::uint32_t i = 0; i < f.count; ++i) objects.push_back({WorldFixture::actor(i), static_cast<std::int16_t>(i % 2 ? 98 : 24), {}});
    guarded([&] {
        objects = list_game_objects(m);
        check(objects.size() <= 1024);
    });
    objects.push_back({candidate, 8, {}});
    objects.push_back({candidate, 90, {}});
    guarded([&] {
        const TriangleMesh mesh = export_track_mesh(m, m.read_resident_u32("globals.currentTrack", 0));
        check(mesh.vertices.size() <= 0x20000 && mesh.triangles.size() <= 0x40000);
        for (const MeshTriangle& t : mesh.triangles)
            check(t.vertex_a < mesh.vertices.size() && t.vertex_b < mesh.vertices.size() && t.vertex_c < mesh.vertices.size());
    });
    guarded([&] {
        const CollisionSurfaceSet set = read_collision_surfaces(m, objects);
        check(set.models.size() <= 1024);
        for (const CollisionModel& model : set.models)
            for (const MeshTriangle& t : model.surface.triangles) check(t.vertex_c < model.surface.vertices.size());
    });
    guarded([&] { (void)read_bridge_surface(m, candidate, WorldFixture::bridge_state); });
    std::vector<ExitRecord> exits;
    guarded([&] { exits = read_exit_controls(m, objects); });
    NpcConditionContext progress = unknown_npc_context();
    guarded([&] { progress = read_progress_counters(m, {true, false, candidate % 4, candidate}, candidate); });
    for (ExitRecord e : exits) {
        guarded([&] { check(evaluate_exit_condition(m, e, progress, candidate) >= -1); });
        e.condition = static_cast<std::uint16_t>(candidate % 26);
        guarded([&] { check(evaluate_exit_condition(m, e, progress, candidate) >= -1); });
    }
    guarded([&] { (void)read_controlled_camera(m); });
    guarded([&] { (void)list_markers(m, objects); });
    guarded([&] { (void)describe_npc_actor(m, objects); });
    guarded([&] { (void)read_ledge_hang_state(m, candidate); });
    guarded([&] { (void)read_entity_name(m, candidate); });
    for (const GameObjectEntry& o : objects) {
        const ChestApproach a = read_chest_approach(m, o.address);
        check(a.valid || a == ChestApproach{});
    }
}

// Each 7 bytes: a region, a word index inside it, and the word.
void feed_world(Fuzz& fuzz, const std::uint8_t* data, std::size_t size) {
    WorldFixture& f = fuzz.world;
    std::vector<std::uint32_t> touched;
    for (std::size_t at = 0; at + 7 <= size; at += 7) {
        const std::uint32_t address = world_regions[data[at] % std::size(world_regions)] +
                                      4 * (((std::uint32_t{data[at + 1]} << 8) | data[at + 2]) % 0x40);
        f.put_u32(address, word_at(data + at + 3));
        touched.push_back(address);
    }
    const std::uint32_t candidates[] = {WorldFixture::actor(0), WorldFixture::actor(3), 0x803F'FF60,
                                        touched.empty() ? 0 : word_at(data + 3)};
    for (const std::uint32_t candidate : candidates) run_world_readers(f, candidate);
    for (const std::uint32_t address : touched) {
        const std::uint32_t p = address & 0x1FFF'FFFFu;
        std::memcpy(f.ram.data() + p, fuzz.clean_world.data() + p, 4);
    }
}

// Where the observers' words land: the actor, its control record, the save character, the
// control globals and tables, the player update's guarded entry and the stack.
std::vector<std::uint32_t> observer_regions(ObserverFixture& f) {
    return {ObserverFixture::actor,
            ObserverFixture::control,
            ObserverFixture::control + 0x500,
            ObserverFixture::character,
            f.global("globals.controlButtons"),
            f.global("globals.controlModeTable"),
            f.global("globals.pauseActive") & ~3u,
            ObserverFixture::control_player,
            ObserverFixture::stack_top - 0x100};
}

/// The bytes an observer may leave changed once it ended: its result.
struct Result {
    std::uint32_t address, size;
};

/// Builds one observer at `address` and ends it when it acted; the range error alone may leave,
/// and afterwards the watched regions differ only inside `results`.
template <typename Observer, typename Begin, typename End>
void run_observer(ObserverFixture& f, const std::vector<std::uint32_t>& watched, std::uint32_t address,
                  zadezo_context ctx, Begin begin, End end, std::initializer_list<Result> results) {
    using namespace zvk::game;
    std::vector<std::uint8_t> before;
    for (const std::uint32_t r : watched)
        for (std::uint32_t i = 0; i < 0x104; ++i) before.push_back(f.ram[((r & 0x1FFF'FFFFu) + i) ^ 3u]);
    try {
        Observer o;
        if (begin(f.observers(), address, ctx, o)) end(f.observers(), o);
    } catch (const GameMemoryError& e) {
        check(std::strcmp(e.what(), memory_error::invalid_range) == 0);
    }
    std::size_t at = 0;
    for (const std::uint32_t r : watched) {
        for (std::uint32_t i = 0; i < 0x104; ++i, ++at) {
            const std::uint32_t a = r + i;
            if (f.ram[((a & 0x1FFF'FFFFu)) ^ 3u] == before[at]) continue;
            bool allowed = false;
            for (const Result& result : results) allowed |= a - result.address < result.size;
            check(allowed);
        }
    }
}

// Each 7 bytes: a region, a word index inside it, and the word; the last bytes choose the input
// state (action flags, look source, the weapon request, the takeover).
void feed_observers(Fuzz& fuzz, const std::uint8_t* data, std::size_t size) {
    using namespace zvk::game;
    ObserverFixture& f = fuzz.observers;
    const std::vector<std::uint32_t> watched = observer_regions(f);
    std::vector<std::uint32_t> touched;
    for (std::size_t at = 0; at + 7 <= size; at += 7) {
        const std::uint32_t address = watched[data[at] % watched.size()] + 4 * (((std::uint32_t{data[at + 1]} << 8) | data[at + 2]) % 0x40);
        f.put_u32(address, word_at(data + at + 3));
        touched.push_back(address);
    }
    const std::uint32_t tail = size >= 4 ? word_at(data + size - 4) : 0;
    f.input.frames[0].action_flags = static_cast<std::uint8_t>(tail);
    f.input.frames[0].look_source = static_cast<std::uint8_t>((tail >> 8) % 6);
    f.input.takeover = (tail >> 31) & 1;
    f.request = {static_cast<std::uint8_t>((tail >> 16) % 17), (tail >> 21) & 1 ? ObserverFixture::second_actor : ObserverFixture::actor,
                 0, 9 - ((tail >> 22) % 9)};
    f.action_context = {ObserverFixture::actor, ObserverFixture::control, static_cast<std::uint8_t>(tail), 5, 1};
    f.locomotion_actor = (tail >> 23) & 1 ? ObserverFixture::actor : 0;
    f.cameras[0].swim_state = (tail >> 24) & 1;
    f.cameras[0].aim_hold = (tail >> 25) & 1;

    const std::uint32_t word = touched.empty() ? 0 : word_at(data + 3);
    const std::uint32_t turn = ObserverFixture::stack_top - 0x40;
    const ModernRoutines& r = f.routines;
    const ModernLayout& l = f.fields_layout;
    const std::uint32_t timeout = f.global("globals.crawlTurnTimeout");
    for (const std::uint32_t a0 : {ObserverFixture::actor, word}) {
        zadezo_context ctx = f.call_context(word % 4 == 0 ? turn : word, turn + 8);
        ctx.gpr[4] = a0;
        const std::uint32_t control = ObserverFixture::control;
        run_observer<ModernActions>(
            f, watched, r.control_player, ctx,
            [](const ModernControlSession& s, std::uint32_t at, zadezo_context& c, ModernActions& o) {
                return begin_modern_actions(s, at, static_cast<std::uint32_t>(c.gpr[4]), o);
            },
            end_modern_actions, {{control + ObserverFixture::weapon_request, 1}});
        for (const std::uint32_t at : {r.control_walking_back, r.control_half_turn})
            run_observer<ModernStickRemap>(f, watched, at, ctx, begin_modern_stick_remap, end_modern_stick_remap,
                                           {{static_cast<std::uint32_t>(ctx.gpr[6]), 4}, {turn + 8, 2}});
        for (const std::uint32_t at : r.movement)
            run_observer<ModernButtonRemap>(f, watched, at, ctx, begin_modern_button_remap, end_modern_button_remap, {});
        run_observer<ModernWalkBack>(f, watched, r.control_walking_back, ctx, begin_modern_walk_back,
                                     end_modern_walk_back, {{control + l.movement, 2}, {timeout, 2}});
        for (const std::uint32_t at : r.update)
            run_observer<ModernCharacterUpdate>(f, watched, at, ctx, begin_modern_character_update,
                                                end_modern_character_update, {{a0 + l.actor_yaw, 2}});
        for (const auto* routines : {&r.animation, &r.control_finalize})
            for (const std::uint32_t at : *routines)
                run_observer<PcLocomotion>(f, watched, at, ctx, begin_pc_locomotion, end_pc_locomotion, {});
        for (const std::uint32_t at : r.air_aim_consumers)
            run_observer<PcAirAimConsumer>(f, watched, at, ctx, begin_pc_air_aim_consumer, end_pc_air_aim_consumer, {});
    }
    // The input's words and the observers' results go back.
    f.ram = fuzz.clean_observers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fuzz fuzz;
    GateFixture& f = fuzz.fixture;
    // Each 7 bytes: a region, a word index inside it, and the word.
    std::vector<std::uint32_t> touched;
    std::size_t at = 0;
    for (; at + 7 <= size; at += 7) {
        const std::uint32_t address =
            regions[data[at] % std::size(regions)] + 4 * (((std::uint32_t{data[at + 1]} << 8) | data[at + 2]) % 0x180);
        f.put_u32(address, word_at(data + at + 3));
        touched.push_back(address);
    }
    const std::uint32_t tail = at < size ? data[at] : 0;
    const std::uint32_t candidates[] = {GateFixture::actor, GateFixture::second_actor, 0x803FFF60, 0, 0xFFFFFFFF,
                                        touched.empty() ? 0 : word_at(data + 3)};
    const zvk::game::GameMemoryContext m = f.context();
    for (const std::uint32_t actor : candidates) run_gates(m, actor, tail % 6);
    // The RAM is shared by all inputs: put back what this one changed.
    for (const std::uint32_t address : touched) {
        const std::uint32_t p = address & 0x1FFF'FFFFu;
        std::memcpy(f.ram.data() + p, fuzz.clean.data() + p, 4);
    }
    feed_pages(fuzz, data, size);
    feed_world(fuzz, data, size);
    feed_observers(fuzz, data, size);
    return 0;
}
