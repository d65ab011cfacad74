/*
 * Carries data both ways between a running game's live folder and a tool window's folder, all
 * through files. RunLiveData finds the window's folder and repeats LiveDataService::Step until
 * standard input ends. A round first hands the window's command files to Relay, which writes
 * request files for the game or changes the map view, and then turns live.json and mesh.json into
 * a LiveSnapshot that Publish writes out when the content differs. Commands go first so that a
 * changed view shapes the snapshot of the same round. The level and generation of the last
 * snapshot are kept for the requests of later rounds.
 */
#include "launcher/setup/live_data_service.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "boot/services/session_read_limits.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "launcher/protocol/tool_window_protocol.h"
#include "launcher/setup/profile_files.h"
#include "launcher/setup/setup.h"
#include "platform/child_process.h"

namespace zvk::launcher::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view game_live_name = "live.json";
constexpr std::string_view game_mesh_name = "mesh.json";
// The game's documents are small but mesh.json grows with the room's track.
constexpr std::size_t max_game_document = 32 * 1024 * 1024;
constexpr std::size_t max_command_bytes = 4096;
// Handed to the wait on standard input between two rounds, so it paces both the relaying of
// commands and the refresh of the stream.
constexpr std::chrono::milliseconds poll_period{100};

// Track inside the height slice, or the whole track when no slice is set; the next colour marks
// what lies outside it.
constexpr std::uint32_t track_colour = 0x2A3550FF;
constexpr std::uint32_t other_height_colour = 0x151E2BFF;

// live.json's switches and the stream's mod flag bits.
struct FlagKey {
    const char* key;
    std::uint32_t bit;
};
constexpr FlagKey mod_flag_keys[] = {
    {"mod_warp_exits", live_mod_flag::warp},
    {"mod_infinite_health", live_mod_flag::health},
    {"mod_instant_kill", live_mod_flag::kill},
    {"give_weapons_available", live_mod_flag::weapons_grant},
    {"give_tavro_available", live_mod_flag::companion_unlock},
};

// live.json's sections and the entities they give the map: the category the tools filter by
// (the entry's own "kind" where it has one), the marker drawn and its colour.
struct EntitySection {
    // The array in live.json that is walked for this section; a document without it simply adds
    // nothing.
    const char* key;
    const char* category;
    std::uint32_t marker;
    std::uint32_t colour;
};
// Order matters: an address is taken by the first section that lists it, so actors come last and
// an object also listed as an exit, marker or npc keeps that more specific category.
constexpr EntitySection entity_sections[] = {
    {"exits", "exit", 2, 0xFFB23EFF},
    {"markers", "item", 1, 0xE8D36AFF},
    {"npcs", "npc", 1, 0x7FD68AFF},
    {"actors", "actor", 0, 0xC0C8D8FF},
};
// The level live.json names while the game changes rooms.
constexpr std::uint32_t level_changing = 0xFFFFFFFF;

// A missing key and a value of another type both read as false, so a 1 in the document does not
// count as true.
bool Boolean(const json& document, const char* key) {
    const auto it = document.find(key);
    return it != document.end() && it->is_boolean() && it->get<bool>();
}
// The game writes these files, but a reader takes them as they come: an integer that does not
// fit its field, a float beyond the map's range or a text longer than the stream carries is
// refused here, before any conversion.
template <typename T>
T Number(const json& document, const char* key, T fallback) {
    // On a value that is no object, find gives end(), so the fallback covers that case too.
    const auto it = document.find(key);
    if (it == document.end()) return fallback;
    // The parser stores non-negative integers as unsigned, so this branch takes the common case:
    // 4294967296 read as a 32-bit unsigned field is one past the maximum and gives the fallback
    // instead of wrapping to 0.
    if (it->is_number_unsigned()) {
        const std::uint64_t value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()) ? static_cast<T>(value) : fallback;
    }
    if (it->is_number_integer()) {
        const std::int64_t value = it->get<std::int64_t>();
        // For an unsigned T the minimum is 0, so -3 gives the fallback. The upper bound is
        // compared as unsigned, and only for values that are not negative, because the maximum of
        // a 64-bit unsigned T does not fit a signed comparison.
        return value >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                       (value < 0 || static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                   ? static_cast<T>(value)
                   : fallback;
    }
    // Floats end here as well: 1e20 is stored as a double and gives the fallback even where an
    // integer is meant.
    return fallback;
}
std::string Text(const json& document, const char* key, std::string fallback = {}) {
    const auto it = document.find(key);
    std::string text = it != document.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
    // Longer text is cut to the limit rather than dropped, and the fallback is held to the same
    // limit.
    if (text.size() > static_cast<std::size_t>(live_limit::text_bytes)) text.resize(live_limit::text_bytes);
    return text;
}
/// A coordinate the stream can carry.
std::optional<float> Coordinate(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    // The range is tested on the double, before narrowing: 1e300 is finite here but has no float
    // value, and converting it would be undefined.
    if (!std::isfinite(d) || std::fabs(d) > live_limit::position) return std::nullopt;
    return static_cast<float>(d);
}
// Takes exactly three coordinates. On failure out may already hold the first ones, so callers must
// use it only after true.
bool Point(const json& value, std::array<float, 3>& out) {
    if (!value.is_array() || value.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<float> c = Coordinate(value[i]);
        if (!c) return false;
        out[i] = *c;
    }
    return true;
}
// Reads into a local array first, so x, y and z keep their old values when the position is missing
// or refused.
bool Position(const json& entry, float& x, float& y, float& z) {
    const auto it = entry.find("position");
    std::array<float, 3> p{};
    if (it == entry.end() || !Point(*it, p)) return false;
    x = p[0];
    y = p[1];
    z = p[2];
    return true;
}

// Gathers the player and the listed objects into one list without repeats. The ids set is what
// ties the sections together: whichever entry brings an address first decides how it is shown.
void AddEntities(const json& document, LiveSnapshot& s, std::set<std::uint32_t>& ids) {
    const auto add = [&](const json& entry, const char* category, std::uint32_t marker, std::uint32_t colour) {
        LiveEntity e;
        e.id = Number<std::uint32_t>(entry, "address", 0);
        // Address 0 stands for a missing or refused one. The id is claimed before the position is
        // read, so an entry without a usable position still keeps later entries of the same
        // address out.
        if (e.id == 0 || !ids.insert(e.id).second || !Position(entry, e.x, e.y, e.z)) return;
        e.marker = marker;
        e.colour = colour;
        e.category = Text(entry, "kind", category);
        // The label wins over the name, and the category is the last resort, so an entity without
        // either still has something to show.
        e.name = Text(entry, "label", Text(entry, "name", e.category));
        e.action = Text(entry, "action");
        // A chest without an "opened" field counts as closed and is offered for opening.
        if (e.category == "chest" && !Boolean(entry, "opened")) e.action = "open_chest";
        // Actors carry no kind: the squad reader tells the hostile ones.
        if (entry.contains("hostile_known")) {
            // Hostility needs both flags: while it is not known the entry stays a plain actor,
            // whatever "hostile" says. The category set here replaces the one taken from "kind".
            const bool hostile = Boolean(entry, "hostile_known") && Boolean(entry, "hostile");
            e.category = hostile ? "enemy" : "actor";
            if (hostile) e.marker = 4;
        }
        // Entries past the stream's limit are dropped, so the player and the earlier sections have
        // first claim on the room.
        if (s.entities.size() < static_cast<std::size_t>(live_limit::entities)) s.entities.push_back(std::move(e));
    };
    // The player goes in before the sections so that its own entry in "actors", which has the same
    // address, is the one left out.
    const json& player = document.value("player", json());
    if (player.is_object()) add(player, "player", 3, 0x6FD3EEFF);
    for (const EntitySection& section : entity_sections) {
        const auto it = document.find(section.key);
        if (it == document.end() || !it->is_array()) continue;
        for (const json& entry : *it)
            if (entry.is_object()) add(entry, section.category, section.marker, section.colour);
    }
}

// Fills the inventory fields, and leaves them at their defaults with inventory_valid unset unless
// the tracker says its data is known.
void AddInventory(const json& document, LiveSnapshot& s) {
    const json tracker = document.value("inventory_tracker", json());
    if (!tracker.is_object() || !Boolean(tracker, "known")) return;
    const std::int32_t current = Number<std::int32_t>(tracker, "current", -1);
    // Characters are numbered 0 to 2 and -1 means none, so a current of 7 becomes -1.
    s.character = current >= -1 && current <= 2 ? current : -1;
    s.inventory_valid = true;
    const json characters = tracker.value("characters", json::array());
    for (const json& c : characters) {
        const std::int32_t id = Number<std::int32_t>(c, "id", -1);
        // The id indexes the weapons and keys arrays below, so this check must stay ahead of them;
        // a missing or refused id reads as -1 and is skipped.
        if (id < 0 || id > 2) continue;
        s.weapons[id] = Number<std::uint32_t>(c, "weapons", 0);
        const json items = c.value("items", json::array());
        // The place in the list is the bit number: [true, false] gives 1, and a list whose tenth
        // item alone is true gives 1 << 9 = 512. Stopping at 32 keeps the shift within the width
        // of the mask.
        for (std::size_t bit = 0; bit < items.size() && bit < 32; ++bit)
            if (items[bit].is_boolean() && items[bit].get<bool>()) s.keys[id] |= 1u << bit;
    }
    const json shared = tracker.value("shared", json::array());
    // Packed the same way, but shared by all characters: [false, true] gives 2.
    for (std::size_t bit = 0; bit < shared.size() && bit < 32; ++bit)
        if (shared[bit].is_boolean() && shared[bit].get<bool>()) s.ship_parts |= 1u << bit;
}

// The track on the map plane (x, z); a slice keeps the triangles whose mean height lies within
// half its width of the reference, and shows the others dimmed or not at all.
void AddTrack(std::string_view mesh_json, const LiveMapView& view, LiveSnapshot& s) {
    // A mesh with a number JSON cannot hold (inf, nan) is no mesh to draw.
    const json mesh = json::parse(mesh_json, nullptr, false);
    // An empty text, which stands for no mesh file, fails to parse and ends here too, leaving the
    // map without a track.
    if (!mesh.is_object()) return;
    const json vertices = mesh.value("vertices", json::array());
    const json triangles = mesh.value("triangles", json::array());
    std::vector<std::array<float, 3>> points;
    for (const json& v : vertices) {
        std::array<float, 3> p{};
        // One bad vertex gives up the whole track. Triangles name vertices by position, so
        // skipping it would shift the later ones and draw wrong shapes.
        if (!Point(v, p)) return;
        points.push_back(p);
    }
    // Mode 1 follows the player, so player_y must be set before this runs; mode 2 uses the height
    // the window asked for.
    const float reference = view.floor_mode == 1 ? s.player_y : view.height;
    for (const json& t : triangles) {
        const json corners = t.value("v", json());
        if (!corners.is_array() || corners.size() != 3) continue;
        std::array<std::array<float, 3>, 3> p{};
        bool valid = true;
        for (std::size_t i = 0; i < 3 && valid; ++i) {
            // A corner that is no unsigned integer is given points.size(), the first index out of
            // range, so the one test below refuses it along with indices that are too large.
            const std::uint64_t index = corners[i].is_number_unsigned() ? corners[i].get<std::uint64_t>() : points.size();
            valid = index < points.size();
            if (valid) p[i] = points[index];
        }
        if (!valid) continue;
        std::uint32_t colour = track_colour;
        if (view.floor_mode != 0) {
            const float mean = (p[0][1] + p[1][1] + p[2][1]) / 3;
            // With a slice of 64 and a reference of 4.5, a triangle with mean height 0 is 4.5 away
            // and stays, while one with corners at 0, 0 and 300 has mean 100, is 95.5 away and
            // counts as another height.
            if (std::fabs(mean - reference) > static_cast<float>(view.slice) / 2) {
                if (!view.other_heights) continue;
                colour = other_height_colour;
            }
        }
        // Tested after the slice, so triangles left out by height do not use up the stream's
        // limit.
        if (s.triangles.size() >= static_cast<std::size_t>(live_limit::triangles)) break;
        // Height has done its work by now: x and z of the three corners are all that is kept.
        s.triangles.push_back({p[0][0], p[0][2], p[1][0], p[1][2], p[2][0], p[2][2], colour});
    }
}

// Sets the map's frame to the smallest rectangle around the triangles and entities kept, so it
// must run after both are filled and it shrinks when a slice leaves track out.
void FitBounds(LiveSnapshot& s) {
    // Starting from inverted infinities lets the first point set all four edges, and leaves min_x
    // above max_x when there was no point.
    float min_x = INFINITY, min_z = INFINITY, max_x = -INFINITY, max_z = -INFINITY;
    const auto take = [&](float x, float z) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_z = std::min(min_z, z);
        max_z = std::max(max_z, z);
    };
    for (const LiveTriangle& t : s.triangles) {
        take(t.x0, t.z0);
        take(t.x1, t.z1);
        take(t.x2, t.z2);
    }
    for (const LiveEntity& e : s.entities) take(e.x, e.z);
    if (min_x > max_x) return;  // nothing to fit: the default room
    s.min_x = min_x;
    s.min_z = min_z;
    s.max_x = max_x;
    s.max_z = max_z;
}

// "command-<tick>-<sequence>.txt": the tick and the sequence, for the order they were sent in.
std::optional<std::pair<std::uint64_t, std::uint32_t>> CommandOrder(const std::string& name) {
    if (!name.starts_with("command-") || !name.ends_with(".txt")) return std::nullopt;
    // The prefix has 8 characters and the suffix 4, and they cannot overlap, so the subtraction
    // does not go below zero even for "command-.txt".
    const std::string_view middle = std::string_view(name).substr(8, name.size() - 12);
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::uint64_t tick = 0;
    std::uint32_t sequence = 0;
    const auto a = std::from_chars(middle.data(), middle.data() + dash, tick);
    const auto b = std::from_chars(middle.data() + dash + 1, middle.data() + middle.size(), sequence);
    // Both numbers must use up all their characters. A sign, a letter, a second dash or an
    // overflowing number makes the name no command, and the file is left where it is.
    if (a.ec != std::errc{} || a.ptr != middle.data() + dash || b.ec != std::errc{} ||
        b.ptr != middle.data() + middle.size())
        return std::nullopt;
    return std::make_pair(tick, sequence);
}

// The largest size the game reads of the named request file. A name missing from the table gives
// 0, and WriteGameFile then writes no text for it.
std::uint64_t ReadLimit(std::string_view name) {
    for (const auto& request : boot::services::live_command_requests)
        if (request.file == name) return request.max_bytes;
    return 0;
}

}  // namespace

std::optional<LiveSnapshot> SnapshotOfGameOutput(std::string_view live_json, std::string_view mesh_json,
                                                 const LiveMapView& view) {
    // Parsing without exceptions turns broken text into a discarded value, which is no object, so
    // half a document gives nothing rather than a throw.
    const json document = json::parse(live_json, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    LiveSnapshot s;
    s.connected = true;
    s.status = live_service_text::game_running;
    s.art_status = live_service_text::art_unavailable;
    s.room_key = Number<std::uint32_t>(document, "level", 0);
    s.room_stamp = Number<std::uint64_t>(document, "generation", 0);
    s.navigation_available = Boolean(document, "navigation_enabled");
    // A room is loaded while the game names a level and lists its objects; the player may be
    // away from it meanwhile (a dialogue, a cutscene).
    const json actors = document.value("actors", json());
    s.room_loaded = s.room_key != level_changing && actors.is_array() && !actors.empty();
    const json player = document.value("player", json());
    float x = 0, y = 0, z = 0;
    // Must come before AddTrack, which measures the slice from player_y in mode 1.
    if (player.is_object() && Position(player, x, y, z)) s.player_y = y;
    const json ai = document.value("navigation_ai", json());
    // The default state is passed as the fallback, so a missing or wrongly typed state leaves it
    // as it is.
    if (ai.is_object()) s.ai_state = Text(ai, "state", s.ai_state);
    for (const FlagKey& flag : mod_flag_keys)
        if (Boolean(document, flag.key)) s.mod_flags |= flag.bit;
    // A document that does not mention mods_available is not taken as a refusal; the key has to be
    // there and not true.
    if (document.contains("mods_available") && !Boolean(document, "mods_available")) s.mod_flags |= live_mod_flag::unavailable;
    AddInventory(document, s);
    // The inventory and the flags above are given even without a room, while entities, track and
    // bounds would describe a room that is not there.
    if (s.room_loaded) {
        std::set<std::uint32_t> ids;
        AddEntities(document, s, ids);
        AddTrack(mesh_json, view, s);
        FitBounds(s);
    }
    return s;
}

LiveDataService::LiveDataService(fs::path game_record, fs::path tool_folder, std::function<std::int64_t()> wall_ms)
    : m_game_record(std::move(game_record)), m_tool_folder(std::move(tool_folder)), m_wall_ms(std::move(wall_ms)) {}

void LiveDataService::WriteGameFile(const fs::path& game, std::string_view name, const std::string& text) {
    // More than the game reads of the file would be no request at all.
    if (text.size() > ReadLimit(name)) return;
    WriteTextFile(game / name, text);
}

// Turns one command into a request file for the game or a change of m_view. The text is compared
// exactly, and an unknown command writes nothing.
void LiveDataService::Relay(const fs::path& game, const std::string& command) {
    const std::int64_t now = m_wall_ms();
    // Strictly rising even when the clock stands still or steps back: two commands at millisecond
    // 1000 get 1000 and 1001. View commands use up a number too, so gaps are normal.
    const std::uint64_t nonce = m_last_nonce = std::max<std::uint64_t>(m_last_nonce + 1, static_cast<std::uint64_t>(now));
    // The level and generation come from the last snapshot read, because commands are relayed
    // before this round's document; they are 0 until there has been one.
    const std::string head = std::to_string(m_level) + " " + std::to_string(m_generation) + " " + std::to_string(nonce) +
                             " " + std::to_string(now);
    const auto word = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!command.starts_with(prefix)) return std::nullopt;
        return command.substr(prefix.size());
    };
    // The file holds all three switches at once, so changing one has to write the others again as
    // they were last asked.
    const auto mods = [&] {
        WriteGameFile(game, "mods.txt", "ZVKMODS1 " + std::to_string(m_mods[0]) + " " + std::to_string(m_mods[1]) + " " +
                                            std::to_string(m_mods[2]) + "\n");
    };
    constexpr std::string_view switches[] = {"warp-mod ", "health-mod ", "kill-mod "};
    for (std::size_t i = 0; i < 3; ++i) {
        // Other values fall through to the chain below, where no branch matches them, so they
        // change nothing.
        if (const auto value = word(switches[i]); value && (*value == "0" || *value == "1")) {
            m_mods[i] = *value == "1";
            mods();
            return;
        }
    }
    if (command == "mods-off") {
        m_mods[0] = m_mods[1] = m_mods[2] = false;
        mods();
    } else if (command == "give-weapons") {
        WriteGameFile(game, "give-weapons.txt", "ZVKWEAPONS1 " + head + "\n");
    } else if (command == "give-tavro") {
        WriteGameFile(game, "give-tavro.txt", "ZVKTAVRO1 " + head + "\n");
    } else if (const auto exit = word("warp ")) {
        std::uint32_t address = 0;
        const auto [end, error] = std::from_chars(exit->data(), exit->data() + exit->size(), address);
        // The whole rest must be one non-zero number that fits 32 bits: "warp 12x" and "warp 0"
        // write no request.
        if (error == std::errc{} && end == exit->data() + exit->size() && address != 0)
            WriteGameFile(game, "warp-exit.txt", "ZVKWARP1 " + head + " " + std::to_string(address) + "\n");
    } else if (command == "stop") {
        // An empty route stops whatever the autopilot runs.
        WriteGameFile(game, "ai-command.txt", "ZVKNAV1 " + head + " 0 0\n");
    } else if (const auto mode = word("mode ")) {
        // Text that is no number reads as 0, which means all heights.
        m_view.floor_mode = std::clamp(std::atoi(mode->c_str()), 0, 2);
    } else if (const auto height = word("height ")) {
        const float h = std::strtof(height->c_str(), nullptr);
        // Infinity or nan would make every height comparison in AddTrack meaningless, so the old
        // height is kept.
        if (std::isfinite(h)) m_view.height = h;
    } else if (const auto slice = word("slice ")) {
        // The lower bound keeps a slice at least 2 units to either side of the reference.
        m_view.slice = std::clamp(std::atoi(slice->c_str()), 4, 4096);
    } else if (const auto other = word("other ")) {
        m_view.other_heights = *other == "1";
    }
    // Selection, jump mode, the collision and origin layers, exports and the planning steps of
    // the autopilot ask nothing of the game here.
}

// Writes the snapshot unless its content mark equals the last one written. The mark is stored only
// after the rename, so a failed write is tried again in the next round, under a higher sequence.
void LiveDataService::Publish(const LiveSnapshot& snapshot, std::size_t content) {
    if (m_published == content) return;
    LiveSnapshot numbered = snapshot;
    numbered.sequence = ++m_sequence;
    const std::vector<std::uint8_t> bytes = WriteLiveUpdate(numbered);
    const fs::path target = m_tool_folder / live_stream_name;
    // The bytes go to a second file in the same folder, which is renamed over the stream once
    // closed, so a reader does not meet a half-written snapshot.
    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return;
    }
    std::error_code moved;
    fs::rename(temporary, target, moved);
    if (!moved) m_published = content;
}

void LiveDataService::Step() {
    // Read again in every round, so a game that starts, ends or moves to another folder is noticed
    // without restarting the helper.
    const std::optional<std::string> record = ReadTextFile(m_game_record);
    const fs::path game = record ? fs::path(FirstLine(*record)) : fs::path();
    // The window's commands, oldest first, each relayed once.
    std::vector<std::pair<std::pair<std::uint64_t, std::uint32_t>, fs::path>> commands;
    std::error_code error;
    // With an error code, a folder that cannot be opened gives an empty walk instead of a throw.
    // Files are collected first and handled after the walk, since handling removes them.
    for (const fs::directory_entry& entry : fs::directory_iterator(m_tool_folder, error)) {
        if (const auto order = CommandOrder(entry.path().filename().string())) commands.emplace_back(*order, entry.path());
    }
    // Compares tick, then sequence, both as numbers: (99, 1), (100, 2), (100, 10). The path
    // decides only between equal pairs.
    std::sort(commands.begin(), commands.end());
    for (const auto& [order, path] : commands) {
        const std::optional<std::string> text = ReadTextFile(path, max_command_bytes);
        std::error_code removed;
        // Removed even when no game is named, so commands do not pile up and reach a game started
        // later.
        fs::remove(path, removed);
        if (text && !game.empty()) Relay(game, *text);
    }

    const std::optional<std::string> live = game.empty() ? std::nullopt : ReadTextFile(game / game_live_name, max_game_document);
    if (!live) {
        LiveSnapshot idle;
        idle.status = live_service_text::no_game;
        // Content 0 marks the idle stream. Real content is always odd, so going from game to no
        // game and back is seen as a change, while repeated idle rounds write nothing.
        Publish(idle, 0);
        return;
    }
    // A missing mesh is no error: the room is then shown with its entities alone.
    const std::string mesh = ReadTextFile(game / game_mesh_name, max_game_document).value_or(std::string());
    const std::optional<LiveSnapshot> snapshot = SnapshotOfGameOutput(*live, mesh, m_view);
    // A document caught half written is skipped: the next round reads it whole.
    if (!snapshot) return;
    // Kept even if Publish finds nothing new, so requests relayed in the next round name this
    // room.
    m_level = snapshot->room_key;
    m_generation = snapshot->room_stamp;
    // The view belongs to the content because a command such as "mode 1" changes the picture while
    // both documents stay the same.
    const std::string view = std::to_string(m_view.floor_mode) + "/" + std::to_string(m_view.height) + "/" +
                             std::to_string(m_view.slice) + "/" + std::to_string(m_view.other_heights);
    // The content: both documents and the view they were cut with; never 0, which stands for no game.
    const std::size_t content = std::hash<std::string>{}(*live + '\n' + mesh + '\n' + view) | 1;
    Publish(*snapshot, content);
}

// Finds the folder of the window in the profile and serves it; fails at once, without waiting,
// when there is none yet.
int RunLiveData(const SetupCommand& command) {
    // The closing dash keeps window 5 from matching the folder of window 51.
    const std::string prefix = std::string(live_tool_folder_prefix) + std::to_string(command.window) + "-";
    fs::path folder;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(command.profile, error)) {
        if (entry.path().filename().string().starts_with(prefix) && entry.is_directory(error)) folder = entry.path();
    }
    if (folder.empty()) {
        std::fprintf(stderr, "ZVK-Setup: no live folder for window %llu\n",
                     static_cast<unsigned long long>(command.window));
        return setup_exit::failed;
    }
    LiveDataService service(command.profile / exchange_file::live_output, folder, [] {
        // Wall time rather than a steady clock, because the value is written into requests that
        // another process reads.
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    });
    // The window's process holds this helper's standard input and lets go when the window is gone.
    do {
        // Runs before the first test of standard input, so the window gets at least one snapshot.
        service.Step();
    } while (!platform::standard_input_ended(poll_period));
    return setup_exit::ok;
}

}  // namespace zvk::launcher::setup
