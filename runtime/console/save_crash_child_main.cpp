// Writes flash and controller pak saves in an endless loop so that a test can kill it at random
// moments. Arguments: flash path, pak path, ready marker path, first generation.

#include "runtime/console/save_binding.h"
#include "runtime/console/internal/save_crash_image.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    using namespace zvk::console;
    if (argc != 5) {
        std::fputs("usage: save_crash_child <flash> <pak> <ready> <generation>\n", stderr);
        return 64;
    }
    const std::filesystem::path flash = argv[1];
    const std::filesystem::path pak = argv[2];
    const std::filesystem::path ready = argv[3];
    std::uint64_t generation = std::stoull(argv[4]);
    bool announced = false;
    for (;; ++generation) {
        const std::vector<std::uint8_t> image = testing::crash_flash_image(generation);
        if (write_file_atomically(AtomicWriteForm::flash, flash, image) != SaveResult::done) return 3;
        ControllerPakStore store(session_pak_parameters.capacity, session_pak_parameters.note_limit);
        testing::fill_crash_pak(store, generation);
        if (store.write_file(pak) != SaveResult::done) return 3;
        if (!announced) {
            std::ofstream(ready) << generation << '\n';
            announced = true;
        }
    }
}
