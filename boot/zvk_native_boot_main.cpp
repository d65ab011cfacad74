// zvk-native-boot: the game program.
#include <string_view>
#include <vector>

#include "boot/boot.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    return zvk::boot::boot_main(args);
}
