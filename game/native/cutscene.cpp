// The cutscene script, its skip plan, the skip's log line, the review request and the cutscene
// hooks' classifiers: pure functions over bytes they were handed.

#include "game/native/cutscene.h"
#include "game/native/internal/display_list_private.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace zvk::game {
namespace {

// No bounds check here or in be32, so each caller must first prove that the bytes it asks for lie
// inside the span.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    // Each of the upper three bytes is widened before its shift; a byte of 0x80 or more shifted
    // left by 24 as a plain int would reach the sign bit.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool in(std::uint8_t op, std::uint8_t lo, std::uint8_t hi) noexcept { return op >= lo && op <= hi; }

// What parsing refuses: 0 for an opcode it reads.
std::uint32_t refusal(std::uint8_t op, std::uint8_t parameter) noexcept {
    // Opcode 127 passes only with parameter 0, which is the end word 0x7F00. Opcodes 123 and 126
    // get statuses of their own below, and plan_cutscene_skip relies on the one for 126 to
    // recognise the credits.
    if (in(op, 11, 31) || in(op, 44, 63) || in(op, 78, 95) || in(op, 112, 115) || op >= 128 ||
        (op == 127 && parameter != 0))
        return cutscene_parse::refused;
    if (op == 123) return cutscene_parse::refused_123;
    if (op == 126) return cutscene_parse::refused_126;
    return 0;
}

// Commands a skip passes over: what they do is the scene's own and ends with it.
bool passed_over(std::uint8_t op) noexcept {
    // This set, accepted and is_marker do not overlap, and they leave gaps: 7 to 10, 37, 43, 66,
    // 68, 74, 77 and 97 parse but belong to none of them, so meeting one from the cursor on makes
    // plan_complete give up.
    return op <= 6 || op == 32 || in(op, 39, 42) || op == 64 || op == 65 || op == 67 || in(op, 69, 73) ||
           op == 75 || op == 76 || op == 96 || in(op, 98, 111) || op == 121;
}

// Commands whose effect outlives the scene, so a skip has to repeat it through action_of. Opcode
// 118 is let through without an action.
bool accepted(std::uint8_t op) noexcept {
    return in(op, 33, 36) || op == 38 || in(op, 116, 118) || op == 120 || op == 124 || op == 125;
}

// The two commands that decide where the game goes next: 119 to the front end, 122 to another
// level. A complete script without one at or after the cursor yields no plan.
bool is_marker(std::uint8_t op) noexcept { return op == 119 || op == 122; }

// The one action of an accepted or marker command.
SkipAction action_of(const CutsceneCommand& c) noexcept {
    const std::uint32_t p = c.parameter();
    switch (c.opcode()) {
    case 33: return {skip_action::tune_play, p, 0};
    case 34: return {skip_action::tune_fade, p, 0};
    case 35: return {skip_action::tune_volume, p, 0};
    case 36: return {skip_action::ambient_play, p, 0};
    case 38: return {skip_action::ambient_volume, p, 0};
    case 116: return {skip_action::front_control, 1, 0};
    case 117: return {skip_action::front_control, 0, 0};
    case 119: return {skip_action::front_end, 0, 0};
    case 120: return {skip_action::set_game_flag, c.args[0], p};
    // The argument and parameter go into the action unmasked; plan_complete masks them only for
    // the plan's destination fields.
    case 122: return {skip_action::change_level, c.args[0], p};
    // Two low bits survive, so a parameter of 7 becomes 3.
    case 124: return {skip_action::joy_disable, p & 3, 0};
    case 125: return {skip_action::joy_enable, p & 3, 0};
    default: return {};   // 118 is accepted and performs nothing
    }
}

bool has_action(std::uint8_t op) noexcept { return op != 118; }

// Two scenes whose scripts set a flag or chain a level after their marker and still skip whole.
bool late_flag_of_scene_357(const CutsceneCommand& c, std::uint32_t sequence, std::uint32_t group,
                            std::uint32_t marker_frame, const std::vector<SkipAction>& actions) noexcept {
    // Matches a single exact command: word 0x7801 is opcode 120 with parameter 1. At frame 2,500
    // it lies past the marker's 2,491 and would otherwise void the plan.
    return sequence == 357 && group == 1 && marker_frame == 2'491 && c.frame == 2'500 && c.word == 0x7801 &&
           c.args[0] == 89 && !actions.empty() && actions.back() == SkipAction{skip_action::change_level, 4'363, 0};
}

bool late_chain_of_scene_388(const CutsceneCommand& c, std::uint32_t sequence, std::uint32_t group,
                             std::uint32_t marker_frame, const std::vector<SkipAction>& actions,
                             bool before_end) noexcept {
    // Word 0x7A02 is opcode 122 with parameter 2, a second level change long after the first. On a
    // match the caller drops the command, so level 392 stays the destination instead of 388.
    return sequence == 388 && group == 0 && marker_frame == 1'950 && c.frame == 6'500 && c.word == 0x7A02 &&
           c.args[0] == 388 && actions.size() == 1 && actions[0] == SkipAction{skip_action::change_level, 392, 0} &&
           before_end;
}

// One pass over a fully parsed script. Commands before the cursor count as already played and add
// no action; those from the cursor on are passed over, turned into actions, or void the whole
// plan. Any refusal returns an empty plan, so a partial list of actions never gets out.
CutsceneSkipPlan plan_complete(const CutsceneCommandList& list, std::uint32_t cursor, std::uint32_t sequence,
                               std::uint32_t group) {
    CutsceneSkipPlan plan;
    std::uint32_t highest = 0;
    std::uint32_t marker_frame = 0;
    bool cursor_met = false;
    bool marker_seen = false;
    bool seen_119 = false;
    const std::vector<CutsceneCommand>& commands = list.commands;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CutsceneCommand& c = commands[i];
        const std::uint8_t op = c.opcode();
        if (c.word == cutscene_end_word) {
            // The end word is handled before the cursor test, so a cursor standing on the end word
            // itself is never met and gives no plan.
            plan.end_offset = c.offset;
            break;
        }
        // Frames may run backwards in a script, so time is the highest frame so far. With frames
        // 300 then 200, a marker at 200 is placed at 300.
        highest = std::max<std::uint32_t>(highest, c.frame);
        if (c.offset == cursor) cursor_met = true;
        if (!cursor_met) {
            // A marker before the cursor has already been played, so the scene's exit is under way
            // and there is nothing left to skip to.
            if (is_marker(op)) return {};
            continue;
        }
        // Tested before the marker rules, so these commands may also follow a marker at any frame.
        if (passed_over(op)) continue;
        if (!accepted(op) && !is_marker(op)) return {};
        const bool before_end = i + 1 < commands.size() && commands[i + 1].word == cutscene_end_word;
        if (marker_seen && late_chain_of_scene_388(c, sequence, group, marker_frame, plan.actions, before_end)) continue;
        if (is_marker(op)) {
            // The first marker fixes the frame of the exit. A further one must be a 122, at that
            // same highest frame, with no 119 before it; the later 122 then overwrites the
            // destination. A plan therefore never both changes level and returns to the front end.
            if (!marker_seen) {
                marker_seen = true;
                marker_frame = highest;
            } else if (op != 122 || seen_119 || highest != marker_frame) {
                return {};
            }
            if (op == 119) seen_119 = true;
        } else if (marker_seen && highest > marker_frame &&
                   !late_flag_of_scene_357(c, sequence, group, marker_frame, plan.actions)) {
            // An effect later than the marker's frame would be in doubt once the scene has left,
            // so the plan is refused rather than guessed at. Effects at the marker's own frame are
            // kept.
            return {};
        }
        if (!has_action(op)) continue;
        plan.actions.push_back(action_of(c));
        if (op == 119) plan.returns_to_front_end = true;
        if (op == 122) {
            // Twelve bits of level and four of group: an argument of 4,363 (0x110B) gives level
            // 267 (0x10B), while the action pushed above keeps 4,363.
            plan.destination_level = c.args[0] & 0xFFFu;
            plan.destination_group = c.parameter() & 0xFu;
        }
    }
    plan.valid = cursor_met && marker_seen;
    if (!plan.valid) return {};
    return plan;
}

// The credits' script ends at its own opcode 126; the skip ends the credits through their
// overlay instead of running the script on.
CutsceneSkipPlan plan_credits(const CutsceneCommandList& list, std::uint32_t cursor) {
    // Parsing stops at opcode 126 without storing it, so the list holds just the commands before
    // it. Each must be one a skip passes over, even those before the cursor, and the cursor must
    // stand on one of them.
    bool cursor_met = false;
    for (const CutsceneCommand& c : list.commands) {
        if (c.opcode() >= 122 || !passed_over(c.opcode())) return {};
        if (c.offset == cursor) cursor_met = true;
    }
    if (!cursor_met) return {};
    CutsceneSkipPlan plan;
    plan.actions.push_back({skip_action::credits_end, 0, 0});
    plan.credits = true;
    plan.valid = true;
    return plan;
}

}  // namespace

std::uint32_t cutscene_command_size(std::uint8_t op) noexcept {
    // Opcode 127 needs its own test because refusal returns 0 for it with parameter 0.
    if (refusal(op, 0) != 0 || op == 127) return 0;
    switch (op) {
    case 6: case 7: case 32: case 34: case 37: case 39: case 41: case 43: case 67: case 70: case 75: case 97:
    case 102: case 103: case 108: case 120: case 121: case 122:
        return 6;
    case 8: case 72: case 74: case 98: case 99: case 104: case 105: case 111:
        return 8;
    case 71: case 96:
        return 10;
    case 64: case 68: case 69: case 73: case 106: case 107: case 109:
        return 12;
    // The largest size: 14 bytes are the 4-byte frame and word plus five arguments, exactly what
    // CutsceneCommand::args holds. A larger size here would make the parser write past that array.
    case 76: case 77: case 110:
        return 14;
    default:
        return 4;
    }
}

CutsceneCommandList parse_cutscene_commands(std::span<const std::uint8_t> script) {
    CutsceneCommandList list;
    std::size_t at = 0;
    // The offset never passes the end of the script, so the subtraction cannot wrap. One to three
    // leftover bytes count as truncated.
    while (script.size() - at >= 4) {
        // The end word takes a place too: 2,047 commands and an end word complete, but an end word
        // after 2,048 commands is not reached.
        if (list.commands.size() == cutscene_max_commands) {
            list.status = cutscene_parse::too_many;
            return list;
        }
        CutsceneCommand c;
        c.frame = be16(script, at);
        c.word = be16(script, at + 2);
        c.offset = static_cast<std::uint32_t>(at);
        // Must come before the size lookup: the end word's size is 0, which would wrap the
        // argument count and leave the offset standing still. It is stored in the list so that
        // plan_complete can read its offset.
        if (c.word == cutscene_end_word) {
            list.commands.push_back(c);
            list.status = cutscene_parse::complete;
            return list;
        }
        if (const std::uint32_t status = refusal(c.opcode(), c.parameter()); status != 0) {
            // The commands read so far stay in the list, which plan_credits needs; the refused one
            // is not added.
            list.status = status;
            return list;
        }
        const std::uint32_t size = cutscene_command_size(c.opcode());
        if (script.size() - at < size) break;
        // Halfwords after the frame and word: a 6-byte command has 6 / 2 - 2 = 1 argument, a
        // 4-byte one none.
        c.arg_count = static_cast<std::uint16_t>(size / 2 - 2);
        for (std::uint16_t k = 0; k < c.arg_count; ++k) c.args[k] = be16(script, at + 4 + 2u * k);
        if (c.opcode() == 122) list.has_122 = true;
        if (c.opcode() == 119) list.has_119 = true;
        if (c.opcode() == 120) list.has_120 = true;
        // Compares with the previous command only and records the fact; parsing goes on.
        if (!list.commands.empty() && c.frame < list.commands.back().frame) list.frames_out_of_order = true;
        list.commands.push_back(c);
        at += size;
    }
    list.status = cutscene_parse::truncated;
    return list;
}

CutsceneSkipPlan plan_cutscene_skip(const CutsceneCommandList& list, std::uint32_t cursor_offset,
                                    std::uint32_t sequence, std::uint32_t group) {
    if (list.status == cutscene_parse::complete) return plan_complete(list, cursor_offset, sequence, group);
    // Sequence 360, group 0 is the one script allowed to stop at 126; elsewhere that status gives
    // no plan.
    if (list.status == cutscene_parse::refused_126 && sequence == 360 && group == 0)
        return plan_credits(list, cursor_offset);
    return {};
}

std::string write_cutscene_log_line(const CutsceneLogFields& f) {
    static constexpr const char* names[] = {"request",           "complete",           "settled",
                                            "resume-unqualified", "resume-destination", "resume-timeout"};
    // The names are indexed by kind, so their order must follow the cutscene_event values.
    if (f.kind >= std::size(names)) return {};
    return format_cutscene_log_line(names[f.kind], f);
}

std::string format_cutscene_log_line(std::string_view kind_name, const CutsceneLogFields& f) {
    char line[161];
    // The name's length is passed along because a string_view need not end in a null byte.
    const int n = std::snprintf(line, sizeof line, "cutscene=%.*s_level=%u_group=%u_next=%u_next_group=%u_n=%u_ms=%llu",
                                static_cast<int>(kind_name.size()), kind_name.data(), f.level, f.group, f.next_level, f.next_group, f.count,
                                static_cast<unsigned long long>(f.ms));
    // snprintf returns the length the full text needed, so a cut line shows up as more than 160
    // and is dropped, not logged in part.
    if (n <= 0 || n > 160) return {};
    return std::string(line, static_cast<std::size_t>(n));
}

CutsceneReviewRequest parse_cutscene_review_request(std::string_view text, std::uint64_t last_accepted_id,
                                                    std::uint64_t now_ms, std::uint64_t session_start_ms) {
    // Extracting "-1" into an unsigned integer succeeds and wraps to a huge value, so any minus
    // sign refuses the line up front.
    if (text.size() > cutscene_review_max_line || text.find('-') != std::string_view::npos) return {};
    std::istringstream in{std::string(text)};
    std::string magic;
    std::uint64_t id = 0, timestamp = 0, level = 0, group = 0, character = 0;
    in >> magic >> id >> timestamp >> level >> group >> character;
    // A missing field, a non-number or a value too large for 64 bits all set the fail state.
    if (in.fail() || magic != "ZVKCUTSCENE1") return {};
    std::string extra;
    if (in >> extra) return {};
    // The id must rise, so a request cannot be taken twice. A timestamp in the future is refused
    // before the subtraction, which would wrap on it; an age of exactly 60,000 ms still passes.
    if (id <= last_accepted_id || timestamp <= session_start_ms || timestamp > now_ms ||
        now_ms - timestamp > cutscene_review_max_age_ms || level >= 412 || group > 255 || character > 2)
        return {};
    return {id, timestamp, static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(group),
            static_cast<std::uint32_t>(character), true};
}

bool validate_cutscene_review_target(const CutsceneReviewTables& t, const CutsceneReviewRequest& r) {
    const std::uint32_t level = r.level;
    if (!r.ok || level <= 1 || level == 45 || level == 73 || level == 79 || level == 127 || level == 161) return false;
    // A pair of big-endian words k and k + 1 of a table: the start and end of entry k.
    const auto range = [](std::span<const std::uint8_t> table, std::uint64_t k, std::uint32_t& start,
                          std::uint32_t& end) {
        // Both words must be inside the table: entry 10 needs 48 bytes. The index is 64-bit, so
        // the product cannot overflow.
        if ((k + 2) * 4 > table.size()) return false;
        start = be32(table, static_cast<std::size_t>(k * 4));
        end = be32(table, static_cast<std::size_t>(k * 4 + 4));
        return start <= end;
    };
    std::uint32_t start = 0, end = 0;
    // The header's last field read is the halfword at 232, so at least 234 bytes are required. The
    // end is checked against the header data before subspan, whose bounds are the caller's duty.
    if (!range(t.level_offsets, level, start, end) || end > t.level_headers.size() || end - start <= 233) return false;
    const std::span<const std::uint8_t> header = t.level_headers.subspan(start, end - start);
    if (header[108] != 1 && header[108] != 2) return false;
    const std::uint16_t asset = be16(header, 232);
    // 0xFFFF means the level has no asset. From here on start and end describe the asset's slice;
    // the header span was already taken from their old values.
    if (asset == 0xFFFF || !range(t.group_index, asset, start, end) || end > t.group_data.size()) return false;
    const std::span<const std::uint8_t> scene = t.group_data.subspan(start, end - start);
    // Each entry word holds a group id in its top byte and an offset into the scene in the lower
    // three. The first entry with the wanted id decides the result.
    for (std::size_t i = 0; i < 256 && (i + 1) * 4 <= scene.size(); ++i) {
        const std::uint32_t entry = be32(scene, i * 4);
        const std::uint32_t id = entry >> 24;
        // Id 255 ends the entries and is tested before the match, so a request for group 255
        // passes the parser but always fails here.
        if (id == 255) return false;
        if (id != r.group) continue;
        // The group's data: a 4-byte head whose low three bytes give its size, head included.
        const std::uint64_t at = entry & 0xFF'FFFFu;
        // The head must fit before its size is read. Offset and size are 64-bit, so their sum
        // cannot wrap: offset 0x20 with size 0x10 needs a scene of at least 48 bytes.
        if (at + 4 > scene.size()) return false;
        const std::uint64_t size = be32(scene, static_cast<std::size_t>(at)) & 0xFF'FFFFu;
        return size > 3 && at + size <= scene.size();
    }
    return false;
}

FrontEndMode choose_review_front_end_mode(CutsceneReviewModes& modes, std::uint32_t current, std::uint32_t level) noexcept {
    const bool menu = current == 3 || current == 5;
    // Written once and never replaced here: the first mode seen that is neither 3, 5 nor the
    // credits. From mode 7, a request for the credits saves 7, remembers 7 as the return and
    // passes 23; the next ordinary level then gets 7 back.
    if (!modes.saved.valid && !menu && current != credits_front_end_mode) modes.saved = {current, true};
    if (level == credits_level) {
        // Asked again from the credits themselves: the mode to return to is still the first one.
        if (current != credits_front_end_mode) modes.credits_return = menu && modes.saved.valid ? modes.saved : FrontEndMode{current, true};
        return {credits_front_end_mode, true};
    }
    if (current == credits_front_end_mode) {
        // Taken before the return mode is cleared. When neither mode was remembered, the result is
        // invalid and there is no mode to pass.
        const FrontEndMode back = modes.credits_return.valid ? modes.credits_return : modes.saved;
        modes.credits_return = {};
        return back;
    }
    // An ordinary level change makes an older return mode stale. Modes 3 and 5 are replaced by the
    // saved one where there is one.
    modes.credits_return = {};
    return menu && modes.saved.valid ? modes.saved : FrontEndMode{current, true};
}

bool is_display_list_routine(std::uint32_t a) noexcept { return detail::display_list_kind(a) != 0; }

bool is_matrix_line_routine(std::uint32_t a) noexcept {
    static constexpr std::array<std::uint32_t, 6> routines{0x00D0'04A8, 0x8004'1CA0, 0x8006'D390,
                                                           0x8006'DA1C, 0x8006'DAE8, 0x8006'E188};
    return a != 0 && std::find(routines.begin(), routines.end(), a) != routines.end();
}

const CinematicValue* track_fast3d_display_list(DisplayListTracking& r, std::uint32_t a0, bool reset, bool insert) {
    // Addresses that differ only in the top byte share a key, such as 0x80123456 and 0x00123456.
    const std::uint32_t key = a0 & 0xFF'FFFFu;
    const bool holds = r.current != CinematicValue{};
    const CinematicValue* stored = nullptr;
    if (insert && holds) {
        // A full map is emptied even when the key is already in it, which keeps it at 16 entries
        // or fewer.
        if (r.lists.size() >= tracked_display_list_limit) r.lists.clear();
        auto [it, fresh] = r.lists.insert_or_assign(key, r.current);
        (void)fresh;
        // Points into the map's own element: it survives later insertions, but not the erasing of
        // this key or the emptying of the map.
        stored = &it->second;
    } else {
        // With nothing to store, an older value under the key must go, or a reused address would
        // still carry it.
        r.lists.erase(key);
    }
    // Runs after the store, so the map keeps the full value. After a store the first word stays
    // without its low byte (0x12345678 becomes 0x12345600); otherwise all four words become zero
    // and count as nothing held.
    if (reset) r.current = stored != nullptr ? CinematicValue{{r.current.words[0] & ~0xFFu, 0, 0, 0}} : CinematicValue{};
    return stored;
}

SkipEnd end_of_skip(bool completion_pending, bool scene_left, std::uint64_t retraces, std::uint64_t started_at) noexcept {
    if (!completion_pending) return SkipEnd::none;
    if (scene_left) return SkipEnd::settled;
    // The first comparison keeps the unsigned subtraction from wrapping when the counter is below
    // the start. The limit is exclusive: from 100, retrace 1,000 still waits and 1,001 times out.
    if (retraces >= started_at && retraces - started_at > cutscene_completion_timeout_retraces) return SkipEnd::timeout;
    return SkipEnd::none;
}

bool take_font_window(PresentationOverlayState& overlay, std::uint32_t a0, std::uint32_t a1) noexcept {
    // Both sizes are checked before either is written, so a refused window leaves the overlay's
    // previous size whole.
    if (a0 < 160 || a0 > 1023 || a1 < 100 || a1 > 1023) return false;
    overlay.frame_width = a0;
    overlay.frame_height = a1;
    return true;
}

}  // namespace zvk::game
