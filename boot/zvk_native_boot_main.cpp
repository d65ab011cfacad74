// zvk-native-boot: the game program.
#include <cstddef>
#include <string_view>
#include <vector>

#include "boot/boot.h"
#include "platform/large_stack.h"
#include "platform/process.h"

namespace {

// The session record and the child's frame live on this stack, and translated guest code keeps
// its call frames there too.
constexpr std::size_t main_stack_bytes = std::size_t{16} << 20;
constexpr int setup_failed = 3;

}  // namespace

#if defined(__SANITIZE_THREAD__)
// SDL2 and the software Vulkan driver are not instrumented: the order their own locks and atomics
// give their threads (the window's event thread, the controller updates, the driver's rasteriser
// and queue threads) is invisible to ThreadSanitizer. The validation layer, when a run loads it,
// orders its own locks.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libSDL2-2.0.so.0\nrace:libvulkan_lvp.so\nrace:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// SDL2 keeps per-thread error text and driver state it never frees; a run that ends early (a trap,
// a refused surface) leaves them for LeakSanitizer to find.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so.0\n"; }
// A run whose leaks were all suppressed writes nothing more on standard error, which tests compare.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    // Under a file-size limit a save or the guest-RAM mapping then fails with its own result and
    // the old save stays, rather than the process dying with a partial temporary.
    zvk::platform::ignore_file_size_limit_signal();
    std::vector<std::string_view> args(argv, argv + argc);
    int exit_code = setup_failed;
    if (!zvk::platform::call_with_stack(main_stack_bytes, [&] { exit_code = zvk::boot::boot_main(args); })) {
        return setup_failed;
    }
    return exit_code;
}
