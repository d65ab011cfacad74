#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

#include "boot/services/config_file_reader.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::services {
namespace {

namespace fs = std::filesystem;

// path is initialised from temp, so temp must be declared first; the files last as long as this
// object.
struct Folder {
    test_support::TempFolder temp;
    fs::path path = temp.path();
    fs::path file(const std::string& name, std::size_t size) const {
        // The temporary stream closes at the end of the statement, so the bytes are written before
        // the path is returned.
        std::ofstream(path / name, std::ios::binary) << std::string(size, 'x');
        return path / name;
    }
    fs::path fifo(const std::string& name) const {
        EXPECT_EQ(::mkfifo((path / name).c_str(), 0600), 0);
        return path / name;
    }
    /// 1 GiB that takes no disk.
    fs::path sparse(const std::string& name) const {
        file(name, 0);
        fs::resize_file(path / name, std::uintmax_t{1} << 30);
        return path / name;
    }
};

TEST(ConfigFileReader, StatusesBySize) {
    Folder folder;
    struct Case { fs::path path; std::uint64_t max_bytes; ConfigFileStatus status; std::size_t size; };
    // The files are made while this table is built, before the first read. 4096 and 4097 bytes
    // stand on either side of the request's limit; a limit of 32769 is refused even for a 10-byte
    // file, since it is above the reader's own 32768.
    const Case cases[] = {
        {folder.path / "missing.ini", 4096, ConfigFileStatus::absent, 0},
        {folder.path / "no-folder" / "missing.ini", 4096, ConfigFileStatus::absent, 0},
        {folder.file("empty.ini", 0), 4096, ConfigFileStatus::unusable, 0},
        {folder.file("exact.ini", 4096), 4096, ConfigFileStatus::read, 4096},
        {folder.file("over.ini", 4097), 4096, ConfigFileStatus::unusable, 0},
        {folder.file("big-limit.ini", 10), 32769, ConfigFileStatus::unusable, 0},
        {folder.file("limit.ini", 32768), 32768, ConfigFileStatus::read, 32768},
        {folder.path, 4096, ConfigFileStatus::unusable, 0},    // a folder cannot be read
        // Never waited on nor read whole: a FIFO nobody writes, a device, a sparse giant.
        {folder.fifo("fifo.ini"), 4096, ConfigFileStatus::unusable, 0},
        {"/dev/zero", 4096, ConfigFileStatus::unusable, 0},
        {folder.sparse("sparse.ini"), 4096, ConfigFileStatus::unusable, 0},
        {folder.file("exact.ini", 4096) / "below-a-file.ini", 4096, ConfigFileStatus::absent, 0},
    };
    for (const Case& c : cases) {
        const ConfigFileValue value = read_config_file({c.path, c.max_bytes});
        EXPECT_EQ(value.status, static_cast<std::uint32_t>(c.status)) << c.path;
        EXPECT_EQ(value.content.size(), c.size) << c.path;
    }
}

TEST(ConfigFileReader, FirstPassBeforeStartReturnsAndLaterPassesSeeChanges) {
    Folder folder;
    const fs::path a = folder.file("a.txt", 3);
    ConfigFileReader reader;
    EXPECT_EQ(reader.newest(), nullptr);
    // b.txt does not exist yet, so the first set holds it as absent.
    reader.start_config_reader({{a, 128}, {folder.path / "b.txt", 128}}, read_config_file);
    const ConfigFileValues first = reader.newest();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].content, "xxx");
    EXPECT_EQ((*first)[1].status, 1u);
    EXPECT_THROW(
        {
            try {
                reader.start_config_reader({}, read_config_file);
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "config reader already started");
                // Thrown on so that EXPECT_THROW still sees the exception after its text is
                // checked.
                throw;
            }
        },
        std::logic_error);
    EXPECT_EQ(reader.newest()->size(), 2u) << "the running reader is unchanged";

    folder.file("b.txt", 5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A pass that meets the file created but still empty gives unusable, not read, so the loop
    // goes on. The deadline only bounds a failing run.
    while (reader.newest()->at(1).status != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reader.newest()->at(1).content, "xxxxx");
    EXPECT_EQ((*first)[1].status, 1u) << "a taken set never changes";
}

TEST(ConfigFileReader, StopJoinsTheWorker) {
    // Declared outside the reader's scope because the worker counts through a reference to it;
    // atomic because two threads use it.
    std::atomic<int> passes{0};
    {
        ConfigFileReader reader;
        reader.start_config_reader({{"unused", 1}}, [&](const ConfigFileRequest&) {
            ++passes;
            return ConfigFileValue{2, "v"};
        });
        // Start has run one pass on this thread, and the worker waits 250 ms before its next.
        EXPECT_EQ(passes.load(), 1);
    }
    const int after_stop = passes.load();
    // Longer than the 250 ms period, so a worker still alive would have counted again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(passes.load(), after_stop) << "no pass after the reader is gone";
    ConfigFileReader never_started;   // destroyed without a join
}

}  // namespace
}  // namespace zvk::boot::services
