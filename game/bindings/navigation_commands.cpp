// The navigation tool's command files. Each white-space token is read whole as the field's type:
// stream extraction would take "-1" into an unsigned field as its largest value and stop silently
// inside "12x", so numbers go through std::from_chars (no sign on unsigned fields, no leading plus,
// the whole token, the type's range). Floats are decimal with an optional exponent; "nan" and "inf"
// read and are then refused by the finiteness checks.

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "game/bindings/internal/navigation_clock.h"
#include "game/bindings/navigation_state.h"

namespace zvk::game {
namespace {

// Caps the count read from a route file before the point vector is sized from it.
constexpr std::int32_t route_point_limit = 256;
constexpr float coordinate_limit = 1'000'000.0f;

// Reads a command strictly left to right. A token is consumed even when it fails to parse, so the
// readers here give up at the first false result.
class CommandTokens {
public:
    explicit CommandTokens(std::istream& text) : m_text(text) {}

    bool word(std::string& out) { return static_cast<bool>(m_text >> out); }

    // Do not use out after a false result: "12x" stores 12 in it before the unread "x" makes the
    // call fail.
    template <typename T>
    bool number(T& out) {
        std::string token;
        if (!word(token)) return false;
        const char* const first = token.data();
        const char* const last = first + token.size();
        std::from_chars_result result{};
        // The floating-point overload of from_chars takes a format where the integer overload
        // takes a base, so the branch has to be settled at compile time.
        if constexpr (std::is_floating_point_v<T>)
            result = std::from_chars(first, last, out, std::chars_format::general);
        else
            result = std::from_chars(first, last, out, 10);
        // Both tests are needed. 4294967296 for a 32-bit unsigned field is consumed to its end and
        // shows up only in ec, while "12x" has no error and shows up only in ptr.
        return result.ec == std::errc{} && result.ptr == last;
    }

    bool point(NavigationPoint& out) { return number(out.x) && number(out.y) && number(out.z); }

    /// No further token can be read.
    bool at_end() {
        // The check takes a token from the stream if there is one, so it belongs after the last
        // field has been read.
        std::string token;
        return !word(token);
    }

private:
    std::istream& m_text;
};

using detail::fresh;

bool coordinate_ok(float value) { return std::isfinite(value) && std::fabs(value) <= coordinate_limit; }

bool point_ok(const NavigationPoint& point) {
    return coordinate_ok(point.x) && coordinate_ok(point.y) && coordinate_ok(point.z);
}

/// Any running jump ends without an outcome of its own: a route or interaction takes over.
void cancel_jump(NavigationController& controller) {
    // The jump id and the calibrated jump model are left alone, so a later targeted jump can still
    // use the model.
    controller.jump_active = 0;
    controller.jump_stick = {};
    controller.jump_buttons = 0;
    controller.jump_label = navigation_label::stopped;
    // While this is set, run_route_controller hands each tick to the jump controller and does not
    // reach the route code.
    controller.jump_command = 0;
}

// With no route active a bad command changes nothing here, so the label of the last outcome stays,
// and a jump started by its own command keeps running.
void stop_active_route(NavigationController& controller, const char* outcome) {
    if (controller.route_active) stop_navigation(controller, outcome);
}

// The four fields that follow the magic word, in file order. What the id means depends on the
// command: a route id, a growing nonce or a confirm token.
struct CommandHeader {
    std::uint32_t level = 0;
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
    std::int64_t timestamp_ms = 0;
};

// This parses only. Each caller compares level, generation, id and age itself, because they react
// differently to a mismatch.
bool read_header(CommandTokens& tokens, CommandHeader& header) {
    return tokens.number(header.level) && tokens.number(header.generation) && tokens.number(header.id) &&
           tokens.number(header.timestamp_ms);
}

/// A new route or interaction command takes over the controller from its first tick.
void begin_command(NavigationController& c, const CommandHeader& header, std::int64_t now_ms,
                   std::vector<NavigationPoint> route) {
    c.command_id = header.id;
    c.level = header.level;
    c.generation = header.generation;
    c.command_seen_ms = now_ms;
    c.route = std::move(route);
    c.route_active = 1;
    // With started at 0 the next tick records the player's position as the anchor before it steers
    // anywhere.
    c.started = 0;
    c.ticks = 0;
    // The route follower counts ticks without much height change here, and the precision approach
    // counts ticks at rest on the target, so a new command must not inherit the count.
    c.grounded = 0;
    c.stick = {};
    c.buttons = 0;
}

// The kinds differ in the indices that follow the point count: none for plain, one for targeted,
// and a from and to pair for precise.
enum class RouteKind { plain, targeted, precise };

// Checks the header and indices, then the points, and only then changes what the controller
// follows. An empty route is a stop, a known id refreshes the running route, and a new id starts
// one. True means the command was taken, which includes a stop.
bool read_route_command(NavigationController& c, CommandTokens& tokens, RouteKind kind, std::uint32_t level,
                        std::uint64_t generation, std::int64_t now_ms) {
    CommandHeader header;
    std::int32_t mode = 0;
    std::int32_t count = 0;
    // -1 in both fields means that no segment is marked, and it is what a plain route keeps.
    std::int32_t from = -1;
    std::int32_t to = -1;
    bool ok = read_header(tokens, header) && tokens.number(mode) && tokens.number(count);
    if (ok && kind == RouteKind::targeted) {
        ok = tokens.number(from);
        // One index marks a segment of one waypoint: 3 gives from 3 and to 3.
        to = from;
    } else if (ok && kind == RouteKind::precise) {
        ok = tokens.number(from) && tokens.number(to);
    }
    // For 5 points the pairs 2 4 and -1 -1 pass, while 4 2, -1 3 and 2 5 are refused. With 0
    // points only -1 -1 can pass, because to must be below count.
    ok = ok && header.level == level && header.generation == generation && header.id != 0 &&
         fresh(header.timestamp_ms, now_ms, route_command_window_ms) && (mode == 0 || mode == 1) && count >= 0 &&
         count <= route_point_limit && from >= -1 && to >= from && to < count && (from != -1 || to == -1);
    if (!ok) {
        stop_active_route(c, navigation_label::invalid_command);
        return false;
    }
    // The count is known to be between 0 and 256 here, so the cast cannot wrap a negative value
    // into a huge size.
    std::vector<NavigationPoint> points(static_cast<std::size_t>(count));
    for (NavigationPoint& point : points) {
        if (!tokens.point(point) || !point_ok(point)) {
            stop_active_route(c, navigation_label::invalid_route);
            return false;
        }
    }
    // A file with more points than its count says is refused instead of being followed in part.
    // This also holds for a count of 0.
    if (!tokens.at_end()) {
        stop_active_route(c, navigation_label::invalid_route);
        return false;
    }
    // The stop goes through stop_navigation with the stopped label, which also ends a jump but
    // leaves the calibration in place for the next route.
    if (count == 0) {
        c.command_id = header.id;
        stop_navigation(c, navigation_label::stopped);
        return true;
    }
    cancel_jump(c);
    c.interaction_kind = -1;
    // Each accepted send renews this time. Once command_looked is set, run_route_controller stops
    // a route whose last send is older than command_stale_ms.
    c.command_seen_ms = now_ms;
    const bool precise = kind == RouteKind::precise;
    // A repeated id must bring the same points. It renews the times and the marked segment but
    // keeps the waypoint, the counters and the original mode. It does not set route_active, so a
    // route that has ended needs a new id to run again.
    if (header.id == c.command_id) {
        if (points != c.route) {
            stop_navigation(c, navigation_label::invalid_route);
            return false;
        }
        c.from_index = from;
        c.to_index = to;
        c.precise = precise;
        c.route_time_ms = header.timestamp_ms;
        return true;
    }
    c.from_index = from;
    c.to_index = to;
    c.precise = precise;
    c.route_time_ms = header.timestamp_ms;
    // This must come before begin_command, which overwrites the level and generation compared
    // here. Without the camera, axes last confirmed 5 seconds ago in the same level and generation
    // are reused; after 9 seconds or a room change they are measured again.
    c.skip_calibration = c.camera_available || (c.calibrated && header.level == c.level &&
                                                header.generation == c.generation &&
                                                detail::within_ms(c.calibrated_at_ms, now_ms, 8000));
    begin_command(c, header, now_ms, std::move(points));
    // Mode 1 permits the single assisted jump that the follower tries when it is blocked.
    c.jump_assist_allowed = mode == 1;
    c.no_progress = 0;
    c.assist_ticks = 0;
    c.waypoint = 0;
    c.assist_used = 0;
    c.velocity = {};
    c.corner_braking = 0;
    c.approach_braking = 0;
    // A value larger than any real distance makes the first measured distance count as progress.
    c.best_distance = 1.0e30f;
    c.label = c.skip_calibration ? navigation_label::following : navigation_label::calibrating_forward;
    return true;
}

// Only the format, level and generation are checked here; the ranges, the age and the id are left
// to start_jump_command. A failure here stops everything, while a refusal there ends just the jump
// and leaves an active route running.
bool read_jump_command(NavigationController& c, CommandTokens& tokens, bool with_clearance, std::uint32_t level,
                       std::uint64_t generation, std::int64_t now_ms) {
    CommandHeader header;
    JumpCommand jump;
    bool ok = read_header(tokens, header) && tokens.number(jump.jump_mode) && tokens.point(jump.target) &&
              tokens.number(jump.landing_radius) && tokens.number(jump.button);
    // The first form of the command has no clearance field, so the default of JumpCommand stays.
    if (ok && with_clearance) ok = tokens.number(jump.clearance);
    if (!ok || header.level != level || header.generation != generation || !tokens.at_end()) {
        stop_navigation(c, navigation_label::invalid_jump_command);
        return false;
    }
    jump.level = header.level;
    jump.generation = header.generation;
    jump.id = header.id;
    jump.timestamp_ms = header.timestamp_ms;
    if (!start_jump_command(c, jump, now_ms)) return false;
    // The route is switched off only after the jump has been accepted, and jump_command then sends
    // the coming ticks to the jump controller.
    c.route_active = 0;
    c.interaction_kind = -1;
    c.jump_command = 1;
    c.command_id = header.id;
    c.label = c.jump_label;
    return true;
}

// Kind 0 approaches the point and kind 1 presses the button. A refused command stops whatever is
// running, but an idle controller keeps its last label.
bool read_interaction_command(NavigationController& c, CommandTokens& tokens, std::uint32_t level,
                              std::uint64_t generation, std::int64_t now_ms) {
    CommandHeader header;
    std::int32_t kind = 0;
    NavigationPoint point;
    const bool ok = read_header(tokens, header) && tokens.number(kind) && tokens.point(point) &&
                    header.level == level && header.generation == generation && header.id != 0 &&
                    fresh(header.timestamp_ms, now_ms, route_command_window_ms) && (kind == 0 || kind == 1) &&
                    point_ok(point) && tokens.at_end();
    if (!ok) {
        if (c.route_active || c.jump_active) stop_navigation(c, navigation_label::invalid_interaction);
        return false;
    }
    // A repeated id must name the same kind and point. Only the time last seen is renewed, so an
    // approach in progress keeps its anchor and tick count.
    if (header.id == c.command_id) {
        if (kind != c.interaction_kind || c.route.size() != 1 || c.route.front() != point) {
            stop_navigation(c, navigation_label::invalid_interaction);
            return false;
        }
        c.command_seen_ms = now_ms;
        return true;
    }
    cancel_jump(c);
    c.interaction_kind = kind;
    // The point becomes a route of one entry. The press does not steer by it, but
    // run_route_controller ends any command whose route is empty.
    begin_command(c, header, now_ms, {point});
    c.label = kind == 1 ? navigation_label::interaction_press : navigation_label::precision_approach;
    return true;
}

}  // namespace

// Compares addresses, not text, so a separate buffer holding the same words does not match. A
// label added to navigation_label has to be added to this list as well to be recognised.
bool is_navigation_label(const char* label) {
    namespace l = navigation_label;
    static constexpr std::array all{
        l::off, l::calibrating_forward, l::calibrating_right, l::following, l::corner_braking, l::approach_braking,
        l::jump_assist, l::approach_complete, l::controls_suspended, l::room_changed, l::map_disconnected,
        l::time_limit, l::calibration_blocked, l::calibration_uncertain, l::route_deviation, l::jump_timeout,
        l::blocked_needs_manual, l::precision_approach, l::interaction_press, l::precision_complete,
        l::action_complete, l::camera_unavailable, l::interaction_timeout, l::interaction_height_changed,
        l::jump_settling, l::jump_takeoff, l::jump_ascending, l::jump_descending, l::jump_vertical_clearance,
        l::jump_landed, l::jump_calibrated, l::jump_missed_landing, l::jump_calibration_wrong_floor,
        l::jump_calibration_fit_failed, l::jump_no_takeoff, l::jump_controls_or_room_changed,
        l::jump_camera_unavailable, l::jump_map_disconnected, l::jump_height_unreachable,
        l::jump_range_unreachable, l::invalid_command, l::invalid_route, l::invalid_interaction,
        l::invalid_jump_command, l::changed_jump_command, l::jump_needs_calibration, l::stopped,
        l::player_unavailable, l::jump_unexpected_grab_state, l::exit_warp, l::manual_takeover, l::replay_active,
        l::dialogue_active};
    for (const char* known : all)
        if (label == known) return true;
    return false;
}

// The first word picks the reader, and the reader's result is passed back unchanged.
bool read_ai_command(NavigationController& controller, std::istream& text, std::uint32_t level,
                     std::uint64_t generation, std::int64_t now_ms) {
    CommandTokens tokens(text);
    std::string magic;
    // An empty file stops a jump as well as a route and drops the calibration, whereas an unknown
    // first word below stops only an active route.
    if (!tokens.word(magic)) {
        stop_navigation(controller, navigation_label::invalid_command);
        return false;
    }
    if (magic == "ZVKNAV1") return read_route_command(controller, tokens, RouteKind::plain, level, generation, now_ms);
    if (magic == "ZVKNAV2") return read_route_command(controller, tokens, RouteKind::targeted, level, generation, now_ms);
    if (magic == "ZVKNAV3") return read_route_command(controller, tokens, RouteKind::precise, level, generation, now_ms);
    if (magic == "ZVKJUMP1") return read_jump_command(controller, tokens, false, level, generation, now_ms);
    if (magic == "ZVKJUMP2") return read_jump_command(controller, tokens, true, level, generation, now_ms);
    if (magic == "ZVKINTERACT1") return read_interaction_command(controller, tokens, level, generation, now_ms);
    stop_active_route(controller, navigation_label::invalid_command);
    return false;
}

// The three switches are collected first and stored together, so a bad file leaves the state as it
// was. "ZVKMODS1 1 0 1" turns on warp_exits and instant_kill and turns off infinite_health.
bool read_mods_command(NavigationState& navigation, std::istream& text) {
    CommandTokens tokens(text);
    std::string magic;
    std::array<std::int32_t, 3> switches{};
    if (!tokens.word(magic) || magic != "ZVKMODS1") return false;
    for (std::int32_t& value : switches)
        if (!tokens.number(value) || (value != 0 && value != 1)) return false;
    if (!tokens.at_end()) return false;
    navigation.warp_exits = static_cast<std::uint8_t>(switches[0]);
    navigation.infinite_health = static_cast<std::uint8_t>(switches[1]);
    navigation.instant_kill = static_cast<std::uint8_t>(switches[2]);
    navigation.mods_known = 1;
    return true;
}

// Works in two stages. A malformed, old or stale command leaves the nonce alone; a well-formed new
// one uses up its nonce and is then weighed against the current dialogue.
DialogueCommandResult read_dialogue_command(std::uint64_t& nonce, std::istream& text, const DialogueSnapshot& snapshot,
                                            const PollCommandFacts& facts) {
    CommandTokens tokens(text);
    std::string magic;
    CommandHeader header;
    std::uint64_t takeover = 0;
    std::uint32_t token = 0;
    std::int32_t action = 0;
    if (!tokens.word(magic) || magic != "ZVKDIALOGUE1" || !read_header(tokens, header) || !tokens.number(takeover) ||
        !tokens.number(token) || !tokens.number(action) || header.id <= nonce ||
        !fresh(header.timestamp_ms, facts.now_ms, dialogue_command_window_ms) || !tokens.at_end())
        return DialogueCommandResult::nothing;
    // Stored before the state checks, so a command that came at the wrong moment cannot take
    // effect on a later poll once the state fits.
    nonce = header.id;
    if (header.level != facts.level || header.generation != facts.generation ||
        takeover != facts.takeover_generation || facts.user_took_over || facts.replay_active || !snapshot.known ||
        !snapshot.active || !snapshot.ready || token != snapshot.token)
        return DialogueCommandResult::nothing;
    // Action 0 advances with or without choices, while the other actions need a list of choices.
    if (action == 0 || !snapshot.choices)
        return action == 0 ? DialogueCommandResult::advance : DialogueCommandResult::nothing;
    if (action == 1 && snapshot.selected > 0) return DialogueCommandResult::choice_up;
    // The test for a negative selection guards the unsigned cast. With 3 rows, selection 1 gives 2
    // < 3 and moves down, while selection 2 gives 3 < 3 and does nothing.
    if (action == 2 && snapshot.selected >= 0 &&
        static_cast<std::uint64_t>(snapshot.selected) + 1 < snapshot.rows.size())
        return DialogueCommandResult::choice_down;
    return DialogueCommandResult::nothing;
}

// The return value and the count both report a confirmation, while the token records the last
// well-formed command even if it confirmed nothing.
bool read_confirm_command(std::uint64_t& token, std::uint64_t& count, std::istream& text, bool prompt_paused,
                          const PollCommandFacts& facts) {
    CommandTokens tokens(text);
    std::string magic;
    CommandHeader header;    // the id is the confirm token
    std::uint64_t takeover = 0;
    if (!tokens.word(magic) || magic != "ZVKCONFIRM1" || !read_header(tokens, header) || !tokens.number(takeover) ||
        header.id == 0 || header.id == token || header.level != facts.level ||
        header.generation != facts.generation || !fresh(header.timestamp_ms, facts.now_ms, confirm_command_window_ms) ||
        takeover != facts.takeover_generation || !tokens.at_end())
        return false;
    // Taken before the prompt is looked at, so a command sent while no prompt was open cannot
    // confirm one that opens later.
    token = header.id;
    if (!prompt_paused || facts.user_took_over || facts.replay_active) return false;
    ++count;
    return true;
}

// Refused leaves the nonce as it was, nonce_used means a well-formed request for another room or
// time, and accepted means it may be carried out. Only accepted makes out a request to act on,
// since the other results can leave it partly or fully filled.
ModRequestCheck read_mod_request(std::uint64_t& nonce, std::istream& text, const char* magic, bool with_exit,
                                 std::uint32_t level, std::uint64_t generation, std::int64_t now_ms, ModRequest& out) {
    CommandTokens tokens(text);
    std::string word;
    CommandHeader header;
    out = {};
    if (!tokens.word(word) || word != magic || !read_header(tokens, header) ||
        (with_exit && !tokens.number(out.exit_actor)) || !tokens.at_end() || header.id <= nonce)
        return ModRequestCheck::refused;
    // The nonce is spent before the level and age are compared, so the same request cannot be
    // accepted later when the level matches again.
    nonce = header.id;
    out.level = header.level;
    out.generation = header.generation;
    out.nonce = header.id;
    out.timestamp_ms = header.timestamp_ms;
    if (header.level != level || header.generation != generation ||
        !fresh(header.timestamp_ms, now_ms, request_command_window_ms))
        return ModRequestCheck::nonce_used;
    return ModRequestCheck::accepted;
}

}  // namespace zvk::game
