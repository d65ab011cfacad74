// The frame line of an address in another process, over ELF files of our own mapped into this
// test's process (looked at from outside, as the capture tool looks at the game).
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "capture/capture.h"
#include "platform/crash_signal.h"
#include "platform/crash_signal_io.h"
#include "runtime/diagnostics/frame_line.h"
#include "tools/test_support/test_support.h"

namespace zvk::capture {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    bool class64 = true;
    std::uint64_t phoff = 64;
    std::uint64_t load_size = 0x3000;  // the loadable span: the image size
    std::uint64_t file_size = 0x4000;  // what is mapped
};

// An image file: the header, one loadable segment from 0 and a note with the build id
// de ad be ef 01 02 03 04 at 0x200.
void write_image(const fs::path& path, const Fixture& f) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(f.file_size)), 0);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = f.class64 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_phoff = f.phoff;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    ASSERT_EQ(::pwrite(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    Elf64_Phdr segments[2]{};
    segments[0].p_type = PT_LOAD;
    segments[0].p_memsz = f.load_size;
    segments[0].p_filesz = f.load_size;
    segments[1].p_type = PT_NOTE;
    segments[1].p_vaddr = 0x200;
    segments[1].p_offset = 0x200;
    segments[1].p_memsz = 24;
    ASSERT_EQ(::pwrite(fd, segments, sizeof segments, static_cast<off_t>(f.phoff)), static_cast<ssize_t>(sizeof segments));
    const std::uint8_t note[24] = {4, 0, 0, 0, 8, 0, 0, 0, NT_GNU_BUILD_ID, 0, 0, 0, 'G', 'N', 'U', 0,
                                   0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
    ASSERT_EQ(::pwrite(fd, note, sizeof note, 0x200), static_cast<ssize_t>(sizeof note));
    ::close(fd);
}

class FrameLineOfAnotherProcess : public ::testing::Test {
protected:
    // Maps the file read-only and privately, as a loader maps an image's first segment.
    std::uint64_t map(const fs::path& path, std::uint64_t size) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        EXPECT_NE(at, MAP_FAILED);
        m_maps.push_back({at, size});
        return reinterpret_cast<std::uintptr_t>(at);
    }
    void TearDown() override {
        for (const auto& [at, size] : m_maps) ::munmap(at, size);
    }
    // The line written for the address (empty when none), and whether one was.
    std::string line_of(std::uint64_t address, bool& written, std::uint32_t thread = 7, std::uint32_t index = 3) {
        const fs::path out = m_folder / "line.txt";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        written = write_frame_line(fd, static_cast<int>(::getpid()), thread, index, address);
        ::close(fd);
        return test_support::read_file(out);
    }
    std::string image(const std::string& name, const Fixture& f, std::uint64_t offset, bool& written) {
        const fs::path path = m_folder / name;
        write_image(path, f);
        const std::uint64_t base = map(path, f.file_size);
        return line_of(base + offset, written);
    }

    test_support::TempFolder m_folder;
    std::vector<std::pair<void*, std::uint64_t>> m_maps;
};

TEST_F(FrameLineOfAnotherProcess, AnImageAddressGivesItsModuleStampSizeAndOffset) {
    bool written = false;
    EXPECT_EQ(image("KERNEL32.DLL", {}, 0x1a2b, written), "frame=7/3/kernel32.dll/deadbeef/00003000/00001a2b\n");
    EXPECT_TRUE(written);
    EXPECT_EQ(image("My Game (x64).exe", {}, 0x10, written), "frame=7/3/my_game__x64_.exe/deadbeef/00003000/00000010\n");
    const std::string long_name(120, 'A');
    EXPECT_EQ(image(long_name, {}, 0x20, written),
              "frame=7/3/" + std::string(96, 'a') + "/deadbeef/00003000/00000020\n");
}

TEST_F(FrameLineOfAnotherProcess, RejectedAddressesWriteNothing) {
    bool written = true;
    const auto heap = std::make_unique<int[]>(64);
    EXPECT_EQ(line_of(reinterpret_cast<std::uintptr_t>(heap.get()), written), "");
    EXPECT_FALSE(written) << "a heap address";
    void* anonymous = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_EQ(line_of(reinterpret_cast<std::uintptr_t>(anonymous), written), "");
    EXPECT_FALSE(written) << "code outside any image";
    ::munmap(anonymous, 4096);

    Fixture thirty_two;
    thirty_two.class64 = false;
    EXPECT_EQ(image("small.so", thirty_two, 0x10, written), "");
    EXPECT_FALSE(written) << "a 32-bit image";

    // Offsets: the image size itself lies outside, one below it inside.
    EXPECT_EQ(image("edge.so", {}, 0x3000, written), "");
    EXPECT_FALSE(written);
    EXPECT_EQ(image("edge2.so", {}, 0x2fff, written), "frame=7/3/edge2.so/deadbeef/00003000/00002fff\n");
    EXPECT_TRUE(written);
}

TEST_F(FrameLineOfAnotherProcess, TheProgramHeadersMayLieUpToOneMebibyteIn) {
    Fixture far;
    far.phoff = 0x100000;
    far.load_size = 0x101000;
    far.file_size = 0x101000;
    bool written = false;
    EXPECT_EQ(image("far.so", far, 0x40, written), "frame=7/3/far.so/deadbeef/00101000/00000040\n");
    EXPECT_TRUE(written);
    far.phoff = 0x100001;
    EXPECT_EQ(image("further.so", far, 0x40, written), "");
    EXPECT_FALSE(written);
}

TEST_F(FrameLineOfAnotherProcess, OffsetsPastThirtyTwoBitsKeepAllTheirDigits) {
    Fixture huge;
    huge.load_size = 0x100002000;
    huge.file_size = 0x100002000;  // sparse: nothing of it is ever read but the headers
    bool written = false;
    EXPECT_EQ(image("huge.so", huge, 0x100000010, written), "frame=7/3/huge.so/deadbeef/00002000/100000010\n");
    EXPECT_TRUE(written) << "the size field shows the low 32 bits";
}

TEST_F(FrameLineOfAnotherProcess, LinesAgreeWithTheProcessOwnCrashWriter) {
    platform::refresh_loaded_images();
    const auto address = reinterpret_cast<std::uintptr_t>(&write_image) + 4;
    const fs::path own = m_folder / "own.txt";
    platform::SignalSafeFile file = platform::create_for_write(own.c_str());
    ASSERT_TRUE(diagnostics::write_frame_line(file, 0, 0, address));
    platform::close_file(file);
    bool written = false;
    EXPECT_EQ(line_of(address, written, 0, 0), test_support::read_file(own));
    EXPECT_TRUE(written);
}

}  // namespace
}  // namespace zvk::capture
