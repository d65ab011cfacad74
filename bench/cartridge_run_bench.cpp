// The test cartridge's translated program run by the game program for a fixed number of retraces
// with host pacing off: in counted mode (the cycle model) and in budget mode (the inline budget),
// as the game thread's CPU ns per guest instruction, with the CPU of the rest of the process (the
// renderer and its Vulkan driver's threads, audio, the supervisor) per retrace beside it. Beside
// them the start-up of a 3-retrace probe run and the bare start of the same program
// (`--describe`), its baseline. The time column of a cartridge run is the game thread's CPU time;
// the start-up rows are wall time.
//
// The game thread is every thread named as the guest's (several guest threads take turns on the
// baton, one at a time); its CPU time is sampled from /proc every millisecond while the run lasts,
// so the last millisecond or so of a multi-second run is not counted.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/process_threads.h"
#include "runtime/guest_os/baton_executor.h"
#include "tools/cartridge/test_cartridge.h"

extern char** environ;

namespace {

struct Run {
    double cpu_seconds = 0;
    double game_thread_seconds = 0;
    double wall_seconds = 0;
    std::uint64_t instructions = 0;
    std::string state_hash;
    bool exited_zero = false;
};

/// Pacing off: the probe case with the guest OS and leaf probes and no VI pacing, which asks for
/// the OS clock trace.
std::string os_clock_trace_path() {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/zvk-cartridge-run-bench-" +
           std::to_string(getpid()) + "-os-clock.tsv";
}

/// The program opens an audio device and a window: without a chosen driver, a machine without
/// sound traps, and one without a display gets SDL's windowless window, as scripts/run.sh chooses.
std::vector<std::string> base_environment() {
    std::vector<std::string> env;
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) env.emplace_back("SDL_AUDIODRIVER=dummy");
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("DISPLAY") == nullptr)
        env.emplace_back("SDL_VIDEODRIVER=dummy");
    return env;
}

std::vector<std::string> unpaced_environment() {
    std::vector<std::string> env = base_environment();
    for (const char* e : {"ZVK_ORIGINAL_TIMING=0", "ZVK_PHASE9_GUEST_LEAF_PROBE=1", "ZVK_PHASE9_GUEST_OS_PROBE=1"})
        env.emplace_back(e);
    env.push_back("ZVK_PHASE9_GUEST_OS_CLOCK_TRACE=" + os_clock_trace_path());
    return env;
}

std::uint64_t number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.rfind(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

std::string hash_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.rfind(key);
    return at == std::string::npos ? std::string() : text.substr(at + key.size(), 64);
}

/// The processes of the run: the supervisor and the child sessions it started (from any of its threads).
std::vector<std::string> run_processes(pid_t supervisor) {
    std::vector<std::string> processes{std::to_string(supervisor)};
    zvk::bench::for_each_thread(processes.front(), [&](const std::string& task, const std::string&) {
        std::istringstream children(zvk::bench::first_line(task + "/children"));
        for (std::string child; children >> child;) processes.push_back(child);
    });
    return processes;
}

/// The largest CPU time (ns, from schedstat) seen of each guest thread of the run, while it lasts.
class GuestThreadSampler {
public:
    explicit GuestThreadSampler(pid_t supervisor)
        : m_thread([this, supervisor] {
              while (!m_stop.load(std::memory_order_relaxed)) {
                  sample(supervisor);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~GuestThreadSampler() { stop(); }

    /// Stops sampling; returns the guest threads' CPU time in seconds.
    double stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        double ns = 0;
        for (const auto& [task, run_ns] : m_guest_ns) ns += static_cast<double>(run_ns);
        return ns * 1e-9;
    }

private:
    void sample(pid_t supervisor) {
        for (const std::string& process : run_processes(supervisor)) {
            zvk::bench::for_each_thread(process, [&](const std::string& task, const std::string& name) {
                if (name != zvk::guest_os::guest_thread_name) return;
                const std::uint64_t run_ns = zvk::bench::thread_cpu_ns(task);
                std::uint64_t& kept = m_guest_ns[task];
                if (run_ns > kept) kept = run_ns;
            });
        }
    }

    std::atomic<bool> m_stop{false};
    std::map<std::string, std::uint64_t> m_guest_ns;
    std::thread m_thread;
};

/// Runs the game program with `arguments` and the extra environment; its standard output is read
/// for the instruction count of the result line.
Run run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment) {
    std::vector<std::string> args{ZVK_NATIVE_BOOT_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = extra_environment;
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);

    Run run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    GuestThreadSampler sampler(pid);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    run.game_thread_seconds = sampler.stop();
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.instructions = number_after(text, "\"instructions\":");
    run.state_hash = hash_after(text, "\"state_hash\":\"");
    run.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::vector<std::string> probe_arguments(int retraces) {
    return {"--rom", zvk::cartridge::test_cartridge_path, "--probe-retraces", std::to_string(retraces),
            "--watchdog-ms", "120000"};
}

void program_start_baseline(benchmark::State& state) {
    for (auto _ : state) {
        const Run run = run_program({"--describe"}, base_environment());
        if (!run.exited_zero) state.SkipWithError("the program did not start");
        state.SetIterationTime(run.wall_seconds);
    }
}

void start_up_3_retrace_probe(benchmark::State& state) {
    for (auto _ : state) {
        const Run run = run_program(probe_arguments(3), base_environment());
        if (!run.exited_zero) state.SkipWithError("the probe run failed");
        state.SetIterationTime(run.wall_seconds);
    }
}

/// The game thread's CPU ns per retired guest instruction of an unpaced run, and the rest of the
/// process's CPU per retrace beside it. The counted run's retired count and state hash are the
/// model's own: a faster build must leave both unchanged, so the label carries them (and says when
/// two iterations disagree).
void cartridge_run(benchmark::State& state, int retraces, bool budget_mode, bool loops = true) {
    std::vector<std::string> env = unpaced_environment();
    if (budget_mode) env.emplace_back("ZVK_DIAGNOSTIC_HOST_CLOCK=1");
    if (!loops) env.emplace_back("ZVK_DIAGNOSTIC_CACHED_INTEGER_LOOPS=0");
    double game = 0;
    double cpu = 0;
    double wall = 0;
    double instructions = 0;
    std::string identity;
    bool stable = true;
    for (auto _ : state) {
        const Run run = run_program(probe_arguments(retraces), env);
        if (!run.exited_zero || run.instructions == 0 || run.game_thread_seconds <= 0)
            state.SkipWithError("the cartridge run failed");
        state.SetIterationTime(run.game_thread_seconds);
        game += run.game_thread_seconds;
        cpu += run.cpu_seconds;
        wall += run.wall_seconds;
        instructions += static_cast<double>(run.instructions);
        const std::string this_run = std::to_string(run.instructions) + " " + run.state_hash;
        if (!identity.empty() && identity != this_run) stable = false;
        identity = this_run;
    }
    if (!budget_mode) state.SetLabel((stable ? "retired and state hash: " : "RUNS DIFFER, last: ") + identity);
    std::remove(os_clock_trace_path().c_str());
    const double runs = static_cast<double>(state.iterations());
    state.counters["guest_instructions"] = instructions / runs;
    state.counters["ns_per_instruction"] = instructions > 0 ? game * 1e9 / instructions : 0;
    state.counters["process_ns_per_instruction"] = instructions > 0 ? cpu * 1e9 / instructions : 0;
    state.counters["rest_ms_per_retrace"] = (cpu - game) * 1e3 / (runs * retraces);
    state.counters["wall_s"] = wall / runs;
}

void counted_300_retraces(benchmark::State& state) { cartridge_run(state, 300, false); }
// The baseline: without the loop hook the guest's busy wait goes by single steps.
void counted_300_retraces_loops_off(benchmark::State& state) { cartridge_run(state, 300, false, false); }
// Budget mode takes guest time from host time: the retraces pass at the console's rate.
void budget_60_retraces(benchmark::State& state) { cartridge_run(state, 60, true); }

BENCHMARK(program_start_baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(start_up_3_retrace_probe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);  // target: < 250 ms
// Targets: the game thread at most 8 ns (counted) and 2.5 ns (budget) per guest instruction.
BENCHMARK(counted_300_retraces_loops_off)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(counted_300_retraces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(budget_60_retraces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
