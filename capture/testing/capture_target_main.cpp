// A program for the capture tests to capture, started with one mode:
//   threads <count> <depth>   that many threads, each <depth> frames deep, waiting
//   children                  two children of this program and one of another, all waiting
//   crash <record path> <version> <short 0|1>
//                             a registration block naming the record (version, and for "short"
//                             a block whose end cannot be read), then a fault whose handler waits
//   generated                 the only thread runs code outside any image
//   one-frame <count>         that many threads and the main one in such code, each with one
//                             return slot into this program
// Each prints one "ready ..." line when it is there and waits until it is killed.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

int g_wait_pipe[2];
volatile bool g_end_wait = false;  // never set: waits end only with the process

void wait_forever() {
    char byte;
    while (!g_end_wait) (void)!::read(g_wait_pipe[0], &byte, 1);
}

std::atomic<int> g_waiting{0};  // threads that reached their wait

__attribute__((noinline)) void descend(int depth) {
    if (depth <= 1) {
        g_waiting.fetch_add(1);
        return wait_forever();
    }
    descend(depth - 1);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

void* thread_main(void* depth) {
    descend(static_cast<int>(reinterpret_cast<std::intptr_t>(depth)));
    return nullptr;
}

std::uint64_t image_offset(const void* address) {
    Dl_info info{};
    dladdr(address, &info);
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

void on_fault(int, siginfo_t*, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto rip = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "ready %ld %llu %lx\n", static_cast<long>(::syscall(SYS_gettid)),
                                static_cast<unsigned long long>(image_offset(reinterpret_cast<void*>(rip))),
                                static_cast<unsigned long>(rip));
    (void)!::write(1, line, static_cast<std::size_t>(n));
    wait_forever();
}

__attribute__((noinline)) void fault_here() {
    // An address the compiler cannot see through, so it stays a plain store.
    static volatile std::uintptr_t unmapped = 16;
    *reinterpret_cast<volatile int*>(unmapped) = 1;
    asm volatile("" ::: "memory");
}

int crash(const char* path, unsigned version, bool short_block) {
    // The block at the end of a readable page; for "short", the page after it cannot be read.
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<std::uint8_t*>(
        ::mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (pages == MAP_FAILED) return 1;
    std::uint8_t* block = short_block ? pages + page - 2000 : pages;
    std::memcpy(block, "ZVEW", 4);
    std::memcpy(block + 4, &version, 4);
    const std::size_t units = std::strlen(path) < 1024 ? std::strlen(path) : 1024;
    for (std::size_t i = 0; i < units && (!short_block || 8 + 2 * i + 1 < 2000); ++i) block[8 + 2 * i] = static_cast<std::uint8_t>(path[i]);
    if (short_block) ::mprotect(pages + page, static_cast<std::size_t>(page), PROT_NONE);
    std::printf("block %lx\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)));
    std::fflush(stdout);
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    fault_here();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (::pipe(g_wait_pipe) != 0 || argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "threads" && argc == 4) {
        const int count = std::atoi(argv[2]);
        const auto depth = static_cast<std::intptr_t>(std::atoi(argv[3]));
        for (int i = 0; i < count; ++i) {
            pthread_t thread;
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, 256 * 1024);
            if (pthread_create(&thread, &attributes, thread_main, reinterpret_cast<void*>(depth)) != 0) return 3;
        }
        // Ready once every thread waits at its depth.
        while (g_waiting.load() < count) ::usleep(1000);
        std::printf("ready %d\n", static_cast<int>(::getpid()));
        std::fflush(stdout);
        descend(static_cast<int>(depth));
    }
    if (mode == "idle") {
        descend(4);
    }
    if (mode == "children") {
        pid_t children[3];
        for (int i = 0; i < 3; ++i) {
            children[i] = ::fork();
            if (children[i] == 0) {
                if (i < 2) ::execl("/proc/self/exe", argv[0], "idle", nullptr);
                else ::execl("/bin/sleep", "sleep", "600", nullptr);
                ::_exit(127);
            }
        }
        // Ready once every child runs its own program.
        const std::string self = [] {
            char path[4096];
            const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
            return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
        }();
        for (int i = 0; i < 3; ++i) {
            const std::string link = "/proc/" + std::to_string(children[i]) + "/exe";
            for (int tries = 0; tries < 6000; ++tries) {
                char path[4096];
                const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
                const std::string now(path, n > 0 ? static_cast<std::size_t>(n) : 0);
                if (i < 2 ? now == self : (!now.empty() && now != self)) break;
                ::usleep(10000);
            }
        }
        std::printf("ready %d %d %d\n", children[0], children[1], children[2]);
        std::fflush(stdout);
        wait_forever();
    }
    if (mode == "crash" && argc == 5) return crash(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4][0] == '1');
    if ((mode == "one-frame" && argc == 3) || mode == "generated") {
        // Code outside any image: each thread counts itself in, then loops with no frame pointer
        // and, for "one-frame", one return slot naming this program. The main thread waits for
        // them all, says it is ready and loops the same way, so a capture never meets it elsewhere.
        const bool one_frame = mode == "one-frame";
        const int count = one_frame ? std::atoi(argv[2]) : 0;
        auto* memory = static_cast<std::uint8_t*>(
            ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (memory == MAP_FAILED) return 4;
        static volatile std::int32_t counted = 0;
        const auto counter = reinterpret_cast<std::uintptr_t>(&counted);
        const auto image = reinterpret_cast<std::uintptr_t>(&descend) + 1;
        std::uint8_t* at = memory;
        const auto bytes = [&](std::initializer_list<std::uint8_t> list) {
            for (const std::uint8_t b : list) *at++ = b;
        };
        const auto word64 = [&](std::uint64_t value) {
            std::memcpy(at, &value, 8);
            at += 8;
        };
        const auto word32 = [&](std::uint32_t value) {
            std::memcpy(at, &value, 4);
            at += 4;
        };
        const auto slot = [&] {
            if (one_frame) {
                bytes({0x48, 0xB9});  // mov $image, %rcx
                word64(image);
            }
            bytes({0x31, 0xED, 0x6A, 0x00});  // xor %ebp,%ebp; push $0
            if (one_frame) bytes({0x51});     // push %rcx
        };
        std::uint8_t* const thread_code = at;
        bytes({0x48, 0xB8});  // mov $counter, %rax
        word64(counter);
        bytes({0xF0, 0xFF, 0x00});  // lock incl (%rax)
        slot();
        bytes({0xEB, 0xFE});  // jmp .
        std::uint8_t* const main_code = at;
        bytes({0x48, 0xB8});
        word64(counter);
        bytes({0x81, 0x38});  // cmpl $count, (%rax)
        word32(static_cast<std::uint32_t>(count));
        bytes({0x75, 0xF8});  // jne back to the cmp
        slot();
        static constexpr char message[] = "ready\n";
        bytes({0xB8, 0x01, 0x00, 0x00, 0x00, 0xBF, 0x01, 0x00, 0x00, 0x00});  // write(1, ...)
        bytes({0x48, 0x8D, 0x35});                                             // lea message(%rip), %rsi
        std::uint8_t* const relative = at;
        word32(0);
        bytes({0xBA});
        word32(sizeof message - 1);
        bytes({0x0F, 0x05, 0xEB, 0xFE});  // syscall; jmp .
        const auto offset = static_cast<std::uint32_t>(at - (relative + 4));
        std::memcpy(relative, &offset, 4);
        std::memcpy(at, message, sizeof message - 1);
        const auto thread_entry = reinterpret_cast<void* (*)(void*)>(thread_code);
        for (int i = 0; i < count; ++i) {
            pthread_t thread;
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, 64 * 1024);
            if (pthread_create(&thread, &attributes, thread_entry, nullptr) != 0) return 3;
        }
        std::fflush(stdout);
        reinterpret_cast<void (*)()>(main_code)();
    }
    return 2;
}
