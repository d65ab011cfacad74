#pragma once
// The cutscene skip's pure parts: the game's animation-sequence script read from a copy of its
// bytes, the plan of the effects a skip performs through the game's own routines, the support-log
// line of a skip, the review tool's request line and its check against the game image's level
// tables, and the classifiers and display-list record of the cutscene hooks. Everything here reads
// bytes it was handed and never past them; guest RAM and the request file are outside input.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/native/weapon_hud.h"

namespace zvk::game {

/// One command of the script: frame, word (opcode in the high byte, parameter in the low one),
/// up to five argument halfwords, and the command's byte offset in the script.
struct CutsceneCommand {
    std::uint16_t frame = 0;
    std::uint16_t word = 0;
    std::array<std::uint16_t, 5> args{};
    std::uint16_t arg_count = 0;
    std::uint32_t offset = 0;

    std::uint8_t opcode() const noexcept { return static_cast<std::uint8_t>(word >> 8); }
    std::uint8_t parameter() const noexcept { return static_cast<std::uint8_t>(word & 0xFF); }
};

namespace cutscene_parse {
inline constexpr std::uint32_t complete = 0;        // ended at the end word 0x7F00
inline constexpr std::uint32_t truncated = 1;       // the bytes ran out
inline constexpr std::uint32_t refused = 2;         // an opcode the interpreter does not know
inline constexpr std::uint32_t refused_123 = 4;
inline constexpr std::uint32_t refused_126 = 5;
inline constexpr std::uint32_t too_many = 6;        // more than 2,048 commands
}  // namespace cutscene_parse

inline constexpr std::size_t cutscene_max_commands = 2'048;
inline constexpr std::uint32_t cutscene_script_copy_bytes = 0x7000;
inline constexpr std::uint16_t cutscene_end_word = 0x7F00;

struct CutsceneCommandList {
    std::uint32_t status = cutscene_parse::truncated;
    std::vector<CutsceneCommand> commands;
    bool has_122 = false;
    bool has_119 = false;
    bool has_120 = false;
    bool frames_out_of_order = false;
};

/// The command size of an opcode in bytes; 0 for an opcode that ends or refuses the script.
std::uint32_t cutscene_command_size(std::uint8_t opcode) noexcept;

CutsceneCommandList parse_cutscene_commands(std::span<const std::uint8_t> script);

namespace skip_action {
inline constexpr std::uint32_t set_game_flag = 0;
inline constexpr std::uint32_t joy_disable = 1;
inline constexpr std::uint32_t joy_enable = 2;
inline constexpr std::uint32_t front_control = 3;
inline constexpr std::uint32_t change_level = 4;
inline constexpr std::uint32_t front_end = 5;
inline constexpr std::uint32_t tune_fade = 6;
inline constexpr std::uint32_t tune_volume = 7;
inline constexpr std::uint32_t tune_play = 8;
inline constexpr std::uint32_t ambient_play = 9;
inline constexpr std::uint32_t ambient_volume = 10;
inline constexpr std::uint32_t credits_end = 11;
}  // namespace skip_action

struct SkipAction {
    std::uint32_t kind = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const SkipAction&) const = default;
};

struct CutsceneSkipPlan {
    std::vector<SkipAction> actions;
    std::uint32_t end_offset = 0;
    std::uint32_t destination_level = 0;
    std::uint32_t destination_group = 0;
    bool returns_to_front_end = false;
    bool credits = false;
    bool valid = false;
};

CutsceneSkipPlan plan_cutscene_skip(const CutsceneCommandList& list, std::uint32_t cursor_offset,
                                    std::uint32_t sequence, std::uint32_t group);

/// (group | level << 16) << 32 | script start.
constexpr std::uint64_t cutscene_key(std::uint32_t level, std::uint32_t group, std::uint32_t script_start) noexcept {
    return (std::uint64_t{group} | std::uint64_t{level} << 16) << 32 | script_start;
}

namespace cutscene_event {
inline constexpr std::uint32_t request = 0;
inline constexpr std::uint32_t complete = 1;
inline constexpr std::uint32_t settled = 2;
inline constexpr std::uint32_t resume_unqualified = 3;
inline constexpr std::uint32_t resume_destination = 4;
inline constexpr std::uint32_t resume_timeout = 5;
}  // namespace cutscene_event

struct CutsceneLogFields {
    std::uint32_t kind = 0;
    std::uint32_t level = 0;
    std::uint32_t group = 0;
    std::uint32_t next_level = 0;
    std::uint32_t next_group = 0;
    std::uint32_t count = 0;
    std::uint64_t ms = 0;
};

/// "cutscene=<kind>_level=..._ms=..." in 161 bytes; empty when the kind has no name.
std::string write_cutscene_log_line(const CutsceneLogFields& fields);
/// The same line under any kind name; empty when the text would exceed 160 characters.
std::string format_cutscene_log_line(std::string_view kind_name, const CutsceneLogFields& fields);

/// The review tool's request line "ZVKCUTSCENE1 <id> <ms> <level> <group> <character>".
struct CutsceneReviewRequest {
    std::uint64_t id = 0;
    std::uint64_t timestamp_ms = 0;
    std::uint32_t level = 0;
    std::uint32_t group = 0;
    std::uint32_t character = 0;
    bool ok = false;
};

inline constexpr std::size_t cutscene_review_max_line = 192;
inline constexpr std::uint64_t cutscene_review_max_age_ms = 60'000;

CutsceneReviewRequest parse_cutscene_review_request(std::string_view text, std::uint64_t last_accepted_id,
                                                    std::uint64_t now_ms, std::uint64_t session_start_ms);

/// The image's slices of the level offsets, level headers, group index and group data.
struct CutsceneReviewTables {
    std::span<const std::uint8_t> level_offsets;
    std::span<const std::uint8_t> level_headers;
    std::span<const std::uint8_t> group_index;
    std::span<const std::uint8_t> group_data;
};

/// True when the requested level is a cutscene level of the image and holds the requested group.
bool validate_cutscene_review_target(const CutsceneReviewTables& tables, const CutsceneReviewRequest& request);

/// A front-end mode the review remembers: the one to return to after the credits, and the one
/// the game showed before any review took it to a level.
struct FrontEndMode {
    std::uint32_t mode = 0;
    bool valid = false;
    bool operator==(const FrontEndMode&) const = default;
};

struct CutsceneReviewModes {
    FrontEndMode credits_return;
    FrontEndMode saved;
};

inline constexpr std::uint32_t credits_level = 360;
inline constexpr std::uint32_t credits_front_end_mode = 23;

/// The mode the review's level change passes for `level`, with the game's current mode `current`;
/// updates the remembered modes. Invalid when there is no mode to pass.
FrontEndMode choose_review_front_end_mode(CutsceneReviewModes& modes, std::uint32_t current, std::uint32_t level) noexcept;

/// The fifteen routines that build display lists, and the six that draw matrix lines.
bool is_display_list_routine(std::uint32_t guest_address) noexcept;
bool is_matrix_line_routine(std::uint32_t guest_address) noexcept;

/// The 16-byte value a display list carries while cinematic frames are tracked.
struct CinematicValue {
    std::array<std::uint32_t, 4> words{};
    bool operator==(const CinematicValue&) const = default;
};

/// Which display lists the game sent while a day/night overlay frame was current.
struct DisplayListTracking {
    CinematicValue current;
    std::unordered_map<std::uint32_t, CinematicValue> lists;
};

inline constexpr std::size_t tracked_display_list_limit = 16;

/// At game.rcpFast3d: stores the current value under the list's 24-bit key (emptying a full map
/// first) or erases the key; null after an erase.
const CinematicValue* track_fast3d_display_list(DisplayListTracking& record, std::uint32_t a0, bool reset, bool insert);

/// The session's skip record, shared by the cutscene natives on the guest thread and the input
/// poll: the offer and the request are atomics, written with release and cleared by exchange.
struct CutsceneSkip {
    /// A skip chain is on: the next cutscene of its destination is skipped without a request.
    bool pending = false;
    /// A skip was carried out and its completion is awaited (sounds of the cutscene's
    /// interpreter are dropped meanwhile). Audio latency recovery holds off while either is set.
    bool running = false;
    /// The key of the cutscene whose skip is offered; 0 for none.
    std::atomic<std::uint64_t> state{0};
    /// The key of the cutscene whose skip the player confirmed, and the poll's tick of it.
    std::atomic<std::uint64_t> request{0};
    std::atomic<std::uint64_t> request_ms{0};
    /// The poll's prompt: 0 hidden, else 1 + the thousandths of the hold; and the poll's tick.
    std::atomic<std::uint32_t> progress{0};
    std::atomic<std::uint64_t> clock_ms{0};
};

inline constexpr std::uint64_t cutscene_completion_timeout_retraces = 900;
inline constexpr std::uint32_t cutscene_chain_limit = 16;

/// The guest-thread side of the skip: the script last copied, the chain, the presentation.
struct CutsceneSkipSession {
    std::uint64_t script_key = 0;
    CutsceneCommandList commands;
    bool chaining = false;
    std::uint32_t next_level = 0;     // the chain's destination
    std::uint32_t next_group = 0;
    std::uint32_t count = 0;          // skips in this chain
    std::uint64_t chain_start_ms = 0;
    std::uint64_t started_at = 0;     // retraces when the chain began
    std::uint32_t chain_start_frame = 0;
    std::uint32_t chain_thread = 0;   // os.current_thread when the chain began
    std::uint32_t decodes = 0;        // native inflates that completed
    std::uint32_t fallbacks = 0;      // native inflates rejected (the game's routine ran)
    /// Native decoding of the skip's assets (the inflate and the pool scans); no setting turns it
    /// on in a session. The fallback switch turns the native paths off again.
    std::uint8_t native_decoding = 0;
    std::uint8_t native_decode_fallback = 0;
    std::uint64_t cinematic_trace_until = 0;
    DisplayListTracking cinematic_lists;
    std::uint64_t skips_performed = 0;
    std::uint64_t sounds_omitted = 0;
};

/// Hook 11's end of a skip: "settled" when the scene left, "resume-timeout" after 900 retraces,
/// else nothing. Clears `running` and the pending completion when it ends one.
enum class SkipEnd : std::uint8_t { none, settled, timeout };
SkipEnd end_of_skip(bool completion_pending, bool scene_left, std::uint64_t retraces, std::uint64_t started_at) noexcept;

/// The font window of game.fontSetWindow0 as the overlay's frame size, when it lies in 160..1023
/// by 100..1023.
bool take_font_window(PresentationOverlayState& overlay, std::uint32_t a0, std::uint32_t a1) noexcept;

}  // namespace zvk::game
