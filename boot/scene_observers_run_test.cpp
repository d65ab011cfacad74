// The diagnostic observers of the translated calls in real runs of the game program: with the
// custom frame rate, enhanced shadows, the gameplay trace and the four diagnostic switches, the
// progress document shows the game's matrix conversions, the trace the camera's emitted poses and
// the audio buffers handed to the AI, next to the scene and shadow captures of the same frames;
// the weapon HUD cartridge's door indicator is traced with the blur audit; the scene observers
// cartridge's light keys and front-end matrix are changed for their calls only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::trace_records;

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

/// The fields of each entry of a progress ring: entries by commas, fields by colons.
std::vector<std::vector<std::string>> ring_entries(std::string ring) {
    ring.erase(std::remove(ring.begin(), ring.end(), '"'), ring.end());
    std::vector<std::vector<std::string>> out;
    std::size_t start = 0;
    while (start < ring.size()) {
        const std::size_t end = std::min(ring.find(',', start), ring.size());
        std::vector<std::string> fields;
        for (std::size_t f = start; f < end;) {
            const std::size_t colon = std::min(ring.find(':', f), end);
            fields.push_back(ring.substr(f, colon - f));
            f = colon + 1;
        }
        out.push_back(std::move(fields));
        start = end + 1;
    }
    return out;
}

TEST(SceneObserversRun, TheSwitchesTracesAndTheMatrixRingsFillInARun) {
    test_support::TempFolder folder;
    const fs::path video = test_support::write_file(folder / "video.ini", "version=1\nmode=custom\nfps=60\nvsync=1\n");
    test_support::write_file(folder / "shadows.ini", "version=1\nshadow_quality=enhanced\n");
    const fs::path gameplay = folder / "gameplay.tsv", progress = folder / "progress.json";
    const fs::path masks = folder / "masks.bin", queries = folder / "queries";
    const platform::ProcessExit exit =
        graphics_run::run_probe(folder, false, {}, "40",
                                {{"ZVK_VIDEO_CONFIG", video.string()},
                                 {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
                                 {"ZVK_PHASE8_PROGRESS", progress.string()},
                                 {"ZVK_DIAGNOSTIC_AUDIO_SCHEDULER", "1"},
                                 {"ZVK_DIAGNOSTIC_SHOT_MATCHING", "1"},
                                 {"ZVK_DIAGNOSTIC_CAMERA_MOTION", "1"},
                                 {"ZVK_DIAGNOSTIC_SHADOW_MOTION", "1"},
                                 {"ZVK_DIAGNOSTIC_SHADOW_MASKS", masks.string()},
                                 {"ZVK_SHADOW_QUERY_CAPTURE", queries.string()},
                                 {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string trace = read_file(gameplay);

    // The projection the cartridge sets each frame goes through the game's conversion: the ring
    // holds it with the slot's words after the call.
    const std::string document = read_file(progress);
    const auto conversions = ring_entries(test_support::json_value(document, "recent_matrix_conversions"));
    ASSERT_FALSE(conversions.empty()) << document;
    EXPECT_LE(conversions.size(), 64u);
    for (const auto& entry : conversions) ASSERT_EQ(entry.size(), 10u);
    EXPECT_EQ(test_support::json_value(document, "recent_matrix_cats"), "\"\"") << "the cartridge concatenates none";

    // Each emitted pose: the projection slot the cursor moved past, with the slot's 16 words.
    const auto poses = trace_records(trace, "camera-emitted-pose");
    ASSERT_FALSE(poses.empty());
    std::uint64_t counter = 0;
    for (const auto& values : poses) {
        ASSERT_EQ(values.size(), 54u);
        EXPECT_EQ(hex(values[5]), ++counter) << "the pose counter";
    }
    const auto projections = trace_records(trace, "scene-projection");
    ASSERT_FALSE(projections.empty()) << "the capture of the same calls";
    EXPECT_EQ(hex(poses.back()[2]), hex(projections.back()[1]));
    EXPECT_EQ(hex(poses.back()[38]), hex(projections.back()[3])) << "the slot's first word";

    // The audio buffers the game hands the AI, with the host output's totals growing.
    const auto buffers = trace_records(trace, "audio-ai-buffer");
    ASSERT_GE(buffers.size(), 2u);
    for (const auto& values : buffers) {
        ASSERT_EQ(values.size(), 8u);
        EXPECT_NE(hex(values[3]), 0u) << "a buffer length";
        EXPECT_NE(hex(values[5]), 0xFFFF'FFFFu) << "the audio interface's status, read";
        EXPECT_EQ(hex(values[5]) & 0x3FFF'FFFFu, 0u) << "only its full and busy bits";
    }
    EXPECT_GE(hex(buffers.back()[6]), hex(buffers.front()[6]));

    // The shadow captures of the same run: the query pair and the clipped caster.
    EXPECT_EQ(trace_records(trace, "enhanced-shadow-query").size(), 1u);
    EXPECT_EQ(test_support::folder_names(queries).size(), 2u);
    EXPECT_FALSE(trace_records(trace, "shadow-clip").empty());
    // The cartridge has no shadow filter: the mask file is opened at first use only.
    EXPECT_TRUE(trace_records(trace, "shadow-mask-pixels").empty());
    EXPECT_FALSE(fs::exists(masks));
}

TEST(SceneObserversRun, TheDoorIndicatorsDrawIsTracedWithTheBlurAudit) {
    test_support::TempFolder folder;
    const fs::path video = test_support::write_file(folder / "video.ini", "version=1\nmode=original\nfps=60\nvsync=1\n");
    const fs::path gameplay = folder / "gameplay.tsv";
    const platform::ProcessExit exit = graphics_run::run_probe(
        folder, false, {}, "10",
        {{"ZVK_VIDEO_CONFIG", video.string()},
         {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
         {"ZVK_DIAGNOSTIC_BLUR_AUDIT", "1"},
         {"SDL_AUDIODRIVER", "dummy"}},
        ZVK_NATIVE_BOOT_WEAPON_HUD_PATH, ZVK_TEST_CARTRIDGE_WEAPON_HUD_PATH);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string trace = read_file(gameplay);
    const auto models = trace_records(trace, "model-native-draw");
    ASSERT_FALSE(models.empty());
    const auto doors = trace_records(trace, "door-indicator-draw");
    ASSERT_FALSE(doors.empty());
    for (const auto& values : doors) ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(hex(doors[0][1]), hex(models[0][1])) << "the same actor";
    EXPECT_EQ(hex(models[0][2]), 0x43u) << "a door indicator";
    // Its packet, once for its model: the display list the draw appended at the object list
    // cursor, one row of eight words whose last names the actor.
    const auto begins = trace_records(trace, "door-packet-begin");
    const auto draws = trace_records(trace, "door-packet-draw");
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].size(), 11u);
    EXPECT_EQ(hex(draws[0][1]), hex(doors[0][1]));
    EXPECT_EQ(hex(draws[0][2]), hex(begins[0][5])) << "the row starts where the cursor stood";
    EXPECT_EQ(hex(draws[0][3]), 0xE7000000u);
    EXPECT_EQ(hex(draws[0][10]), hex(doors[0][1]));
    EXPECT_EQ(trace_records(trace, "door-packet-end").size(), 1u);
}

// The variant's main update prepares a light whose key block the game scaled, draws front-end
// object 30 while paused and concatenates two matrices: the cartridge stores what each routine
// saw, and the RAM after the run holds the game's own values again.
TEST(SceneObserversRun, TheLightKeysAndFrontObjectScaleHoldForTheCallAndTheFilterMasksAreRecorded) {
    const fs::path elf = fs::path(ZVK_TEST_CARTRIDGE_SCENE_OBSERVERS_PATH).parent_path() / "guest_programs" /
                         "test_cartridge_scene_observers_program" / "test_cartridge_scene_observers_program.elf";
    const auto symbol = [&](const char* name) { return test_support::elf_symbol(elf, name); };
    test_support::TempFolder folder;
    const fs::path video = test_support::write_file(folder / "video.ini", "version=1\nmode=custom\nfps=60\nvsync=1\n");
    test_support::write_file(folder / "shadows.ini", "version=1\nshadow_quality=enhanced\n");
    const fs::path progress = folder / "progress.json", ram = folder / "ram.bin";
    const fs::path gameplay = folder / "gameplay.tsv", masks = folder / "masks.bin";
    const platform::ProcessExit exit = graphics_run::run_probe(
        folder, false, ram, "40",
        {{"ZVK_VIDEO_CONFIG", video.string()},
         {"ZVK_PHASE8_PROGRESS", progress.string()},
         {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
         {"ZVK_DIAGNOSTIC_SHADOW_MOTION", "1"},
         {"ZVK_DIAGNOSTIC_SHADOW_MASKS", masks.string()},
         {"ZVK_DIAGNOSTIC_SHOT_MATCHING", "1"},
         {"SDL_AUDIODRIVER", "dummy"}},
        ZVK_NATIVE_BOOT_SCENE_OBSERVERS_PATH, ZVK_TEST_CARTRIDGE_SCENE_OBSERVERS_PATH);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string capture = read_file(ram);
    using test_support::captured_word;

    // The light's block: unscaled (base 100, delta 80) during the call, the game's after it.
    const std::uint32_t light = symbol("scene_light"), seen = symbol("scene_light_seen");
    EXPECT_EQ(captured_word(capture, seen), 0x0000'0140u);
    EXPECT_EQ(captured_word(capture, seen + 4), 0x02B4'5064u);
    EXPECT_EQ(captured_word(capture, light + 32), 0x0000'013Cu);
    EXPECT_EQ(captured_word(capture, light + 36), 0x02B2'4F63u);

    // The matrix's row heads widened by 1.03125 during the draw, back after it.
    const std::uint32_t front = symbol("scene_front_seen");
    const std::uint32_t widened[4] = {0x4004'0000u, 0x4084'0000u, 0xC104'0000u, 0x3F84'0000u};
    const std::uint32_t heads[4] = {0x4000'0000u, 0x4080'0000u, 0xC100'0000u, 0x3F80'0000u};
    for (std::uint32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(captured_word(capture, front + 4 * row), widened[row]) << row;
        EXPECT_EQ(captured_word(capture, 0x800F'AAF0u + 16 * row), heads[row]) << row;
    }

    // The concatenations in the progress document's ring, with the result word after each call.
    const std::string document = read_file(progress);
    const auto cats = ring_entries(test_support::json_value(document, "recent_matrix_cats"));
    ASSERT_FALSE(cats.empty()) << document;
    for (const auto& entry : cats) {
        ASSERT_EQ(entry.size(), 12u);
        EXPECT_EQ(hex(entry[0]), symbol("scene_cat_a"));
        EXPECT_EQ(hex(entry[2]), symbol("scene_cat_out"));
        EXPECT_EQ(hex(entry[3]), 0x11u);
        EXPECT_EQ(hex(entry[7]), 0x22u);
        EXPECT_EQ(hex(entry[11]), 0x33u);
    }

    // The muzzle matrix pushed each frame, with the shooter and the 16 words at the cursor.
    const std::string trace = read_file(gameplay);
    const auto shots = trace_records(trace, "shot-draw-matrix");
    ASSERT_FALSE(shots.empty());
    const std::uint32_t buffer = symbol("scene_shot_buffer");
    for (const auto& values : shots) {
        ASSERT_EQ(values.size(), 24u);
        EXPECT_EQ(hex(values[1]), 0x8004'1A90u);
        EXPECT_EQ(hex(values[3]), light) << "the shooter in s5";
        EXPECT_EQ(hex(values[4]), buffer);
        EXPECT_EQ(hex(values[5]), buffer + 64);
        EXPECT_EQ(hex(values[8]), 0x11u);
        EXPECT_EQ(hex(values[12]), 0x22u);
    }

    // The shadow filter's mask before and after each call, traced and written as 4,112-byte
    // records. (The overlay's first call publishes it and is not observed.)
    const auto pixels = trace_records(trace, "shadow-mask-pixels");
    ASSERT_GE(pixels.size(), 2u);
    ASSERT_EQ(pixels.size() % 2, 0u);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(pixels[i].size(), 11u);
        EXPECT_EQ(hex(pixels[i][1]), i % 2) << "phase 0 before, 1 after";
        EXPECT_EQ(hex(pixels[i][3]), 0x803C'0000u);
        EXPECT_EQ(hex(pixels[i][5]), i % 2 == 0 ? 203u : 458u) << "the sum";
        EXPECT_EQ(hex(pixels[i][8]), i % 2 == 0 ? 2u : 3u) << "non-zero bytes";
    }
    const std::string file = read_file(masks);
    ASSERT_EQ(file.size(), pixels.size() * 4'112u);
    EXPECT_EQ(static_cast<std::uint8_t>(file[16 + 128]), 200u);
    EXPECT_EQ(static_cast<std::uint8_t>(file[4'112 + 16 + 2]), 255u) << "the filter's byte after it";
}

// The CPU-effects cartridge's target draw queues its reticle's two lines each main update: with the
// reticle-lines switch each line is traced as the game appends it.
TEST(SceneObserversRun, TheReticlesLinesAreTracedAsTheGameAppendsThem) {
    test_support::TempFolder folder;
    const fs::path video = test_support::write_file(folder / "video.ini", "version=1\nmode=custom\nfps=60\nvsync=1\n");
    const fs::path gameplay = folder / "gameplay.tsv";
    const platform::ProcessExit exit = graphics_run::run_probe(
        folder, false, {}, "16",
        {{"ZVK_VIDEO_CONFIG", video.string()},
         {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
         {"ZVK_DIAGNOSTIC_RETICLE_LINES", "1"},
         {"SDL_AUDIODRIVER", "dummy"}},
        ZVK_NATIVE_BOOT_CPU_EFFECTS_PATH, ZVK_TEST_CARTRIDGE_CPU_EFFECTS_PATH);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string trace = read_file(gameplay);
    const auto appended = trace_records(trace, "reticle-line-append");
    ASSERT_GE(appended.size(), 2u);
    for (const auto& values : appended) ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(appended.size() % 2, 0u) << "two lines a target draw";
}

}  // namespace
}  // namespace zvk::boot::native
