// Test child: records its two folder arguments as the data root beside its first argument (a
// launcher path), one after the other, until it is killed. Prints "ready" once the first is in.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "launcher/shell/data_root.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path launcher(argv[1]);
    try {
        for (unsigned long long round = 0;; ++round) {
            zvk::launcher::WriteStorageLocation(launcher, argv[2 + round % 2]);
            if (round == 0) {
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
