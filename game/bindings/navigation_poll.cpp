/*
 * Merges the navigation controller's output with the user's input for one controller poll. Input
 * already in the pad, or Escape, counts as a takeover and ends a running route or jump; otherwise
 * the running command's stick and buttons replace the pad. On polls whose count divides by six, a
 * fresh dialogue snapshot is stored, an open dialogue stops navigation, and the dialogue and
 * confirm files may then write the pad. Later steps overwrite earlier ones, so a granted
 * confirmation wins over a dialogue command.
 */
#include "game/bindings/navigation_poll.h"

#include <algorithm>
#include <sstream>

namespace zvk::game {
namespace {

// Clamps before narrowing, so 200 becomes 127 instead of wrapping to -56.
std::int8_t stick_axis(std::int32_t value) noexcept { return static_cast<std::int8_t>(std::clamp(value, -128, 127)); }

bool has_input(const NavigationPollPad& pad) noexcept { return pad.buttons != 0 || pad.stick_x != 0 || pad.stick_y != 0; }

}  // namespace

bool run_navigation_poll(NavigationState& nav, NavigationPollPad& port0, const NavigationPollFacts& facts,
                         const NavigationPollSources& sources) {
    NavigationController& c = nav.controller;
    // Must be taken before port0 is rewritten below, or the controller's own stick would count as
    // the user's input.
    const bool took_over = has_input(port0) || facts.escape;
    if (took_over) ++nav.takeover_generation;
    bool driven = false;
    if (c.route_active != 0 || c.jump_active != 0) {
        if (took_over) {
            stop_navigation(c, navigation_label::manual_takeover);
        } else if (facts.replaying) {
            stop_navigation(c, navigation_label::replay_active);
        } else {
            const bool jump = c.jump_active != 0;
            const NavigationStick stick = jump ? c.jump_stick : c.stick;
            port0 = {jump ? c.jump_buttons : c.buttons, stick_axis(stick.x), stick_axis(stick.y)};
            driven = true;
        }
    } else if (facts.escape) {
        // With nothing running, only Escape gets here; a button or stick press counts as a
        // takeover but leaves label and calibration alone.
        stop_navigation(c, navigation_label::manual_takeover);  // the calibration goes too
    }
    // The count excludes this poll, so the very first one (0) already reads the files.
    if (facts.poll_count % navigation_poll_file_period != 0) return driven;

    const DialogueSnapshot snapshot = sources.dialogue ? sources.dialogue() : DialogueSnapshot{};
    nav.dialogue_snapshot = snapshot;
    if (snapshot.known && snapshot.active) {
        stop_navigation(c, navigation_label::dialogue_active);
        if (!took_over && !facts.replaying) {
            // Wipes the route or jump pad written earlier in this same poll.
            port0 = {};
            driven = false;
        }
    }
    // Built after the increment above, so commands are checked against a takeover count that
    // includes this poll.
    const PollCommandFacts command{took_over, facts.replaying, facts.level, nav.generation, nav.takeover_generation,
                                   facts.now_ms};
    const auto read = [&](std::string_view name) {
        return sources.read_file ? sources.read_file(name) : std::optional<std::string>{};
    };
    if (const std::optional<std::string> text = read("ai-dialogue.txt")) {
        std::istringstream in(*text);
        switch (read_dialogue_command(nav.dialogue_nonce, in, snapshot, command)) {
        case DialogueCommandResult::advance:
            port0 = {static_cast<std::uint16_t>(navigation_button_a), 0, 0};
            break;
        case DialogueCommandResult::choice_up:
            port0 = {0, 0, navigation_choice_stick};
            break;
        case DialogueCommandResult::choice_down:
            port0 = {0, 0, static_cast<std::int8_t>(-navigation_choice_stick)};
            break;
        case DialogueCommandResult::nothing:
            break;
        }
    }
    if (const std::optional<std::string> text = read("ai-confirm.txt")) {
        std::istringstream in(*text);
        if (read_confirm_command(nav.confirm_token, nav.confirm_count, in, facts.prompt_paused, command))
            port0 = {static_cast<std::uint16_t>(navigation_button_a), 0, 0};
    }
    return driven;
}

}  // namespace zvk::game
