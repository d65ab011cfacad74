#pragma once
// A texture pack's database ("kiln.json" at its root) in memory: which image replaces which game
// texture, and when and how it is loaded. Reading follows the JSON library's rules: a member of the
// wrong type raises its type error and the whole document is refused; an enumeration text that
// names no value reads as the table's first value.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Kiln {

enum class ReplacementAutoPath : std::int32_t {
    Kiln = 0,  // an entry without a path finds its image by its "kiln" hash
    Rice = 1,  // ... by its "rice" hash
};

enum class ReplacementOperation : std::int32_t {
    Preload = 0,  // when the pack is loaded
    Stream = 1,   // in the background by the stream workers
    Stall = 2,    // synchronously by the upload worker when a texture first needs it
    Auto = 3,     // the operation filters and the default decide
};

enum class ReplacementShift : std::int32_t {
    None = 0,
    Half = 1,
    Auto = 2,  // the shift filters and the default decide
};

struct ReplacementConfiguration {
    static constexpr std::uint32_t currentVersion = 3;
    static constexpr std::uint32_t currentHashVersion = 5;

    ReplacementAutoPath autoPath = ReplacementAutoPath::Kiln;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    std::uint32_t configurationVersion = currentVersion;
    std::uint32_t hashVersion = currentHashVersion;
};

struct ReplacementHashes {
    std::string kiln;  // the 64-bit TMEM hash as hexadecimal text
    std::string rice;
};

/// One entry of the database.
struct ReplacementTexture {
    std::string path;  // inside the pack, normally without its extension; may be empty
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

/// An image of a pack found for a database entry: an entry of the pack's hash index.
struct ReplacementEntry {
    std::uint32_t packIndex = 0;
    std::uint64_t hash = 0;  // in the pack's hash version
    std::string path;        // inside the pack, with its extension
    ReplacementOperation resolvedOperation = ReplacementOperation::Auto;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift resolvedShift = ReplacementShift::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

using ReplacementPackIndex = std::unordered_map<std::uint64_t, ReplacementEntry>;

/// The image extensions a pack's files may have, in the order they are tried.
inline constexpr std::array<std::string_view, 2> knownImageExtensions = {".dds", ".png"};

class ReplacementDatabase {
public:
    /// Reads a parsed document; raises the JSON library's exceptions on a type mismatch.
    static ReplacementDatabase read(const nlohmann::json& document);
    /// The document, with configuration version 3 whatever was read.
    nlohmann::json write() const;

    /// Overwrites the entry indexed under the entry's "kiln" hash, or appends it; its position.
    std::uint32_t addReplacement(const ReplacementTexture& texture);
    /// A copy of the entry indexed under `hash`; an empty entry (auto operation and shift) when none is.
    ReplacementTexture getReplacement(std::uint64_t hash) const;
    /// Every entry with a "kiln" hash, a later one replacing an earlier one of the same hash.
    void buildHashIndex();

    /// `operation` unless it is `Auto`; else the default, overridden by the last filter matching `path`.
    ReplacementOperation resolveOperation(std::string_view path, ReplacementOperation operation) const;
    ReplacementShift resolveShift(std::string_view path, ReplacementShift shift) const;
    /// The resolved values of a pack's every entry again, from its path and own value.
    void updateResolvedOperations(ReplacementPackIndex& packIndex) const;
    void updateResolvedShifts(ReplacementPackIndex& packIndex) const;

    /// 16 lower-case hexadecimal digits.
    static std::string hashToString(std::uint64_t hash);
    /// `path` without a last ".dds" or ".png" of any case.
    static std::string removeKnownExtension(std::string_view path);

    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;  // carried and written back unchanged
    std::unordered_map<std::uint64_t, std::uint32_t> hashIndex;  // hash -> position in `textures`
};

/// A hash text as C's strtoull in base 16 reads it: 0 without leading hexadecimal digits.
std::uint64_t parseReplacementHash(const std::string& text);

/// Byte-wise and case-sensitive: "*" matches any run (also "/" and none), "?" one character.
bool wildcardMatch(std::string_view text, std::string_view pattern);

/// ASCII folding, byte by byte.
std::string toLowerCase(std::string_view text);
/// Every backslash replaced by "/": the form in which pack paths are compared.
std::string toForwardSlashes(std::string_view text);

}  // namespace Kiln
