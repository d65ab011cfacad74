// Test main for the tests that run on a Vulkan device: Mesa's software rasteriser through the
// system loader, with the Khronos validation layer logging into a file of a private folder. A
// test that leaves a validation message in the file fails.

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__SANITIZE_THREAD__)
// The software Vulkan driver and the validation layer are not instrumented: the order their own
// locks and atomics give the driver's queue and rasteriser threads is invisible to
// ThreadSanitizer, as in zvk-native-boot. The layer's own locks (its object tables and its queue
// tracker, taken on the submitting thread and on device teardown) form cycles among themselves
// that only the layer orders.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libvulkan_lvp.so\nrace:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n";
}
#endif

namespace {

std::string g_folder;
std::string g_logPath;

class ValidationLogListener final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { m_offset = fileSize(); }
    // Runs before the result printer, which is registered first and told last.
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::ifstream log(g_logPath, std::ios::binary);
        log.seekg(static_cast<std::streamoff>(m_offset));
        std::stringstream text;
        text << log.rdbuf();
        if (!text.str().empty()) {
            ADD_FAILURE() << "validation layer messages:\n" << text.str();
        }
    }

private:
    static std::uint64_t fileSize() {
        struct stat info;
        return stat(g_logPath.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }
    std::uint64_t m_offset = 0;
};

bool prepareEnvironment() {
    char folder[] = "/tmp/zvk-vulkan-test-XXXXXX";
    if (mkdtemp(folder) == nullptr || chmod(folder, 0700) != 0) {
        std::perror("mkdtemp");
        return false;
    }
    const std::string dir = folder;
    g_folder = dir;
    g_logPath = dir + "/validation.log";
    const std::string settingsPath = dir + "/vk_layer_settings.txt";
    std::ofstream settings(settingsPath);
    settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             << "khronos_validation.report_flags = error,warn\n"
             << "khronos_validation.log_filename = " << g_logPath << "\n";
    settings.close();
    std::ofstream(g_logPath).close();
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD, 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_LAYER_SETTINGS_PATH", settingsPath.c_str(), 1);
    // The loader unloads the driver and the layer at instance destruction; kept loaded, the leak
    // checker can still name what they allocated.
    for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
        if (dlopen(library, RTLD_NOW | RTLD_NODELETE) == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!prepareEnvironment()) {
        return 1;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new ValidationLogListener);
    const int result = RUN_ALL_TESTS();
    std::remove(g_logPath.c_str());
    std::remove((g_folder + "/vk_layer_settings.txt").c_str());
    rmdir(g_folder.c_str());
    return result;
}
