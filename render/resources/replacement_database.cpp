/*
 * Reads a texture replacement database from JSON, writes it back and answers lookups by hash and
 * by path. Reading goes through the from_json functions, then builds an index from parsed hash to
 * position in `textures`, which later lookups and additions rely on. An operation or shift left at
 * Auto is settled by the filters and the configured default, and the update methods store the
 * outcome in a pack index. The small text helpers at the end define how hashes, extensions,
 * slashes and wildcards are compared.
 */
#include "render/resources/replacement_database.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

namespace Kiln {

// The texts of each table in value order: a value outside the table is written as the first
// text, and a text (or any other JSON value) matching none reads as the first value.
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementAutoPath, {{ReplacementAutoPath::Kiln, "kiln"},
                                                   {ReplacementAutoPath::Rice, "rice"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementOperation, {{ReplacementOperation::Preload, "preload"},
                                                    {ReplacementOperation::Stream, "stream"},
                                                    {ReplacementOperation::Stall, "stall"},
                                                    {ReplacementOperation::Auto, "auto"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementShift, {{ReplacementShift::None, "none"},
                                                {ReplacementShift::Half, "half"},
                                                {ReplacementShift::Auto, "auto"}})

// Every member is read with the library's lookup with default, so that a member of the wrong type
// raises its type error, and so does reading from anything that is not an object.

// A present "configuration" has defaults of its own: version 1 and hash version 1, and no shift
// before version 3.
void from_json(const nlohmann::json& json, ReplacementConfiguration& configuration) {
    // Read first, because the default of defaultShift below depends on it.
    configuration.configurationVersion = json.value("configurationVersion", std::uint32_t{1});
    configuration.autoPath = json.value("autoPath", ReplacementAutoPath::Kiln);
    // The default applies to a missing key only. An unknown text such as "fast" reads as the first
    // value of its table, here Preload and not Stream.
    configuration.defaultOperation = json.value("defaultOperation", ReplacementOperation::Stream);
    // Version 2 without this member gives None, version 3 gives Half.
    configuration.defaultShift =
        json.value("defaultShift", configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None);
    configuration.hashVersion = json.value("hashVersion", std::uint32_t{1});
}

void from_json(const nlohmann::json& json, ReplacementHashes& hashes) {
    // "kilnv1" is the older name of "kiln": read, never written.
    const std::string kilnv1 = json.value("kilnv1", std::string());
    // "kiln" wins when both names are present, even if its text is empty.
    hashes.kiln = json.value("kiln", kilnv1);
    hashes.rice = json.value("rice", std::string());
}

void from_json(const nlohmann::json& json, ReplacementTexture& texture) {
    texture.path = json.value("path", std::string());
    // The library finds the from_json for the nested type by argument-dependent lookup, so these
    // functions must stay in the namespace of their types.
    texture.hashes = json.value("hashes", ReplacementHashes{});
    texture.operation = json.value("operation", ReplacementOperation::Auto);
    texture.shift = json.value("shift", ReplacementShift::Auto);
}

void from_json(const nlohmann::json& json, ReplacementOperationFilter& filter) {
    filter.wildcard = toForwardSlashes(json.value("wildcard", std::string()));
    filter.operation = json.value("operation", ReplacementOperation::Stream);
}

void from_json(const nlohmann::json& json, ReplacementShiftFilter& filter) {
    filter.wildcard = toForwardSlashes(json.value("wildcard", std::string()));
    filter.shift = json.value("shift", ReplacementShift::Half);
}

ReplacementDatabase ReplacementDatabase::read(const nlohmann::json& document) {
    ReplacementDatabase database;
    // Without a "configuration" member the struct's own initial values apply, not the defaults of
    // its from_json.
    database.configuration = document.value("configuration", ReplacementConfiguration{});
    database.textures = document.value("textures", std::vector<ReplacementTexture>{});
    database.operationFilters = document.value("operationFilters", std::vector<ReplacementOperationFilter>{});
    database.shiftFilters = document.value("shiftFilters", std::vector<ReplacementShiftFilter>{});
    database.extraFiles = document.value("extraFiles", std::vector<std::string>{});
    // Needs `textures` in place, since the index stores positions in it.
    database.buildHashIndex();
    // Raised only after the file's own version has chosen the default shift. A version 2 file
    // without a shift therefore keeps None, and write() states it explicitly beside the current
    // version.
    database.configuration.configurationVersion = ReplacementConfiguration::currentVersion;
    return database;
}

// The library's objects keep their keys in ascending byte order, so that is the written order.
nlohmann::json ReplacementDatabase::write() const {
    nlohmann::json document = nlohmann::json::object();
    document["configuration"] = {
        {"autoPath", configuration.autoPath},
        {"defaultOperation", configuration.defaultOperation},
        {"defaultShift", configuration.defaultShift},
        {"configurationVersion", ReplacementConfiguration::currentVersion},
        {"hashVersion", configuration.hashVersion},
    };
    // Assigning an array first makes an empty list come out as [] instead of null, which read()
    // would reject with a type error. The same holds for the two filter lists below.
    nlohmann::json& written = document["textures"] = nlohmann::json::array();
    for (const ReplacementTexture& texture : textures) {
        nlohmann::json entry = {{"path", texture.path},
                                {"hashes", {{"kiln", texture.hashes.kiln}, {"rice", texture.hashes.rice}}}};
        // Auto is left out, and a missing member reads back as Auto, so the round trip loses
        // nothing.
        if (texture.operation != ReplacementOperation::Auto) {
            entry["operation"] = texture.operation;
        }
        if (texture.shift != ReplacementShift::Auto) {
            entry["shift"] = texture.shift;
        }
        written.push_back(std::move(entry));
    }
    nlohmann::json& operations = document["operationFilters"] = nlohmann::json::array();
    for (const ReplacementOperationFilter& filter : operationFilters) {
        operations.push_back({{"wildcard", filter.wildcard}, {"operation", filter.operation}});
    }
    nlohmann::json& shifts = document["shiftFilters"] = nlohmann::json::array();
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        shifts.push_back({{"wildcard", filter.wildcard}, {"shift", filter.shift}});
    }
    document["extraFiles"] = extraFiles;
    return document;
}

// Replaces the texture that has the same hash, or appends a new one, and returns its position.
// Hashes are compared as numbers, so "AB" and "00ab" are the same key. A replaced texture keeps
// its position, so positions handed out earlier stay correct.
std::uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const std::uint64_t key = parseReplacementHash(texture.hashes.kiln);
    const auto found = hashIndex.find(key);
    if (found != hashIndex.end()) {
        textures[found->second] = texture;
        return found->second;
    }
    // Taken before push_back, when the size equals the index the new element will get.
    const auto position = static_cast<std::uint32_t>(textures.size());
    hashIndex.emplace(key, position);
    textures.push_back(texture);
    return position;
}

// Returns a copy; an unknown hash gives a default-constructed texture rather than an error.
ReplacementTexture ReplacementDatabase::getReplacement(std::uint64_t hash) const {
    const auto found = hashIndex.find(hash);
    return found == hashIndex.end() ? ReplacementTexture{} : textures[found->second];
}

void ReplacementDatabase::buildHashIndex() {
    // Starting from empty drops entries for textures that are no longer in the list.
    hashIndex.clear();
    for (std::size_t i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.kiln.empty()) {
            // For duplicate hashes the later texture takes over the entry. The earlier one stays
            // in `textures` but can no longer be found by hash.
            hashIndex.insert_or_assign(parseReplacementHash(textures[i].hashes.kiln), static_cast<std::uint32_t>(i));
        }
    }
}

namespace {

// The default, then every filter in order, so the last matching filter wins.
template <typename Value, typename Filters, typename FilterValue>
Value resolveWithFilters(std::string_view path, Value value, Value fallback, const Filters& filters,
                         FilterValue filterValue) {
    // An explicit choice on the texture itself beats every filter.
    if (value != Value::Auto) {
        return value;
    }
    Value result = fallback;
    for (const auto& filter : filters) {
        if (wildcardMatch(path, filter.wildcard)) {
            result = filterValue(filter);
        }
    }
    // Can still be Auto if the default or the last matching filter holds that value.
    return result;
}

}  // namespace

// Combines the texture's own operation, the filters and the default, in falling priority.
ReplacementOperation ReplacementDatabase::resolveOperation(std::string_view path, ReplacementOperation operation) const {
    return resolveWithFilters(path, operation, configuration.defaultOperation, operationFilters,
                              [](const ReplacementOperationFilter& filter) { return filter.operation; });
}

ReplacementShift ReplacementDatabase::resolveShift(std::string_view path, ReplacementShift shift) const {
    return resolveWithFilters(path, shift, configuration.defaultShift, shiftFilters,
                              [](const ReplacementShiftFilter& filter) { return filter.shift; });
}

void ReplacementDatabase::updateResolvedOperations(ReplacementPackIndex& packIndex) const {
    // Stores a snapshot: after a change to the filters, the default or an entry's path or
    // operation, this has to run again. The shift version below works the same way.
    for (auto& [hash, entry] : packIndex) {
        entry.resolvedOperation = resolveOperation(entry.path, entry.operation);
    }
}

void ReplacementDatabase::updateResolvedShifts(ReplacementPackIndex& packIndex) const {
    for (auto& [hash, entry] : packIndex) {
        entry.resolvedShift = resolveShift(entry.path, entry.shift);
    }
}

std::string ReplacementDatabase::hashToString(std::uint64_t hash) {
    // Sixteen hex digits and the terminating null. 0xab becomes "00000000000000ab", which
    // parseReplacementHash turns back into the same number.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string ReplacementDatabase::removeKnownExtension(std::string_view path) {
    // Lower case is used for the comparison only; the returned text keeps its case. The lowered
    // copy has the same length, so the extension's size can be cut from the original. At most one
    // extension is removed.
    const std::string lower = toLowerCase(path);
    for (const std::string_view extension : knownImageExtensions) {
        if (lower.ends_with(extension)) {
            return std::string(path.substr(0, path.size() - extension.size()));
        }
    }
    return std::string(path);
}

// Reads hex digits up to the first character that does not fit. Text without any gives 0, and a
// number too large for 64 bits gives the largest value; nothing is thrown.
std::uint64_t parseReplacementHash(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// Matches the whole text, byte by byte and case-sensitively; "?" stands for exactly one byte and
// "*" for any run, including slashes. On a mismatch only the latest "*" is retried, which is
// enough and avoids recursion. For "abcbd" against "a*bd", the star first takes nothing, fails at
// "c", then grows to "bc" and matches.
bool wildcardMatch(std::string_view text, std::string_view pattern) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '?') {
            p++;
            t++;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            // Before the "*" test, so a "*" facing a "*" of the text is an ordinary character.
            p++;
            t++;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and where its run starts, and tries the empty run first.
            star = p;
            mark = t;
            p++;
        } else if (star) {
            // Lets the star take one more byte, then restarts the pattern just after it.
            mark++;
            t = mark;
            p = *star + 1;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern can match only if it is all stars.
    while (p < pattern.size() && pattern[p] == '*') {
        p++;
    }
    return p == pattern.size();
}

std::string toLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // The cast matters: std::tolower is undefined for negative values, which bytes above 127
        // would give where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::string toForwardSlashes(std::string_view text) {
    std::string slashes(text);
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    return slashes;
}

}  // namespace Kiln
