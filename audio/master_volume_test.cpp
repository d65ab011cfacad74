/*
 * Checks the settings text, the gain and the file reading separately, then how they share the
 * published text. The file tests call the read directly and never start the thread, so no result
 * depends on timing. Each works in its own temporary folder and looks at the outcome through the
 * published text, where a marker stands for a null pointer.
 */
#include "audio/internal/master_volume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"

namespace zvk::audio {
namespace {

namespace fs = std::filesystem;

TEST(MasterVolume, TheThreeLinesParseExactly) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::uint32_t volume = 0;
        bool muted = false;
    };
    // Each rejected text is meant to differ from a valid one in a single respect. The twenty nines
    // stop at the third digit, where the value 999 passes 100, long before 32 bits could overflow.
    const Case cases[] = {
        {"line feeds", "version=1\nvolume=50\nmuted=0\n", true, 50},
        {"carriage returns too", "version=1\r\nvolume=50\r\nmuted=0\r\n", true, 50},
        {"a lone 0", "version=1\nvolume=0\nmuted=0\n", true, 0},
        {"100", "version=1\nvolume=100\nmuted=0\n", true, 100},
        {"muted", "version=1\nvolume=80\nmuted=1\n", true, 80, true},
        {"no final line feed", "version=1\nvolume=50\nmuted=0", false},
        {"a fourth line", "version=1\nvolume=50\nmuted=0\nextra\n", false},
        {"an empty fourth line", "version=1\nvolume=50\nmuted=0\n\n", false},
        {"a leading zero", "version=1\nvolume=050\nmuted=0\n", false},
        {"above 100", "version=1\nvolume=101\nmuted=0\n", false},
        {"a sign", "version=1\nvolume=+5\nmuted=0\n", false},
        {"no digits", "version=1\nvolume=\nmuted=0\n", false},
        {"a character after the digits", "version=1\nvolume=5x\nmuted=0\n", false},
        {"an overflow", "version=1\nvolume=99999999999999999999\nmuted=0\n", false},
        {"another version", "version=2\nvolume=50\nmuted=0\n", false},
        {"muted=2", "version=1\nvolume=50\nmuted=2\n", false},
        {"a blank before the line feed", "version=1 \nvolume=50\nmuted=0\n", false},
        {"empty", "", false},
        {"longer than 128 bytes", "version=1\nvolume=50\nmuted=0\n" + std::string(100, '\n'), false},
    };
    for (const Case& c : cases) {
        const MasterVolumeSetting s = parse_master_volume(c.text);
        EXPECT_EQ(s.valid, c.valid) << c.name;
        // A rejected text yields the default setting, so there is no volume or mute state to
        // compare.
        if (!c.valid) continue;
        EXPECT_EQ(s.volume, c.volume) << c.name;
        EXPECT_EQ(s.muted, c.muted) << c.name;
    }
}

TEST(MasterVolume, GainIsAFractionOfUnityAndZeroWhenMuted) {
    // A volume of 1 is 655.36 before truncation. Muting wins over a volume of 100, and 250, which
    // the parser would never return, is clamped to unity.
    const std::pair<MasterVolumeSetting, std::int32_t> cases[] = {
        {{100, false, true}, 65'536}, {{50, false, true}, 32'768}, {{1, false, true}, 655},
        {{0, false, true}, 0},        {{100, true, true}, 0},      {{250, false, true}, 65'536},
    };
    for (const auto& [setting, gain] : cases) EXPECT_EQ(master_volume_gain(setting), gain) << setting.volume;
}

struct VolumeFile : ::testing::Test {
    // The process id and test name keep tests running at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() /
                      ("zvk-master-volume-" + std::to_string(platform::current_process_id()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    MasterVolumeWatcher watcher;
    void SetUp() override {
        // Process ids are reused, so a folder left by an aborted run may still be there.
        fs::remove_all(folder);
        fs::create_directories(folder);
        watcher.path = (folder / "audio.ini").string();
    }
    // Goes by the folder and not the watcher's path, which is empty once a test has stopped the
    // watcher.
    void TearDown() override { fs::remove_all(folder); }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next read.
    void write(const std::string& text) { std::ofstream(watcher.path, std::ios::binary) << text; }
    std::string published() {
        const auto text = published_master_volume(watcher);
        return text ? *text : "<none>";
    }
};

TEST_F(VolumeFile, OnlyAFileOfOneTo128BytesIsPublished) {
    read_master_volume_file(watcher);
    EXPECT_EQ(published(), "<none>") << "missing";
    write("");
    read_master_volume_file(watcher);
    EXPECT_EQ(published(), "<none>") << "empty";
    // The largest size that is accepted, with content the parser would reject: reading and parsing
    // are separate checks.
    write(std::string(128, 'x'));
    read_master_volume_file(watcher);
    EXPECT_EQ(published(), std::string(128, 'x')) << "128 bytes are read, the parse decides";
    const std::string valid = "version=1\nvolume=50\nmuted=0\n";
    write(valid);
    read_master_volume_file(watcher);
    EXPECT_EQ(published(), valid);
    // Valid text is already published, so a wrongly accepted file would show. The 129-byte file
    // just fills the read buffer and the 4,096-byte one is cut off there; both count as 129 bytes,
    // one too many.
    for (const std::string& ignored : {std::string(129, 'y'), std::string(4096, 'z'), std::string()}) {
        write(ignored);
        read_master_volume_file(watcher);
        EXPECT_EQ(published(), valid) << ignored.size() << " bytes keep the previous text";
    }
    // A folder can be opened read-only on POSIX systems, so it is the regular-file check that
    // turns it away and not the open.
    fs::remove(watcher.path);
    fs::create_directory(watcher.path);
    read_master_volume_file(watcher);
    EXPECT_EQ(published(), valid) << "a folder at the path";
}

TEST_F(VolumeFile, AReaderKeepsTheTextItTook) {
    write("version=1\nvolume=50\nmuted=0\n");
    read_master_volume_file(watcher);
    // This pointer shares ownership of the string. The second read swaps the watcher's pointer and
    // leaves the old string unchanged, so both texts can be compared afterwards.
    const auto taken = published_master_volume(watcher);
    write("version=1\nvolume=10\nmuted=0\n");
    read_master_volume_file(watcher);
    EXPECT_EQ(*taken, "version=1\nvolume=50\nmuted=0\n");
    EXPECT_EQ(published(), "version=1\nvolume=10\nmuted=0\n");
    stop_master_volume_watcher(watcher);   // never started: releases the text
    EXPECT_EQ(published(), "<none>");
}

}  // namespace
}  // namespace zvk::audio
