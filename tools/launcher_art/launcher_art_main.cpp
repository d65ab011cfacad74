// zvk-launcher-art <description.txt> <picture.tga>: draws one of the launcher's pictures.
#include "tools/launcher_art/launcher_art.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Exits with 2 for a wrong argument count and with 1 when reading, drawing or writing fails.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zvk-launcher-art <description.txt> <picture.tga>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zvk-launcher-art: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string description{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    zvk::tools::ArtPicture picture;
    std::string error;
    if (!zvk::tools::draw_art(description, picture, error)) {
        std::fprintf(stderr, "zvk-launcher-art: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto file = zvk::tools::encode_tga(picture);
    // The picture is written beside its target and renamed at the end, so a description that fails
    // to draw or a write that is reported as failed leaves an existing picture as it was.
    const std::string temporary = std::string(argv[2]) + ".new";
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before the
        // rename moves it.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!out) {
            std::fprintf(stderr, "zvk-launcher-art: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "zvk-launcher-art: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
