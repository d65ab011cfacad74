// The navigation tool's seven command files over arbitrary bytes. The input's first 16 bytes pick
// the file, the current level and generation, the clock, the camera and the starting controller
// (none, a running route, a running jump); the rest is the file's content. After its reader, the
// controllers run 64 ticks over a player that the stick moves (and a wall stops at times): nothing
// may crash or hang, the stick stays within +-80 and every label is one of the controller's texts.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "game/bindings/navigation_state.h"

namespace {

using namespace zvk::game;

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

void check(const NavigationController& c) {
    if (std::abs(c.stick.x) > navigation_stick_limit || std::abs(c.stick.y) > navigation_stick_limit ||
        std::abs(c.jump_stick.x) > navigation_stick_limit || std::abs(c.jump_stick.y) > navigation_stick_limit)
        std::abort();
    if (!is_navigation_label(c.label) || !is_navigation_label(c.jump_label)) std::abort();
}

/// A controller in the middle of something, so that a command meets a running route or jump.
void prepare(NavigationController& c, std::uint8_t start, std::uint32_t level, std::uint64_t generation,
             std::int64_t now) {
    c.camera_ok = 1;
    c.calibrated = (start & 4) != 0;
    c.right_axis = {-1.0f, 0.0f, 0.0f};
    c.forward_axis = {0.0f, 0.0f, 1.0f};
    const std::string stamp = std::to_string(now);
    const std::string head = " " + std::to_string(level) + " " + std::to_string(generation) + " 77 " + stamp;
    std::istringstream text;
    if ((start & 3) == 1) text.str("ZVKNAV3" + head + " 1 3 0 1 0 0 40 30 0 80 30 0 120");
    if ((start & 3) == 2) {
        c.jump_model_valid = 1;
        c.initial_speed = 6.0f;
        c.gravity = 0.5f;
        c.apex = 36.0f;
        c.calibrated_button = navigation_button_a;
        text.str("ZVKJUMP2" + head + " " + std::to_string(start >> 7) + " 20 0 20 16 32768 10");
    }
    if ((start & 3) == 3) text.str("ZVKINTERACT1" + head + " " + std::to_string(start >> 7) + " 10 0 10");
    if ((start & 3) != 0) read_ai_command(c, text, level, generation, now);
    check(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = take<std::uint8_t>(data, size);
    const auto start = take<std::uint8_t>(data, size);
    const auto flags = take<std::uint8_t>(data, size);
    const std::uint32_t level = take<std::uint8_t>(data, size) & 3;    // small, so that commands can match
    const std::uint64_t generation = take<std::uint8_t>(data, size) & 3;
    // Any clock, negative included, short of the end of the range that the 64 ticks run into.
    const std::int64_t now = std::min(take<std::int64_t>(data, size), std::numeric_limits<std::int64_t>::max() - 10'000);
    const std::string content(reinterpret_cast<const char*>(data), size);

    NavigationState navigation;
    NavigationController& c = navigation.controller;
    prepare(c, start, level, generation, now);
    c.camera_available = (flags & 1) != 0;
    c.camera_ok = (flags & 2) != 0 || c.camera_ok;

    std::istringstream text(content);
    ModRequest request;
    switch (file % 7) {
    case 0: read_mods_command(navigation, text); break;
    case 1: read_mod_request(navigation.warp_nonce, text, "ZVKWARP1", true, level, generation, now, request); break;
    case 2: read_ai_command(c, text, level, generation, now); break;
    case 3: read_mod_request(navigation.weapons_nonce, text, "ZVKWEAPONS1", false, level, generation, now, request); break;
    case 4: read_mod_request(navigation.tavro_nonce, text, "ZVKTAVRO1", false, level, generation, now, request); break;
    case 5: {
        DialogueSnapshot snapshot;
        snapshot.known = snapshot.active = snapshot.ready = true;
        snapshot.choices = (flags & 4) != 0;
        snapshot.selected = flags >> 4;
        snapshot.rows.resize(flags & 7);
        const PollCommandFacts poll{false, false, level, generation, 0, now};
        const auto result =
            static_cast<std::int32_t>(read_dialogue_command(navigation.dialogue_nonce, text, snapshot, poll));
        if (result < 0 || result > 3) std::abort();
        break;
    }
    default: {
        const PollCommandFacts poll{false, false, level, generation, 0, now};
        read_confirm_command(navigation.confirm_token, navigation.confirm_count, text, (flags & 4) != 0, poll);
        break;
    }
    }
    check(c);

    // The player: the stick moves it through the camera axes, A lifts it for a few ticks.
    NavigationPoint player;
    int air = 0;
    for (int tick = 0; tick < 64; ++tick) {
        const std::int64_t at = now + tick * 33;
        run_route_controller(c, player, (flags & 8) == 0 || tick < 32, level, generation, at);
        check(c);
        const bool jump = c.jump_command != 0;
        const NavigationStick stick = jump ? c.jump_stick : c.stick;
        const std::uint16_t buttons = jump ? c.jump_buttons : c.buttons;
        const bool walled = (flags & 16) != 0 && tick % 16 < 8;
        if (!walled) {
            player.x -= static_cast<float>(stick.x) * 0.05f;
            player.z += static_cast<float>(stick.y) * 0.05f;
        }
        if (air == 0 && (buttons & navigation_button_a) != 0) air = 1;
        if (air > 0) {
            const float height = 6.0f * static_cast<float>(air) - 0.25f * static_cast<float>(air * air);
            player.y = height > 0.0f ? height : 0.0f;
            air = height > 0.0f ? air + 1 : 0;
        }
        if (tick % 6 == 5) {
            std::istringstream again(content);
            if (file % 7 == 2) read_ai_command(c, again, level, generation, at);
            check(c);
        }
    }
    return 0;
}
