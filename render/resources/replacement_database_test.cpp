/*
 * Pins down how a pack's database is read, written, resolved and indexed, by putting small JSON
 * texts or hand-built objects through the public methods. `readText` joins the JSON parser and the
 * database's reader, so most tests start from the text a pack would hold. No state is shared
 * between tests, but within one the steps build on each other: later expectations depend on the
 * swaps, additions and erasures before them. Table-driven cases stream their input into the
 * failure message, because the line number alone would not tell which case failed.
 */
#include "render/resources/replacement_database.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace Kiln {
namespace {

using nlohmann::json;

// Neither the parser's exception nor the reader's is caught here, so in a test that expects a
// database either one fails the test.
ReplacementDatabase readText(const char* text) { return ReplacementDatabase::read(json::parse(text)); }

// An absent "configuration" keeps the struct's own values (half shift, hash version 5), while an
// empty one gives no shift and hash version 1. Naming version 3 brings back the half shift, but a
// hash version left out still reads as 1.
TEST(ReplacementDatabase, ConfigurationDefaultsDependOnWhatIsPresent) {
    struct Case {
        const char* document;
        ReplacementAutoPath autoPath;
        ReplacementOperation operation;
        ReplacementShift shift;
        std::uint32_t hashVersion;
    };
    const Case cases[] = {
        {"{}", ReplacementAutoPath::Kiln, ReplacementOperation::Stream, ReplacementShift::Half, 5},
        {R"({"configuration": {}})", ReplacementAutoPath::Kiln, ReplacementOperation::Stream, ReplacementShift::None, 1},
        {R"({"configuration": {"configurationVersion": 3}})", ReplacementAutoPath::Kiln, ReplacementOperation::Stream,
         ReplacementShift::Half, 1},
        {R"({"configuration": {"configurationVersion": 2, "hashVersion": 4, "autoPath": "rice",
            "defaultOperation": "stall", "defaultShift": "half"}})",
         ReplacementAutoPath::Rice, ReplacementOperation::Stall, ReplacementShift::Half, 4},
    };
    for (const Case& c : cases) {
        const ReplacementDatabase database = readText(c.document);
        EXPECT_EQ(database.configuration.autoPath, c.autoPath) << c.document;
        EXPECT_EQ(database.configuration.defaultOperation, c.operation) << c.document;
        EXPECT_EQ(database.configuration.defaultShift, c.shift) << c.document;
        EXPECT_EQ(database.configuration.hashVersion, c.hashVersion) << c.document;
        // The last case reads version 2 and still holds 3: the version is raised on reading, not
        // only on writing.
        EXPECT_EQ(database.configuration.configurationVersion, 3u) << c.document;
        EXPECT_TRUE(database.textures.empty() && database.operationFilters.empty() && database.shiftFilters.empty() &&
                    database.extraFiles.empty() && database.hashIndex.empty())
            << c.document;
    }
}

// The fallback is the enumeration's first value, not the member's default: "STREAM" gives
// `Preload` although the default is `Stream`. Only the exact lower-case text counts, so a number
// falls back too: 2 is the value of `Stall` but reads as `Preload`.
TEST(ReplacementDatabase, EnumerationsThatNameNoValueReadAsTheFirst) {
    const ReplacementDatabase database = readText(R"({
        "configuration": {"configurationVersion": 3, "autoPath": "RICE", "defaultOperation": "STREAM",
                          "defaultShift": 1},
        "textures": [{"operation": "Stall", "shift": "half"}, {"operation": 2, "shift": null},
                     {"operation": "stall", "shift": "auto"}]})");
    EXPECT_EQ(database.configuration.autoPath, ReplacementAutoPath::Kiln);
    EXPECT_EQ(database.configuration.defaultOperation, ReplacementOperation::Preload);
    EXPECT_EQ(database.configuration.defaultShift, ReplacementShift::None);
    ASSERT_EQ(database.textures.size(), 3u);
    EXPECT_EQ(database.textures[0].operation, ReplacementOperation::Preload);
    EXPECT_EQ(database.textures[0].shift, ReplacementShift::Half);
    EXPECT_EQ(database.textures[1].operation, ReplacementOperation::Preload);
    // A null is a present value that names nothing, hence `None`; leaving the member out would
    // give `Auto`.
    EXPECT_EQ(database.textures[1].shift, ReplacementShift::None);
    EXPECT_EQ(database.textures[2].operation, ReplacementOperation::Stall);
    EXPECT_EQ(database.textures[2].shift, ReplacementShift::Auto);
}

// "kilnv1" is only a fallback: the first entry takes its hash from it, while the second has both
// names and "kiln" wins.
TEST(ReplacementDatabase, TexturesReadTheirHashesWithTheOlderName) {
    const ReplacementDatabase database = readText(R"({"textures": [
        {"path": "a", "hashes": {"kilnv1": "00000000000000aa"}},
        {"path": "b", "hashes": {"kilnv1": "00000000000000aa", "kiln": "00000000000000bb", "rice": "r"}},
        {"path": "c"},
        {"hashes": {"rice": "only rice"}}]})");
    ASSERT_EQ(database.textures.size(), 4u);
    EXPECT_EQ(database.textures[0].hashes.kiln, "00000000000000aa");
    EXPECT_EQ(database.textures[1].hashes.kiln, "00000000000000bb");
    EXPECT_EQ(database.textures[1].hashes.rice, "r");
    EXPECT_EQ(database.textures[2].hashes.kiln, "");
    EXPECT_EQ(database.textures[3].path, "");
    EXPECT_EQ(database.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(database.textures[0].shift, ReplacementShift::Auto);
    // Entries without a "kiln" hash are not indexed.
    EXPECT_EQ(database.hashIndex, (std::unordered_map<std::uint64_t, std::uint32_t>{{0xaa, 0}, {0xbb, 1}}));
    // Writing moves the hash to the current name and lists both hashes even when one is empty.
    const json written = database.write();
    EXPECT_FALSE(written["textures"][0]["hashes"].contains("kilnv1"));
    EXPECT_EQ(written["textures"][0]["hashes"], (json{{"kiln", "00000000000000aa"}, {"rice", ""}}));
}

// One bad member refuses everything, even behind good entries, as the 7 after a valid texture
// shows. "kilnv1" is type-checked even when "kiln" is present and would be used.
TEST(ReplacementDatabase, TypeMismatchesRejectTheWholeDocument) {
    struct Case {
        const char* document;
        const char* message;
    };
    const Case cases[] = {
        {R"({"textures": {"path": "a"}})", "type must be array, but is object"},
        {R"({"textures": [{"path": "a"}, 7]})", "cannot use value() with number"},
        {R"({"textures": [{"path": 7}]})", "type must be string, but is number"},
        {R"({"textures": [{"hashes": {"kilnv1": 1, "kiln": "aa"}}]})", "type must be string, but is number"},
        {R"({"configuration": {"hashVersion": "5"}})", "type must be number, but is string"},
        {R"({"configuration": []})", "cannot use value() with array"},
        {R"({"operationFilters": [{"wildcard": ["*"]}]})", "type must be string, but is array"},
        {R"({"extraFiles": [1]})", "type must be string, but is number"},
        {"[]", "cannot use value() with array"},
    };
    for (const Case& c : cases) {
        try {
            ReplacementDatabase::read(json::parse(c.document));
            // Without this line a document that is wrongly accepted would pass unnoticed.
            ADD_FAILURE() << c.document << " was read";
        } catch (const json::type_error& error) {
            // The library puts a prefix with its error number before the message, so the text is
            // searched for rather than compared whole.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.document << ": " << error.what();
        }
    }
    EXPECT_TRUE(readText(R"({"textures": []})").textures.empty());
}

// `nlohmann::json` keeps object keys in a sorted map, so the dumped text is predictable and can be
// compared as one string.
TEST(ReplacementDatabase, WrittenDocumentListsItsKeysInAscendingOrder) {
    ReplacementDatabase database = readText(R"({
        "configuration": {"configurationVersion": 1, "autoPath": "rice", "defaultOperation": "preload",
                          "defaultShift": "auto", "hashVersion": 4},
        "textures": [{"path": "t\\a", "hashes": {"kiln": "12", "rice": "r"}, "operation": "auto", "shift": "half"},
                     {"path": "b", "operation": "stall"}],
        "operationFilters": [{"wildcard": "dir\\sub\\*"}],
        "shiftFilters": [{"wildcard": "*.png", "shift": "none"}],
        "extraFiles": ["readme.txt"]})");
    // The enumeration has a fixed underlying type, so 9 is a legal value without a name. It is
    // written as the first value, "preload".
    database.configuration.defaultOperation = static_cast<ReplacementOperation>(9);
    // Backslashes in a wildcard become "/" on reading; a texture's path keeps them, as "t\\a" in
    // the written text shows.
    EXPECT_EQ(database.operationFilters[0].wildcard, "dir/sub/*");
    // A texture's `Auto` is left out, since a missing member reads back as `Auto`: the first entry
    // lists just its shift, the second just its operation. The filter that came without an
    // operation is written with its default, "stream".
    EXPECT_EQ(database.write().dump(),
              R"({"configuration":{"autoPath":"rice","configurationVersion":3,"defaultOperation":"preload",)"
              R"("defaultShift":"auto","hashVersion":4},"extraFiles":["readme.txt"],)"
              R"("operationFilters":[{"operation":"stream","wildcard":"dir/sub/*"}],)"
              R"("shiftFilters":[{"shift":"none","wildcard":"*.png"}],)"
              R"("textures":[{"hashes":{"kiln":"12","rice":"r"},"path":"t\\a","shift":"half"},)"
              R"({"hashes":{"kiln":"","rice":""},"operation":"stall","path":"b"}]})");
    EXPECT_EQ(ReplacementDatabase{}.write().dump(),
              R"({"configuration":{"autoPath":"kiln","configurationVersion":3,"defaultOperation":"stream",)"
              R"("defaultShift":"half","hashVersion":5},"extraFiles":[],"operationFilters":[],"shiftFilters":[],)"
              R"("textures":[]})");
}

// General patterns belong first and exceptions after them: "dir/a.png" matches both filters and
// takes `Preload` from the second, "dir/a.dds" matches "*" alone and gets `Stall`.
TEST(ReplacementDatabase, TheLastMatchingFilterWins) {
    ReplacementDatabase database;
    database.operationFilters = {{"*", ReplacementOperation::Stall}, {"*.png", ReplacementOperation::Preload}};
    EXPECT_EQ(database.resolveOperation("dir/a.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(database.resolveOperation("dir/a.dds", ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(database.resolveOperation("dir/a.png", ReplacementOperation::Stream), ReplacementOperation::Stream);
    // With "*" last, it matches every path and hides the "*.png" rule. This order stays in force
    // for the pack entries below.
    std::swap(database.operationFilters[0], database.operationFilters[1]);
    EXPECT_EQ(database.resolveOperation("dir/a.png", ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(database.resolveOperation("dir/a.dds", ReplacementOperation::Auto), ReplacementOperation::Stall);

    database.shiftFilters = {{"ui/*", ReplacementShift::None}};
    EXPECT_EQ(database.resolveShift("ui/a.png", ReplacementShift::Auto), ReplacementShift::None);
    EXPECT_EQ(database.resolveShift("a.png", ReplacementShift::Auto), ReplacementShift::Half);
    // With no matching filter and an `Auto` default nothing decides, so a resolved value can
    // itself be `Auto`.
    database.configuration.defaultShift = ReplacementShift::Auto;
    EXPECT_EQ(database.resolveShift("a.png", ReplacementShift::Auto), ReplacementShift::Auto);

    ReplacementPackIndex pack;
    // After the path come the resolved and own operation, then the resolved and own shift. This
    // entry leaves its own values at `Auto`, the next one sets both.
    pack[1] = {0, 1, "ui/a.png", ReplacementOperation::Auto, ReplacementOperation::Auto, ReplacementShift::Auto,
               ReplacementShift::Auto};
    pack[2] = {0, 2, "b.dds", ReplacementOperation::Auto, ReplacementOperation::Stream, ReplacementShift::Auto,
               ReplacementShift::Half};
    database.updateResolvedOperations(pack);
    database.updateResolvedShifts(pack);
    EXPECT_EQ(pack[1].resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(pack[1].resolvedShift, ReplacementShift::None);
    // The entry's own `Stream` holds although the "*" filter says `Stall`.
    EXPECT_EQ(pack[2].resolvedOperation, ReplacementOperation::Stream);
    EXPECT_EQ(pack[2].resolvedShift, ReplacementShift::Half);
}

TEST(ReplacementDatabase, WildcardsMatchBytewise) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // A pattern must cover the whole text, so "*.png" refuses "a.png.dds". "?" needs exactly one
    // character, while "*" may match none: "a?c" refuses "ac", "ui*" accepts "ui". In "acb" the
    // "b" comes after the "c", which leaves no "c" for the end of "a*b*c".
    const Case cases[] = {
        {"abc", "a?c", true},   {"axc", "a?c", true},     {"ac", "a?c", false},     {"abcd", "a?c", false},
        {"", "*", true},        {"a/b/c.png", "*", true}, {"", "", true},           {"a", "", false},
        {"abc", "abc", true},   {"abcd", "abc", false},   {"ABC", "abc", false},    {"a/b.png", "*.png", true},
        {"a.png.dds", "*.png", false}, {"ui/x/y.dds", "ui/*", true}, {"ui", "ui*", true}, {"ui", "ui**", true},
        {"ab", "a*b*", true},   {"aXbYc", "a*b*c", true}, {"acb", "a*b*c", false},
        // A "*" of the pattern facing a "*" of the text is taken as that character, not a wildcard.
        {"*", "*", true},       {"*a", "*", false},       {"x*a", "x*", false},     {"xa", "x*", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.matches) << '"' << c.text << "\" against \"" << c.pattern << '"';
    }
}

// Both spellings parse to 0xff, so the entries collide in the index although their texts differ.
TEST(ReplacementDatabase, EqualHashesStayListedAndTheLaterIsIndexed) {
    ReplacementDatabase database = readText(R"({"textures": [
        {"path": "first", "hashes": {"kiln": "00000000000000ff"}},
        {"path": "second", "hashes": {"kiln": "0xFF"}, "operation": "stall"}]})");
    ASSERT_EQ(database.textures.size(), 2u);
    EXPECT_EQ(database.hashIndex.at(0xff), 1u);
    EXPECT_EQ(database.getReplacement(0xff).path, "second");

    // "ff" is a third spelling of the same hash. The indexed entry at position 1 is replaced
    // whole, and the hidden one at position 0 stays untouched.
    ReplacementTexture changed{"third", {"ff", "rice"}, ReplacementOperation::Preload, ReplacementShift::None};
    EXPECT_EQ(database.addReplacement(changed), 1u);
    EXPECT_EQ(database.textures[0].path, "first");
    EXPECT_EQ(database.textures[1].path, "third");
    EXPECT_EQ(database.textures[1].hashes.rice, "rice");
    EXPECT_EQ(database.textures[1].operation, ReplacementOperation::Preload);

    // A text without hexadecimal digits is indexed under 0; unknown hashes give an empty entry.
    EXPECT_EQ(database.addReplacement({"fourth", {"", ""}, ReplacementOperation::Auto, ReplacementShift::Auto}), 2u);
    // "zz" parses to 0 like the empty text added before it, so it takes over position 2 instead of
    // lengthening the list.
    EXPECT_EQ(database.addReplacement({"fifth", {"zz", ""}, ReplacementOperation::Auto, ReplacementShift::Auto}), 2u);
    EXPECT_EQ(database.getReplacement(0).path, "fifth");
    const ReplacementTexture none = database.getReplacement(0x1234);
    EXPECT_EQ(none.path, "");
    EXPECT_EQ(none.hashes.kiln, "");
    EXPECT_EQ(none.operation, ReplacementOperation::Auto);
    EXPECT_EQ(none.shift, ReplacementShift::Auto);

    // The index holds positions, so it must be rebuilt after an erasure. "fifth" moves from 2 to
    // 1, and "first" can be found under 0xff again once the later duplicate is gone.
    database.textures.erase(database.textures.begin() + 1);
    database.buildHashIndex();
    EXPECT_EQ(database.hashIndex, (std::unordered_map<std::uint64_t, std::uint32_t>{{0xff, 0}, {0, 1}}));
}

TEST(ReplacementDatabase, TextHelpers) {
    EXPECT_EQ(ReplacementDatabase::hashToString(0x1234), "0000000000001234");
    EXPECT_EQ(ReplacementDatabase::hashToString(0xFEDCBA9876543210ull), "fedcba9876543210");
    struct Case {
        const char* path;
        const char* stripped;
    };
    // Only an ending with its dot counts: "a.png.txt" and "dds" stay whole, while ".dds" leaves
    // nothing.
    for (const Case c : {Case{"a/b.png", "a/b"}, Case{"a/B.DDS", "a/B"}, Case{"a.PnG", "a"}, Case{"a.jpg", "a.jpg"},
                         Case{"a.png.txt", "a.png.txt"}, Case{".dds", ""}, Case{"dds", "dds"}}) {
        EXPECT_EQ(ReplacementDatabase::removeKnownExtension(c.path), c.stripped) << c.path;
    }
    // The last two bytes are a UTF-8 capital letter; bytes outside ASCII pass through unfolded.
    EXPECT_EQ(toLowerCase("Mixed/CASE.PNG\xC3\x89"), "mixed/case.png\xC3\x89");
    EXPECT_EQ(toForwardSlashes("a\\b\\c/d"), "a/b/c/d");
    // Leading blanks and a "0x" prefix are skipped, and reading stops at the first other
    // character, so "12zz" gives 0x12. A result of 0 may therefore mean a real zero or no digits
    // at all.
    EXPECT_EQ(parseReplacementHash("  0x1F"), 0x1Fu);
    EXPECT_EQ(parseReplacementHash("12zz"), 0x12u);
    EXPECT_EQ(parseReplacementHash("zz12"), 0u);
    EXPECT_EQ(parseReplacementHash(""), 0u);
}

}  // namespace
}  // namespace Kiln
