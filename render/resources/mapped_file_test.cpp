/*
 * Checks MappedFile on real files in the system's temporary folder, for two failures and one
 * success. Messages go to a temporary stream and are compared word for word, error number
 * included. After a failure, and after close, the object must look as if it had never been opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "render/resources/mapped_file.h"

namespace {

struct ErrorCapture {
    std::FILE* file = std::tmpfile();
    ~ErrorCapture() { std::fclose(file); }
    // Flushes pending output and goes back to the start, so it returns everything written so far.
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            out.push_back(static_cast<char>(c));
        }
        return out;
    }
};

// The process id keeps test runs that happen side by side from sharing a file.
std::filesystem::path scratch(const char* name) {
    return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
}

TEST(MappedFile, MissingPackReportsTheOpen) {
    ErrorCapture errors;
    Kiln::MappedFile file;
    // The accented letter, given as its two UTF-8 bytes, must reach the message unchanged.
    const std::filesystem::path path = scratch("missing-pack-\xC3\xA9.zip");
    EXPECT_FALSE(file.open(path, errors.file));
    // Error 2 is ENOENT, no such file.
    EXPECT_EQ(errors.text(), "CreateFileW for " + path.string() + " failed with error 2.\n");
    EXPECT_EQ(file.fileHandle, -1);
    EXPECT_EQ(file.view, nullptr);
}

TEST(MappedFile, EmptyFileReportsTheMapping) {
    const std::filesystem::path path = scratch("empty-pack.zip");
    // Creates the file with no contents.
    std::ofstream(path).close();
    ErrorCapture errors;
    Kiln::MappedFile file;
    EXPECT_FALSE(file.open(path, errors.file));
    // Opening and measuring an empty file succeed, but a mapping of length zero is refused with
    // EINVAL, which is 22.
    EXPECT_EQ(errors.text(), "CreateFileMappingW failed with error 22.\n");
    EXPECT_EQ(file.fileHandle, -1);
    EXPECT_EQ(file.view, nullptr);
    std::filesystem::remove(path);
}

TEST(MappedFile, MapsTheWholeFile) {
    const std::filesystem::path path = scratch("pack.zip");
    std::ofstream(path, std::ios::binary) << "PK\x03\x04 pack bytes";
    Kiln::MappedFile file;
    ASSERT_TRUE(file.open(path));
    // Four signature bytes and the eleven characters of " pack bytes".
    EXPECT_EQ(file.size(), 15);
    ASSERT_NE(file.view, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.view), 15), "PK\x03\x04 pack bytes");
    // The bytes are compared before this call because the view points to nothing afterwards.
    file.close();
    EXPECT_EQ(file.view, nullptr);
    EXPECT_EQ(file.size(), 0);
    std::filesystem::remove(path);
}

}  // namespace
