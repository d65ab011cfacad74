// zvk-support-capture: the frames of a crashed thread (crash mode) or a hang record of every
// thread of a running game (hang mode), as frame lines on standard output, one write a line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "capture/frame_walk.h"
#include "platform/process_inspection.h"

namespace zvk::capture {
namespace {

constexpr std::size_t path_capacity = 32768;

// A number by the C library's rules, valid when not zero and the whole argument was consumed.
bool parse_number(const char* text, std::uint64_t limit, std::uint64_t& out) noexcept {
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return false;
    // Out of range reads as the largest value, as the 32-bit parse does.
    if (errno == ERANGE || value > limit) value = limit;
    if (value == 0) return false;
    out = value;
    return true;
}

bool identity_holds(int pid, std::uint64_t creation) noexcept {
    std::uint64_t actual = 0;
    return platform::process_creation_time(pid, actual) && actual == creation;
}

struct TargetChoice {
    int named = 0;
    std::uint64_t named_creation = 0;
    const char* named_path = nullptr;
    int target = 0;
    std::uint64_t target_creation = 0;
    char candidate_path[path_capacity];
};

// A child of the named process that runs the same program, created after it: the supervised
// game child of a supervising parent. The last one in the listing wins.
bool consider_child(int pid, void* context) noexcept {
    auto& choice = *static_cast<TargetChoice*>(context);
    if (platform::process_parent_id(pid) != choice.named) return true;
    std::uint64_t creation = 0;
    if (!platform::process_creation_time(pid, creation) || creation < choice.named_creation) return true;
    // Paths of this system are case-sensitive: compared exactly.
    if (!platform::process_image_path(pid, choice.candidate_path, sizeof choice.candidate_path) ||
        std::strcmp(choice.candidate_path, choice.named_path) != 0)
        return true;
    choice.target = pid;
    choice.target_creation = creation;
    return true;
}

struct ThreadList {
    int tids[hang_thread_limit];
    unsigned count = 0;
};

bool collect_thread(int tid, void* context) noexcept {
    auto& list = *static_cast<ThreadList*>(context);
    if (list.count >= hang_thread_limit) return false;
    list.tids[list.count++] = tid;
    return true;
}

int crash_mode(int pid, int tid, std::uint64_t creation, int output) noexcept {
    platform::InspectedProcess process;
    if (!platform::InspectedProcess::open(pid, process)) return capture_exit::cannot_open;
    if (!identity_holds(pid, creation)) {
        process.close();
        write_text(output, "capture=failed\n");
        return capture_exit::identity;
    }
    const bool walked = walk_crash_thread(pid, tid, output);
    process.close();
    write_text(output, walked ? "capture=complete\n" : "capture=failed\n");
    return walked ? capture_exit::complete : capture_exit::no_frame;
}

int hang_mode(int pid, std::uint64_t creation, int output) noexcept {
    write_text(output, "snapshot=hang-v1\n");
    platform::InspectedProcess named;
    if (!platform::InspectedProcess::open(pid, named)) return capture_exit::cannot_open;
    static char named_path[path_capacity];
    if (!identity_holds(pid, creation) || !platform::process_image_path(pid, named_path, sizeof named_path))
        return capture_exit::identity;

    static TargetChoice choice;
    choice.named = pid;
    choice.named_creation = creation;
    choice.named_path = named_path;
    choice.target = pid;
    choice.target_creation = creation;
    platform::for_each_process(consider_child, &choice);

    platform::InspectedProcess target;
    const bool opened = platform::InspectedProcess::open(choice.target, target);
    named.close();
    if (!opened) return capture_exit::cannot_open_target;
    if (!identity_holds(choice.target, choice.target_creation) ||
        !platform::process_image_path(choice.target, choice.candidate_path, sizeof choice.candidate_path) ||
        std::strcmp(choice.candidate_path, named_path) != 0)
        return capture_exit::identity;
    write_text(output, choice.target == pid ? "capture_scope=direct\n" : "capture_scope=child\n");

    // The snapshot: the first 64 threads held stopped while they are walked. Without a clone of
    // its memory the game stands still meanwhile.
    static ThreadList threads;
    threads.count = 0;
    static platform::StoppedThread stopped[hang_thread_limit];
    int error = 0;
    if (!platform::for_each_thread(choice.target, collect_thread, &threads)) error = errno != 0 ? errno : ESRCH;
    unsigned held = 0;
    for (unsigned i = 0; i < threads.count && error == 0; ++i) {
        int code = 0;
        if (platform::StoppedThread::stop(threads.tids[i], stopped[held], &code)) {
            ++held;
        } else if (code != ESRCH) {
            error = code;  // a thread that ended meanwhile is no failure
        }
    }
    if (error != 0) {
        for (unsigned i = 0; i < held; ++i) stopped[i].release();
        char line[64];
        std::snprintf(line, sizeof line, "capture_error=0x%08lx\n", static_cast<unsigned long>(error));
        write_text(output, line);
        return capture_exit::snapshot_failed;
    }
    unsigned budget = hang_line_limit;
    unsigned lines = 0;
    for (unsigned i = 0; i < held && budget > 0; ++i) {
        platform::ThreadRegisters registers;
        // A thread without its registers is passed over.
        if (!stopped[i].registers(registers)) continue;
        FrameWalk walk{choice.target, static_cast<std::uint32_t>(stopped[i].tid()), 0, frames_per_thread, &budget};
        lines += walk_frames(walk, registers, output);
    }
    for (unsigned i = 0; i < held; ++i) stopped[i].release();
    target.close();
    write_text(output, lines > 0 ? "capture=complete\n" : "capture=failed\n");
    return lines > 0 ? capture_exit::complete : capture_exit::no_frame;
}

}  // namespace

bool walk_crash_thread(int pid, int tid, int output) noexcept {
    if (!platform::thread_belongs_to(pid, tid)) return false;
    platform::StoppedThread thread;
    platform::ThreadRegisters registers;
    if (!platform::StoppedThread::stop(tid, thread) || !thread.registers(registers)) return false;
    FrameWalk walk{pid, static_cast<std::uint32_t>(tid), 1, frames_per_thread, nullptr};
    const unsigned lines = walk_frames(walk, registers, output);
    thread.release();
    return lines > 0;
}

int capture_main(int argc, const char* const* argv, int output) noexcept {
    std::uint64_t pid = 0;
    std::uint64_t tid = 0;
    std::uint64_t creation = 0;
    if (argc == 5) {
        if (std::strcmp(argv[1], "--crash") != 0 || !parse_number(argv[2], 0xFFFFFFFFu, pid) ||
            !parse_number(argv[3], 0xFFFFFFFFu, tid) || !parse_number(argv[4], ~std::uint64_t{0}, creation))
            return capture_exit::usage;
        if (pid > 0x7FFFFFFF || tid > 0x7FFFFFFF) return capture_exit::cannot_open;
        return crash_mode(static_cast<int>(pid), static_cast<int>(tid), creation, output);
    }
    if (argc == 3) {
        if (!parse_number(argv[1], 0xFFFFFFFFu, pid) || !parse_number(argv[2], ~std::uint64_t{0}, creation))
            return capture_exit::usage;
        if (pid > 0x7FFFFFFF) {
            write_text(output, "snapshot=hang-v1\n");
            return capture_exit::cannot_open;
        }
        return hang_mode(static_cast<int>(pid), creation, output);
    }
    return capture_exit::usage;
}

}  // namespace zvk::capture
