// A stand-in for the game child that the supervisor tests run: it checks its token like the real
// child and then behaves as ZVK_TEST_CHILD_MODE says. With --supervise it is the parent instead,
// supervising another copy of itself.
//
//   supervisor_test_child --supervise <rom> <watchdog-ms> <retraces> <polls> <play 0|1> <entry>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/child_token.h"
#include "boot/supervisor.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

using zvk::platform::get_environment;

// An unset variable reads as an empty string, so callers that must tell unset from empty ask
// get_environment directly.
std::string environment(const char* name) { return get_environment(name).value_or(""); }

// Takes the argument that follows the first match. Writing the bound as i + 1 keeps an empty list
// from wrapping the unsigned size, and an option that comes last has no value and is not matched.
std::string option_value(const std::vector<std::string>& args, const std::string& option) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option) return args[i + 1];
    return {};
}

// Flushes at once because the child may end by a signal or abort, which need not flush stdio
// buffers.
void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int supervise(const std::vector<std::string>& args) {
    // The flag itself is args[0], so its six values make seven.
    if (args.size() != 7) return 64;
    zvk::boot::SupervisedRun run;
    run.child_program = zvk::platform::current_executable_path();
    run.rom_path = args[1];
    run.watchdog_ms = static_cast<std::uint32_t>(std::stoul(args[2]));
    run.retraces = static_cast<std::uint32_t>(std::stoul(args[3]));
    run.polls = static_cast<std::uint32_t>(std::stoul(args[4]));
    run.play = args[5] == "1";
    // The entry is read as hexadecimal, unlike the decimal numbers above: "80000400" becomes
    // 0x80000400.
    run.entry_target = static_cast<std::uint32_t>(std::stoul(args[6], nullptr, 16));
    return zvk::boot::supervise_child(run);
}

// Hands the child role to the real game program, with the token as ZVK_TEST_CHILD_TOKEN says.
int exec_game_program(std::vector<std::string> args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--_zvk-phase6-token") continue;
        std::string& token = args[i + 1];
        const std::string how = environment("ZVK_TEST_CHILD_TOKEN");
        if (how == "upper") {
            // A token made only of digits passes through toupper unchanged, so the first character
            // is then forced to a capital letter.
            for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            token[0] = 'A';
        } else if (how == "flip") {
            // The new first character always differs from the old one and the length stays the
            // same: "0f" becomes "1f", "7f" becomes "0f".
            token[0] = token[0] == '0' ? '1' : '0';
        }
    }
    // ZVK_TEST_CHILD_PROGRAM names another build of the game program (a cartridge variant's).
    const std::string program = environment("ZVK_TEST_CHILD_PROGRAM");
    zvk::platform::replace_process_image(program.empty() ? ZVK_NATIVE_BOOT_PATH : program, args);
    return 127;
}

int child(const std::vector<std::string>& args) {
    const std::string mode = environment("ZVK_TEST_CHILD_MODE");
    // Leaves before the token check, so the program that is started judges the token itself.
    if (mode == "boot") return exec_game_program(args);
    const std::string token = option_value(args, "--_zvk-phase6-token");
    const std::string marker = option_value(args, "--_zvk-phase6-marker");
    if (!zvk::boot::verify_child_token(token.c_str(), marker.c_str())) return 3;
    if (const std::string record = environment("ZVK_TEST_CHILD_RECORD"); !record.empty()) {
        std::ofstream out(record);
        // The second line keeps unset apart from empty: an empty variable gives "wer=", an unset
        // one "wer-absent".
        out << option_value(args, "--rom") << '\n'
            << (get_environment("ZVK_SUPPORT_WER") ? "wer=" + environment("ZVK_SUPPORT_WER") : "wer-absent") << '\n';
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i].rfind("--probe", 0) == 0 || args[i] == "--play") out << args[i] << '\n';
    }
    write(stderr, environment("ZVK_TEST_CHILD_STDERR"));
    write(stdout, environment("ZVK_TEST_CHILD_OUTPUT"));
    if (mode == "sleep") {
        // The temporary stream closes at the end of this statement, so the process id is in the
        // file before the sleep starts.
        std::ofstream(environment("ZVK_TEST_CHILD_PID_FILE")) << zvk::platform::current_process_id() << '\n';
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "segv") {
        // Restores the default action, since an ignored signal is inherited across exec and the
        // raise would then do nothing.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (mode == "abort") std::abort();
    if (mode == "flood") {
        // The output text appears a second time, behind one very long line. A pipe with less room
        // blocks this write until its reader drains it.
        write(stdout, std::string(65536, 'x') + "\n" + environment("ZVK_TEST_CHILD_OUTPUT"));
    }
    // An unset exit variable gives atoi an empty string, hence exit code 0.
    return std::atoi(environment("ZVK_TEST_CHILD_EXIT").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() > 1 && args[1] == "--supervise") return supervise({args.begin() + 1, args.end()});
    if (args.size() > 1 && args[1] == "--_zvk-phase6-child") return child({args.begin() + 1, args.end()});
    return 64;
}
