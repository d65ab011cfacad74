/*
 * Gathers what a crash report needs from inside the crashing process: the loaded images, readable
 * memory, the time, and a code for the signal. refresh_loaded_images has to run ahead of a crash,
 * because find_loaded_image merely searches the table last published and finds nothing before the
 * first refresh. The handler for SIGILL and SIGFPE passes the fault to the registered function,
 * then to whatever action was installed before, and otherwise lets the default action end the
 * process.
 */
#include "platform/crash_signal.h"

#include <elf.h>
#include <link.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/byte_order.h"

namespace zvk::platform {
namespace {

constexpr std::size_t image_capacity = 256;

struct ImageTable {
    std::array<LoadedImage, image_capacity> images;
    std::size_t count = 0;
};

// Two tables: a refresh fills the one not published, then publishes it, so a crash handler
// reading during a refresh sees a complete table.
ImageTable g_tables[2];
// Index of the table readers use; -1 until the first refresh.
std::atomic<int> g_published{-1};
std::mutex g_refresh_mutex;

void copy_base_name(const char* path, char (&out)[256]) noexcept {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') base = p + 1;
    }
    std::size_t n = 0;
    // Cuts the name at 255 characters to leave room for the terminator. "/usr/lib/libc.so.6" gives
    // "libc.so.6".
    while (base[n] != '\0' && n < sizeof(out) - 1) {
        out[n] = base[n];
        ++n;
    }
    out[n] = '\0';
}

// Gives the first four bytes of the image's GNU build id, read big-endian so that an id beginning
// 12 34 ab cd becomes 0x1234abcd; 0 when there is none.
std::uint32_t build_stamp_of(const dl_phdr_info* info) noexcept {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        const auto* at = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr);
        const std::uint8_t* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            const std::uint8_t* name = at + sizeof note;
            // Name and descriptor are each padded to a multiple of 4, so a 5-byte name takes 8
            // bytes.
            const std::uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
            if (note.n_type == NT_GNU_BUILD_ID && note.n_descsz >= 4 && desc + 4 <= end) {
                return load_be32(desc);
            }
            at = desc + ((note.n_descsz + 3) & ~3u);
        }
    }
    return 0;
}

int record_image(dl_phdr_info* info, std::size_t, void* data) {
    auto* table = static_cast<ImageTable*>(data);
    // A non-zero result ends dl_iterate_phdr, so images beyond the capacity are left out.
    if (table->count >= image_capacity) return 1;
    // The lows start at the largest value and the highs at 0, so the first segment sets both. If
    // no segment is seen, high stays at or below low and the image is skipped.
    std::uint64_t low = ~std::uint64_t{0};
    std::uint64_t high = 0;
    std::uint64_t code_low = ~std::uint64_t{0};
    std::uint64_t code_high = 0;
    std::uint64_t unwind_table = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_GNU_EH_FRAME) unwind_table = info->dlpi_addr + header.p_vaddr;
        if (header.p_type != PT_LOAD) continue;
        low = std::min<std::uint64_t>(low, header.p_vaddr);
        high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
        if ((header.p_flags & PF_X) == 0) continue;
        code_low = std::min<std::uint64_t>(code_low, header.p_vaddr);
        code_high = std::max<std::uint64_t>(code_high, header.p_vaddr + header.p_memsz);
    }
    if (high <= low) return 0;
    LoadedImage& image = table->images[table->count++];
    image = LoadedImage{};
    // Segment addresses are relative to dlpi_addr, and the lowest need not be 0.
    image.base = info->dlpi_addr + low;
    image.size = high - low;
    image.unwind_table = unwind_table;
    if (code_high > code_low) {
        image.code_base = info->dlpi_addr + code_low;
        image.code_size = code_high - code_low;
    }
    image.build_stamp = build_stamp_of(info);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        copy_base_name(info->dlpi_name, image.file_name);
    } else {
        // The main program is listed with an empty name, so its path comes from /proc. readlink
        // adds no terminator, hence the byte kept free for it.
        char path[4096];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        path[n > 0 ? n : 0] = '\0';
        copy_base_name(path, image.file_name);
    }
    return 0;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, std::uint32_t& year, std::uint32_t& month, std::uint32_t& day) noexcept {
    // Shifts the count to start at 0000-03-01, so that a leap day is the last day of its year. Day
    // 0 becomes 719468: era 4, day 135080 of it, year 369, day 306 of that year, month index 10,
    // which is 1 January 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    year = static_cast<std::uint32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    month = static_cast<std::uint32_t>(m);
    day = static_cast<std::uint32_t>(d);
}

// g_previous_fatal is indexed in step with this list.
constexpr std::array<int, 2> fatal_signals = {SIGILL, SIGFPE};
struct sigaction g_previous_fatal[fatal_signals.size()];
std::atomic<FatalSignalHandler> g_fatal_handler{nullptr};
std::atomic<bool> g_fatal_installed{false};

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
    if (const FatalSignalHandler handler = g_fatal_handler.load()) {
        FaultContext fault(signal_number, info, context);
        handler(fault);
    }
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        if (fatal_signals[i] != signal_number) continue;
        const struct sigaction& previous = g_previous_fatal[i];
        // The flag tells which form of handler was stored, since the two may share one field and
        // take different arguments.
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal_number, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal_number);
            return;
        }
    }
    // Default action: returning re-runs the faulting instruction, which now ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    // A code of 0 or less means the signal was sent by a process, so no instruction will fault
    // again and it has to be raised anew. It is blocked while this handler runs and takes effect
    // on return.
    if (info == nullptr || info->si_code <= 0) raise(signal_number);
}

}  // namespace

UtcTime utc_now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = now.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a step back: -1 second becomes day -1
    // and 86399, or 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    UtcTime time;
    civil_from_days(days, time.year, time.month, time.day);
    time.hour = static_cast<std::uint32_t>(rest / 3600);
    time.minute = static_cast<std::uint32_t>(rest / 60 % 60);
    time.second = static_cast<std::uint32_t>(rest % 60);
    return time;
}

bool read_own_memory(std::uint64_t address, void* out, std::size_t length) noexcept {
    // The kernel copies for us and reports an unreadable page as an error instead of a fault.
    iovec local{out, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    // A range that is only partly readable gives a short count and so false, though out may have
    // been partly written.
    return n >= 0 && static_cast<std::size_t>(n) == length;
}

void refresh_loaded_images() noexcept {
    std::lock_guard lock(g_refresh_mutex);
    // Picks the table not in use: 1 when 0 is published, otherwise 0, which covers the first
    // refresh too.
    const int target = g_published.load() == 0 ? 1 : 0;
    g_tables[target].count = 0;
    dl_iterate_phdr(record_image, &g_tables[target]);
    // Published only once filled; an earlier store would show readers a half-built table.
    g_published.store(target);
}

bool find_loaded_image(std::uint64_t address, LoadedImage& out) noexcept {
    const int published = g_published.load();
    if (published < 0) return false;
    const ImageTable& table = g_tables[published];
    for (std::size_t i = 0; i < table.count; ++i) {
        const LoadedImage& image = table.images[i];
        // Comparing the distance from the base avoids overflow in base plus size. With base 0x1000
        // and size 0x200, 0x11ff is inside and 0x1200 is not.
        if (address >= image.base && address - image.base < image.size) {
            out = image;
            return true;
        }
    }
    return false;
}

std::uint32_t crash_code_of(int signal_number, const void* native_info) noexcept {
    const auto* info = static_cast<const siginfo_t*>(native_info);
    switch (signal_number) {
    case SIGSEGV: return 0xC000'0005;  // access violation
    case SIGBUS: return 0xC000'0006;   // in-page error
    case SIGILL: return info != nullptr && info->si_code == ILL_PRVOPC ? 0xC000'0096 : 0xC000'001D;
    case SIGFPE:
        if (info != nullptr && info->si_code == FPE_INTDIV) return 0xC000'0094;
        if (info != nullptr && info->si_code == FPE_INTOVF) return 0xC000'0095;
        return 0xC000'0090;  // floating-point invalid operation
    case SIGTRAP: return 0x8000'0003;  // breakpoint
    case SIGABRT: return 0xC000'0409;  // fail-fast of abort()
    }
    // Other signals keep their number in the low bits: 15 gives 0xE000000F.
    return 0xE000'0000u | static_cast<std::uint32_t>(signal_number);
}

bool set_fatal_signal_handler(FatalSignalHandler handler) noexcept {
    g_fatal_handler.store(handler);
    // Later calls just swap the handler. Installing again would save on_fatal_signal as its own
    // predecessor, and it would then call itself without end.
    if (g_fatal_installed.exchange(true)) return true;
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        // Saved before the new action goes in, so a signal arriving right after finds its
        // predecessor.
        if (sigaction(fatal_signals[i], nullptr, &g_previous_fatal[i]) != 0) return false;
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        // SA_ONSTACK runs the handler on the thread's alternate stack where one is set up.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(fatal_signals[i], &action, nullptr) != 0) return false;
    }
    return true;
}

}  // namespace zvk::platform
