// The "play" verb: the selected image in the game program, its window inside the launcher's host
// window, with the settings files of the profile and a session folder for its records.
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <system_error>

#include "graphics/video_settings.h"
#include "host/frontend_window.h"
#include "launcher/setup/game_program.h"
#include "launcher/setup/profile_files.h"
#include "launcher/protocol/rom_library.h"
#include "launcher/setup/setup.h"
#include "launcher/setup/setup_verbs.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/process_inspection.h"
#include "runtime/diagnostics/support_log.h"

namespace zvk::launcher::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view sessions_folder_name = "sessions";
constexpr std::string_view result_file_name = "result.json";
constexpr std::string_view errors_file_name = "errors.txt";
constexpr std::string_view support_log_name = "support.log";
constexpr std::string_view gameplay_trace_name = "gameplay-trace.tsv";
constexpr std::string_view play_kind = "zvk-phase8-play";
constexpr std::string_view closed_status = "window-closed";
constexpr std::string_view first_trap_kind = "zvk-phase6-native-first-trap";
// Settings of the game program's own environment table that a play session hands it.
constexpr std::string_view controller_config_variable = "ZVK_CONTROLLER_CONFIG";
constexpr std::string_view master_volume_variable = "ZVK_MASTER_VOLUME_CONFIG";
constexpr std::string_view input_replay_variable = "ZVK_PHASE8_INPUT_REPLAY";
constexpr std::string_view progress_variable = "ZVK_PHASE8_PROGRESS";
constexpr std::string_view gameplay_trace_variable = "ZVK_GAMEPLAY_TRACE";
constexpr std::string_view cutscene_request_variable = "ZVK_DIAGNOSTIC_CUTSCENE_REQUEST";
// The folder where the game keeps live.json and mesh.json and takes the live tools' requests.
constexpr std::string_view live_output_variable = "ZVK_LIVE_OUTPUT";
constexpr std::string_view live_folder_name = "live";
// The game's setting that lets this helper (and what it starts) read the game's stacks.
constexpr std::string_view capture_tracer_variable = "ZVK_CAPTURE_TRACER";
// The launcher's "Capture freeze" asks through this file of the profile; the hang record goes
// into the session folder, made by the capture tool beside the game program.
constexpr std::string_view capture_request_name = "frontend-capture.request";
constexpr std::string_view capture_tool_name = "zvk-support-capture";
constexpr std::chrono::seconds capture_limit{30};

// Runs the capture tool on the running game once the launcher asked for it: "<pid> <creation>"
// of the game program this helper started, which captures its supervised child.
void ServeFreezeRequest(const fs::path& profile, const fs::path& session, const fs::path& program, int game,
                        unsigned& captures) {
    const fs::path request = profile / capture_request_name;
    const std::optional<std::string> text = ReadTextFile(request);
    if (!text) return;
    std::error_code ec;
    fs::remove(request, ec);
    if (FirstLine(*text) != "1") return;
    const fs::path tool = fs::canonical(program, ec).parent_path() / capture_tool_name;
    std::uint64_t creation = 0;
    if (ec || !IsProgramFile(tool) || !platform::process_creation_time(game, creation)) return;
    platform::StreamFile record;
    platform::StreamFile null_device;
    if (!platform::StreamFile::create_always(session / ("freeze-" + std::to_string(++captures) + ".txt"), record) ||
        !platform::StreamFile::open_null_device(null_device))
        return;
    platform::ChildStartOptions options;
    options.program = tool;
    options.args = {std::to_string(game), std::to_string(creation)};
    options.standard_input = &null_device;
    options.standard_output = &record;
    options.standard_error = &null_device;
    platform::SupervisedChild capture;
    std::string error;
    if (!platform::SupervisedChild::start(options, capture, error)) return;
    if (capture.wait(capture_limit) != platform::SupervisedChild::WaitResult::exited) {
        capture.terminate(1);
        capture.wait(std::nullopt);
    }
}

// The session folder's name: the UTC time of the start and the helper's process id.
std::string SessionName() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "00000000T000000Z";
    if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(stamp) + "-" + std::to_string(platform::current_process_id());
}

// The last line the game printed on its standard output: the result line of its run.
std::string ResultLine(std::string_view output) {
    while (output.ends_with('\n') || output.ends_with('\r')) output.remove_suffix(1);
    const std::size_t start = output.rfind('\n');
    return std::string(start == std::string_view::npos ? output : output.substr(start + 1));
}

std::string PlayStatus(const std::string& line, std::uint32_t exit_code) {
    const nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
    if (result.is_object()) {
        const std::string kind = result.value("kind", "");
        if (kind == play_kind && result.value("status", "") == closed_status) return std::string(setup_text::game_closed);
        // The names the trap line may carry, so that the status stays one plain line.
        static const std::regex category_pattern("[a-z-]+");
        static const std::regex operation_pattern("[A-Za-z_][A-Za-z0-9_-]*");
        const std::string category = result.value("category", "");
        const std::string operation = result.value("operation", "");
        if (kind == first_trap_kind && std::regex_match(category, category_pattern) &&
            std::regex_match(operation, operation_pattern))
            return setup_text::GameStopped(category, operation);
    }
    return setup_text::GameFailed(exit_code);
}

}  // namespace

namespace setup_text {
std::string GameStopped(std::string_view category, std::string_view operation) {
    return "Game stopped: " + std::string(category) + "/" + std::string(operation);
}
std::string GameFailed(std::uint32_t exit_code) {
    return "Game failed to start (exit " + std::to_string(exit_code) + ").";
}
}  // namespace setup_text

int RunPlay(const SetupCommand& command) {
    const fs::path& profile = command.profile;
    const auto finish = [&](std::string_view status, int exit_code) {
        return WriteStatus(profile, status) ? exit_code : setup_exit::failed;
    };
    if (command.weather_diagnostics) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(setup_text::weather_unavailable.size()),
                     setup_text::weather_unavailable.data());
        return finish(setup_text::weather_unavailable, setup_exit::not_available);
    }
    const RomLibrary library =
        ParseRomLibrary(ReadTextFile(profile / exchange_file::rom_library).value_or(std::string{}));
    const std::size_t region = RegionIndex(library.selected).value_or(0);
    const RomRow& rom = library.rows[region];
    std::error_code ec;
    if (!rom.verified() || !fs::is_regular_file(rom.path, ec))
        return finish(setup_text::AddRom(rom_regions[region].label), setup_exit::failed);
    const std::optional<std::string> runtime = ReadTextFile(profile / exchange_file::runtime);
    const fs::path program = runtime ? FirstLine(*runtime) : std::string();
    if (program.empty() || !IsProgramFile(program)) return finish(setup_text::program_missing, setup_exit::failed);

    const fs::path session = (command.diagnostics.empty() ? profile / sessions_folder_name : command.diagnostics) / SessionName();
    fs::create_directories(session, ec);
    if (ec) return finish(setup_text::session_unwritable, setup_exit::failed);

    // Saves and controller pak belong to the region's image; the settings files are the profile's.
    const std::string key(rom_regions[region].key);
    ProgramStart start{program,
                       {"--rom", rom.path, "--save", (profile / ("zvk-" + key + ".flash")).string(), "--controller-pak",
                        (profile / ("zvk-" + key + ".pak")).string(), "--play"},
                       {{std::string(graphics::video_config_variable), (profile / "video.ini").string()},
                        {std::string(master_volume_variable),
                         (profile / "audio.ini").string()},
                        {std::string(diagnostics::support_log_variable), (session / support_log_name).string()},
                        {std::string(capture_tracer_variable), std::to_string(platform::current_process_id())}},
                       std::nullopt};
    unsigned captures = 0;
    start.while_running = [&](int game) { ServeFreezeRequest(profile, session, program, game, captures); };
    const auto add = [&](std::string_view name, const fs::path& path) {
        if (!path.empty()) start.environment.emplace_back(name, path.string());
    };
    // The game's window becomes a child of the window given; without one (0) it stands alone.
    if (command.window != 0) start.environment.emplace_back(host::frontend_parent_variable, std::to_string(command.window));
    // The game refuses a controller settings file it cannot read, while without one it plays with
    // its default controls: a profile whose controls were never saved names none.
    const fs::path controls = profile / "controller.ini";
    if (fs::exists(controls, ec)) add(controller_config_variable, controls);
    add(input_replay_variable, command.input_replay);
    add(progress_variable, command.progress_output);
    // A diagnostics folder records the session's gameplay trace, which a cutscene review reads.
    if (!command.diagnostics.empty()) add(gameplay_trace_variable, session / gameplay_trace_name);
    add(cutscene_request_variable, command.cutscene_review);
    // The live tools' data services find the session's live folder through the profile.
    const fs::path live = session / live_folder_name;
    const fs::path live_record = profile / exchange_file::live_output;
    if (fs::create_directories(live, ec); !ec && WriteTextFile(live_record, live.string() + "\n"))
        add(live_output_variable, live);

    const ProgramRun run = RunProgram(start);
    // Only this session's record goes: a later session may have written its own meanwhile.
    if (const std::optional<std::string> named = ReadTextFile(live_record); named && FirstLine(*named) == live.string())
        fs::remove(live_record, ec);
    if (!run.started) return finish(setup_text::game_not_started, setup_exit::failed);
    const std::string line = ResultLine(run.output);
    if (!line.empty()) WriteTextFile(session / result_file_name, line + "\n");
    if (!run.errors.empty()) WriteTextFile(session / errors_file_name, run.errors);
    // A code past what an exit status holds (a game ended by a signal) still reads as a failure.
    const int exit_code = run.exit_code <= 255 ? static_cast<int>(run.exit_code) : 255;
    return finish(PlayStatus(line, run.exit_code), exit_code);
}

}  // namespace zvk::launcher::setup
