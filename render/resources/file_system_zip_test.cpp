/*
 * Builds zip archives in memory with ZipWriter, some of them damaged on purpose, and reads them
 * back through FileSystemZip. The fixture writes each archive to a numbered file and opens that,
 * so the tests go through the mapping, the index and the decoders together. They separate two
 * levels of failure: damage to the archive's directory makes open return null, while damage to one
 * entry leaves the pack open and fails only that entry's load. The last tests cover iterator
 * copies and loads from several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/resources/file_system.h"
#include "render/resources/testing/zip_writer.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

constexpr std::size_t imageSize = 6000;

// Collects the messages of opens that are meant to fail, keeping them off stderr. A tmpfile is
// deleted when it is closed.
struct Errors {
    std::FILE* file = std::tmpfile();
    ~Errors() { std::fclose(file); }
};

class ZipPackTest : public ::testing::Test {
protected:
    // Writes the bytes to pack0.zip, pack1.zip and so on, and returns null when the archive is
    // refused.
    std::unique_ptr<FileSystemZip> open(const std::string& archive, const std::string& base = {}) {
        // A new file each time: rewriting one that an open pack maps would pull its bytes away.
        const std::filesystem::path path =
            zvk::test_support::write_file(m_folder / ("pack" + std::to_string(m_archives++) + ".zip"), archive);
        return FileSystemZip::open(path, base, m_errors.file);
    }

    static std::set<std::string> listed(const FileSystem& pack) {
        std::set<std::string> names;
        for (const std::string& name : pack) {
            names.insert(name);
        }
        return names;
    }

    // Sizes the buffer from getSize, so the load is asked for exactly the bytes the index
    // promises. The outcome goes to `ok`, since an empty string can also be a good result.
    static std::string loaded(const FileSystem& pack, const std::string& name, bool& ok) {
        std::string bytes(pack.getSize(name), '\0');
        ok = pack.load(name, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
        return bytes;
    }

    zvk::test_support::TempFolder m_folder;
    Errors m_errors;
    int m_archives = 0;
};

TEST_F(ZipPackTest, BaseDirectoryIsTheRootAndOnlyItsFilesAreListed) {
    ZipWriter writer;
    // Marked with 0x10, the DOS directory attribute. This folder also ends in a slash, while
    // "textures/dir" below has only the attribute, and neither may be listed.
    writer.add(ZipWriterEntry{.name = "textures/", .externalAttributes = 0x10});
    writer.add("textures/a/b.png", "ab");
    writer.add("other/c.png", "c");
    // Shares its first letters with the base folder but lacks the slash, so it lies outside
    // "textures/".
    writer.add("textures.png", "not under the folder");
    writer.add(ZipWriterEntry{.name = "textures/dir", .externalAttributes = 0x10});
    const std::string archive = writer.finish();

    const auto based = open(archive, "textures");
    ASSERT_NE(based, nullptr);
    EXPECT_EQ(listed(*based), std::set<std::string>{"a/b.png"});
    EXPECT_TRUE(based->exists("a/b.png"));
    EXPECT_EQ(based->getSize("a/b.png"), 2u);
    // With a base folder the names start below it, so the full archive name no longer finds the
    // entry.
    EXPECT_FALSE(based->exists("textures/a/b.png"));
    EXPECT_FALSE(based->exists("other/c.png"));
    EXPECT_FALSE(based->exists("../other/c.png"));

    const auto whole = open(archive);
    ASSERT_NE(whole, nullptr);
    // Without a base the names keep their folders, and the two folder entries are still left out.
    EXPECT_EQ(listed(*whole), (std::set<std::string>{"textures/a/b.png", "other/c.png", "textures.png"}));
}

TEST_F(ZipPackTest, NamesTakeForwardSlashesAndOnlyKnownMethodsAreListed) {
    ZipWriter writer;
    // Stored with a backslash but indexed as "a/b.png". Lookups are not converted the same way, so
    // asking for the backslash form finds nothing.
    writer.add("a\\b.png", "backslash");
    // Methods 12 and 14 have no decoder here, so these entries are dropped from the index instead
    // of being listed and then failing to load.
    writer.add("bzip2.png", "method 12", 12);
    writer.add("lzma.png", "method 14", 14);
    writer.add("stored.png", "s", 0);
    writer.add("deflated.png", "d", 8);
    writer.add("zstd.png", "z", 93);
    // Bit 0 of the flags marks an encrypted entry, which is left out even though its method alone
    // would be accepted.
    writer.add(ZipWriterEntry{.name = "secret.png", .contents = "cipher", .flags = 1});
    const auto pack = open(writer.finish());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(listed(*pack), (std::set<std::string>{"a/b.png", "stored.png", "deflated.png", "zstd.png"}));
    EXPECT_TRUE(pack->exists("a/b.png"));
    EXPECT_FALSE(pack->exists("a\\b.png"));
    EXPECT_EQ(pack->getSize("a\\b.png"), 0u);
    // "STORED.PNG" is absent because lookups respect case.
    for (const char* absent : {"bzip2.png", "lzma.png", "secret.png", "STORED.PNG"}) {
        EXPECT_FALSE(pack->exists(absent)) << absent;
        EXPECT_EQ(pack->getSize(absent), 0u) << absent;
        std::uint8_t byte = 0;
        EXPECT_FALSE(pack->load(absent, &byte, 1)) << absent;
    }
    // Names are the archive's own: nothing is folded.
    EXPECT_EQ(pack->makeCanonical("a/../b.png"), "a/../b.png");
}

// The same bytes stored, deflated and compressed with Zstandard.
ZipWriter everyMethod(const std::string& source) {
    ZipWriter writer;
    writer.add("stored.png", source, 0);
    writer.add("deflate.png", source, 8);
    writer.add("zstd.png", source, 93);
    return writer;
}

TEST_F(ZipPackTest, EveryMethodLoadsTheSourceBytes) {
    const std::string source = imageLikeBytes(imageSize);
    ZipWriter writer = everyMethod(source);
    // The extra field makes the data start later than the name alone suggests: 30 bytes of local
    // header, 9 of name and 40 of extra put it 79 bytes after the entry's start. The length has to
    // come from the local header.
    writer.add(ZipWriterEntry{.name = "extra.png", .contents = source, .method = 8, .localExtra = std::string(40, 'x')});
    writer.add("empty.png", "", 8);
    const auto pack = open(writer.finish());
    ASSERT_NE(pack, nullptr);
    for (const char* name : {"stored.png", "deflate.png", "zstd.png", "extra.png"}) {
        EXPECT_EQ(pack->getSize(name), imageSize) << name;
        bool ok = false;
        EXPECT_EQ(loaded(*pack, name, ok), source) << name;
        EXPECT_TRUE(ok) << name;
    }
    // An empty entry loads successfully into a buffer of size zero, and the byte at the pointer
    // must keep its value.
    std::uint8_t byte = 0x5A;
    EXPECT_TRUE(pack->load("empty.png", &byte, 0));
    EXPECT_EQ(byte, 0x5A);
}

// A zip load needs room for the whole image, unlike a folder pack, which fills a shorter buffer
// with the file's beginning. The size has to be checked before decoding starts, or part of the
// 0xAA pattern would be gone.
TEST_F(ZipPackTest, BufferOneByteShortFailsAndWritesNothing) {
    const auto pack = open(everyMethod(imageLikeBytes(imageSize)).finish());
    ASSERT_NE(pack, nullptr);
    for (const char* name : {"stored.png", "deflate.png", "zstd.png"}) {
        std::vector<std::uint8_t> buffer(imageSize - 1, 0xAA);
        EXPECT_FALSE(pack->load(name, buffer.data(), buffer.size())) << name;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xAA; })) << name;
    }
}

TEST_F(ZipPackTest, RepeatedNameKeepsTheLaterEntry) {
    ZipWriter writer;
    writer.add("a.png", "first", 0);
    // Differs from the first in length and method as well, so a record mixed from both entries
    // would not load as these ten bytes.
    writer.add("a.png", "the second", 8);
    const auto pack = open(writer.finish());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(listed(*pack), std::set<std::string>{"a.png"});
    bool ok = false;
    EXPECT_EQ(loaded(*pack, "a.png", ok), "the second");
    EXPECT_TRUE(ok);
}

TEST_F(ZipPackTest, CorruptedLocalSignatureFailsTheLoadButNotTheIndex) {
    const std::string source = imageLikeBytes(imageSize);
    ZipWriter writer;
    writer.add("first.png", source, 8);
    // add returns the offset of the entry's local header, which the damage below needs.
    const std::uint32_t offset = writer.add("broken.png", source, 8);
    std::string archive = writer.finish();
    // Turns the third signature byte of the local header from 0x03 to 0x05. The central directory
    // is untouched, so the entry is still listed with its size, and the fault appears only when
    // load reads the local header.
    archive[offset + 2] = 0x05;
    const auto pack = open(archive);
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->exists("broken.png"));
    EXPECT_EQ(pack->getSize("broken.png"), imageSize);
    bool ok = true;
    loaded(*pack, "broken.png", ok);
    EXPECT_FALSE(ok);
    // Damage to one entry must not affect its neighbours.
    loaded(*pack, "first.png", ok);
    EXPECT_TRUE(ok);
}

// Each entry's claims point outside its data or disagree with its stream: the index may list it,
// but no load reads outside the archive or reports a short image as read.
TEST_F(ZipPackTest, HostileEntriesFailToLoad) {
    const std::string source = imageLikeBytes(imageSize);
    const std::string deflated = deflateRaw(source);
    const std::string zstd = compressZstd(source);
    // One byte less than the size the entries claim, to make streams that are well formed but end
    // early.
    const std::string shorter = imageLikeBytes(imageSize - 1);
    struct Case {
        const char* what;
        ZipWriterEntry entry;
    };
    // In each case one claim is overridden, or the data replaced, while the rest is written as
    // usual. In the case of the stream longer than its size, for example, the directory says 5999
    // bytes and the stream yields 6000.
    const Case cases[] = {
        {"central compressed size past the end",
         {.name = "e.png", .contents = source, .method = 8, .centralCompressedSize = 0x7FFFFFF0}},
        {"stored size past the end", {.name = "e.png", .contents = source, .centralUncompressedSize = 100000}},
        {"local extra length past the end",
         {.name = "e.png", .contents = source, .method = 8, .localExtra = std::string(2, 'x'),
          .data = std::string()}},
        {"truncated deflate stream",
         {.name = "e.png", .contents = source, .method = 8, .data = deflated.substr(0, deflated.size() / 2)}},
        {"deflate stream ending short of its size",
         {.name = "e.png", .contents = source, .method = 8, .data = deflateRaw(shorter)}},
        {"deflate stream longer than its size",
         {.name = "e.png", .contents = source, .method = 8, .centralUncompressedSize = imageSize - 1}},
        {"deflate bytes that are no stream", {.name = "e.png", .contents = source, .method = 8, .data = source}},
        {"zstd frame ending short of its size",
         {.name = "e.png", .contents = source, .method = 93, .data = compressZstd(shorter)}},
        {"truncated zstd frame",
         {.name = "e.png", .contents = source, .method = 93, .data = zstd.substr(0, zstd.size() - 3)}},
    };
    for (const Case& c : cases) {
        ZipWriter writer;
        writer.add(c.entry);
        std::string archive = writer.finish();
        if (std::string_view(c.what).starts_with("local extra")) {
            // The entry is the only one, so its local header starts at offset 0. An extra length
            // of 0xFFFF would place the data of "e.png" at 30 + 5 + 65535 = 65570, far past the
            // end.
            archive[28] = static_cast<char>(0xFF);  // the local header's extra length
            archive[29] = static_cast<char>(0xFF);
        }
        const auto pack = open(archive);
        ASSERT_NE(pack, nullptr) << c.what;
        // At least as large as both the claimed size and the real one, so a failure comes from the
        // entry and not from a short buffer. With a claim of 5999 the buffer still holds 6000
        // bytes, and with 100000 it grows to that.
        std::vector<std::uint8_t> buffer(std::max<std::size_t>(pack->getSize("e.png"), imageSize));
        EXPECT_FALSE(pack->load("e.png", buffer.data(), buffer.size())) << c.what;
    }
}

// The limit applies to the size claimed in the central directory, so one byte of contents is
// enough to test it. 0x80000000 is two gibibytes and 0x40000001 is a single byte over one. Such
// entries are dropped while the rest of the pack stays usable.
TEST_F(ZipPackTest, EntriesAboveOneGibibyteAreAbsent) {
    ZipWriter writer;
    writer.add(ZipWriterEntry{.name = "huge.png", .contents = "x", .centralUncompressedSize = 0x80000000u});
    writer.add(ZipWriterEntry{.name = "limit.png", .contents = "x", .centralUncompressedSize = 0x40000001u});
    writer.add("small.png", "x");
    const auto pack = open(writer.finish());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(listed(*pack), std::set<std::string>{"small.png"});
    EXPECT_EQ(pack->getSize("huge.png"), 0u);
    std::uint8_t byte = 0;
    EXPECT_FALSE(pack->load("huge.png", &byte, 1));
}

TEST_F(ZipPackTest, ArchivesThatAreNoSoundZipDoNotOpen) {
    ZipWriter writer;
    writer.add("a.png", "a");
    writer.add("b.png", "b");
    const std::string sound = writer.finish();
    // The end record is 22 bytes long when no comment follows it, so this is where it starts.
    const std::size_t end = sound.size() - 22;
    // Overwrites bytes in a copy of the sound archive without changing its length, so every other
    // offset stays true.
    const auto patched = [&](std::size_t at, std::string_view bytes) {
        std::string archive = sound;
        archive.replace(at, bytes.size(), bytes);
        return archive;
    };
    struct Case {
        const char* what;
        std::string archive;
    };
    // Offsets count from the start of the end record: 4 is the disk number, 8 the two entry counts
    // and 16 the central directory's offset. Writing 3 into both counts claims one entry more than
    // the two present, and fields of all 0xFF are how zip64 archives say that the real value is
    // elsewhere. In the last case the length of the name "a.png" goes from 5 to 255. Bytes that
    // include a NUL are given an explicit length where the literal would otherwise be cut short.
    const Case cases[] = {
        {"no end record", std::string(4096, 'z')},
        {"end record only partly there", sound.substr(0, sound.size() - 4)},
        {"more entries than the central directory holds", patched(end + 8, std::string("\x03\x00\x03\x00", 4))},
        {"central directory offset inside the entries", patched(end + 16, std::string("\x10\x00\x00\x00", 4))},
        {"central record with a bad signature", patched(sound.find("PK\x01\x02"), "PK\x01\x09")},
        {"split archive", patched(end + 4, std::string("\x01\x00", 2))},
        {"zip64 entry count", patched(end + 8, "\xFF\xFF\xFF\xFF")},
        {"zip64 central offset", patched(end + 16, "\xFF\xFF\xFF\xFF")},
        {"zip64 locator before the end record",
         sound.substr(0, end) + std::string("PK\x06\x07", 4) + std::string(16, '\0') + sound.substr(end)},
        {"name running past the central directory", patched(sound.find("PK\x01\x02") + 28, "\xFF\x00")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.archive), nullptr) << c.what;
    }
    // Here the failure comes from opening the path, before there are bytes to index.
    EXPECT_EQ(FileSystemZip::open(m_folder / "missing.zip", {}, m_errors.file), nullptr);

    // A comment after the end record, and an archive with no entries, are sound.
    const auto commented = open(ZipWriter().finish("a comment"));
    // The nine characters of comment put the start of the end record 31 bytes before the end of
    // the file, so it has to be searched for and not just expected at 22.
    ASSERT_NE(commented, nullptr);
    EXPECT_TRUE(commented->begin() == commented->end());
}

TEST_F(ZipPackTest, IteratorCopiesAdvanceTogether) {
    ZipWriter writer;
    writer.add("a.png", "a");
    writer.add("b.png", "b");
    const auto pack = open(writer.finish());
    ASSERT_NE(pack, nullptr);
    FileSystemIterator first = pack->begin();
    FileSystemIterator copy = first;
    // A string of its own, so it still holds the first name after the shared position moves.
    const std::string name = *first;
    // Moves `first` too, because both hold the same position object.
    ++copy;
    EXPECT_NE(*first, name);
    EXPECT_TRUE(first == copy);
    ++first;
    EXPECT_TRUE(first == pack->end());
    // begin makes a fresh position each time, so running `first` to the end does not affect it.
    EXPECT_FALSE(pack->begin() == pack->end());
}

// The upload worker and the stream workers read one pack at once, without a lock.
TEST_F(ZipPackTest, EightThreadsLoadFromOnePack) {
    constexpr int threadCount = 8;
    std::vector<std::string> sources;
    ZipWriter writer;
    for (int i = 0; i < 12; i++) {
        // Lengths run from 6000 to 11632 bytes and each image has its own seed, so bytes taken
        // from another entry would not match.
        sources.push_back(imageLikeBytes(imageSize + static_cast<std::size_t>(i) * 512, static_cast<std::uint32_t>(i)));
        // Methods alternate by i % 3; image5, for example, is compressed with method 93.
        writer.add("image" + std::to_string(i) + ".png", sources.back(), std::array<std::uint16_t, 3>{0, 8, 93}[i % 3]);
    }
    const auto pack = open(writer.finish());
    ASSERT_NE(pack, nullptr);
    // One counter for each thread. Separate elements of a vector<int> can be written at the same
    // time without a lock.
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; t++) {
        // The thread number is captured by value because the loop changes it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            std::vector<std::uint8_t> buffer;
            for (int round = 0; round < 20; round++) {
                // Threads start at different images and wrap round, so at any round they tend to
                // read different entries: thread 3 in round 10 reads image 13 % 12 = 1. Twenty
                // rounds take each thread through all twelve.
                const std::size_t i = static_cast<std::size_t>(round + t) % sources.size();
                const std::string name = "image" + std::to_string(i) + ".png";
                buffer.assign(pack->getSize(name), 0);
                if (!pack->load(name, buffer.data(), buffer.size()) ||
                    std::string(buffer.begin(), buffer.end()) != sources[i]) {
                    mismatches[static_cast<std::size_t>(t)]++;
                }
            }
        });
    }
    // The counters may be read only after every thread has been joined.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(threadCount, 0));
}

}  // namespace
}  // namespace Kiln
