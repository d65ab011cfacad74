#pragma once
// The texture cache's replacement side: the loaded texture packs with their hash indices, the
// replacement images loaded from them, which of those the slots use, and the requests and results
// that pass between the upload worker and the stream workers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/core/hashing.h"
#include "render/resources/file_system.h"
#include "render/resources/replacement_database.h"
#include "render/rhi/rhi.h"

namespace Kiln {

/// A replacement image on the GPU, as a pack supplied it; shared by the slots it replaces.
struct LoadedReplacement {
    std::unique_ptr<rhi::RenderTexture> texture;
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipLevels = 1;
    /// The upload image's bytes, alignment gaps included: what the memory budget counts.
    std::uint64_t byteSize = 0;

    /// Creates the RGBA8 texture and records the upload of `pixels` (rows of `rowBytes`) through
    /// a buffer made into `uploadBuffer`, which must outlive the list's execution. The texture is
    /// left for copying; the consumer moves it to shader reads. `texture` stays null where the
    /// device makes no image or no mappable buffer.
    void setRGBA8(rhi::RenderDevice& device, rhi::RenderCommandList& list, const std::uint8_t* pixels,
                  std::uint32_t width, std::uint32_t height, std::uint32_t rowBytes,
                  std::unique_ptr<rhi::RenderBuffer>& uploadBuffer);
};

/// Which loaded replacements the slots use: a use count each, the unused ones in the order they
/// became unused (least recently released first: the budget evicts from the front), and the
/// bytes of those in use. Preloaded images are pinned: counted in use from their load on, never
/// listed unused.
struct ReplacementResidency {
    struct Record {
        std::uint32_t useCount = 0;
        bool listedUnused = false;
        bool pinned = false;
        std::list<LoadedReplacement*>::iterator unusedPosition;
    };
    std::unordered_map<LoadedReplacement*, Record, FnvHash> records;
    std::list<LoadedReplacement*> unused;
    std::uint64_t bytesInUse = 0;

    void addUse(LoadedReplacement* replacement);
    void releaseUse(LoadedReplacement* replacement);
    /// A newly loaded image that no slot uses yet, the most recently released.
    void addUnused(LoadedReplacement* replacement);
    /// A preloaded image: in use, its bytes counted, never unused.
    void addPinned(LoadedReplacement* replacement);
    void forget(LoadedReplacement* replacement);
};

/// A replacement to look for: a pack's index entry and the hash of the slot it is for, which for
/// packs of older hash versions differs from the entry's own hash.
struct ReplacementCheck {
    std::uint64_t slotHash = 0;
    ReplacementEntry entry;
};

/// One pack of a load list.
struct ReplacementDirectory {
    std::filesystem::path dirOrZipPath;
    /// The folder inside a zip archive that is the pack's root (UTF-8; empty for the archive's
    /// root); ignored for directories.
    std::string zipBasePath;
};

struct StreamRequest {
    std::uint32_t packIndex = 0;
    std::string path;
    bool preload = false;  // false when the upload worker asks
};

struct StreamResult {
    std::unique_ptr<LoadedReplacement> texture;
    std::uint32_t packIndex = 0;
    std::string path;
    bool preload = false;
};

/// An image of a pack's low-mip cache, standing in for its streamed image until that arrives.
struct LowMipTexture {
    std::unique_ptr<LoadedReplacement> texture;
    bool barrierDone = false;  // moved to shader reads by an upload batch
};
using LowMipTextures = std::unordered_map<std::string, LowMipTexture>;

/// A loaded pack, at its position in the load list.
struct ReplacementPack {
    std::unique_ptr<FileSystem> fileSystem;
    ReplacementPackIndex index;
    std::uint32_t hashVersion = 0;  // 0 without an accepted database
    /// Paths handed to the stream workers (after loading: the pack's preload images).
    std::unordered_set<std::string> requestedPaths;
    /// Checks waiting for their path to finish streaming.
    std::unordered_multimap<std::string, ReplacementCheck> waitingEntries;
};

/// The pack files at a pack's root.
inline constexpr const char* replacementDatabaseFile = "kiln.json";
inline constexpr const char* lowMipCacheFile = "kiln-low-mip-cache.bin";

/// The loaded packs and images. The packs, their indices and `lowMipTextures` change only under
/// the cache's pack mutex; the loaded images and the residency also under its texture mutex.
struct ReplacementMap {
    struct LoadedRecord {
        std::uint32_t packIndex = 0;
        std::string path;
        std::unique_ptr<LoadedReplacement> texture;
    };

    /// The key of a pack's image: XXH3 of the pack index's four little-endian bytes and the path.
    static std::uint64_t keyOf(std::uint32_t packIndex, std::string_view path);

    /// Takes a loaded image under (packIndex, path), its bytes cached: unused when `idle`, else
    /// pinned (a preload). Gives the image to use: an image already loaded under the key stays
    /// (slots may show it) and the new one goes to `discarded`.
    LoadedReplacement* add(std::unique_ptr<LoadedReplacement> texture, std::uint32_t packIndex,
                           const std::string& path, bool idle,
                           std::vector<std::unique_ptr<LoadedReplacement>>& discarded);
    void release(LoadedReplacement* texture) { residency.releaseUse(texture); }
    LoadedReplacement* getFromRelativePath(std::uint32_t packIndex, const std::string& path) const;
    /// While the cached bytes exceed the budget, the least recently released unused images go to
    /// `output`, and their paths may be streamed again.
    void evict(std::vector<std::unique_ptr<LoadedReplacement>>& output);
    /// Hands every loaded and low-mip image to `output` and drops the packs with their indices,
    /// requests and waiting checks; the budget and the editable database stay.
    void clear(std::vector<std::unique_ptr<LoadedReplacement>>& output);
    /// Drops the editable database's entries that rely on the auto path and found no image in the
    /// only pack; entries with an explicit path stay, found or not.
    void removeUnusedEntries();
    /// The editable database as "kiln.json" holds it (an indent of 4 and a line end); false, with
    /// "JSON writing error: <why>" on standard error, when it cannot be written as JSON.
    bool writeDatabase(std::ostream& out) const;

    ReplacementResidency residency;  // the unused list and the bytes in use
    std::unordered_map<std::uint64_t, LoadedRecord> loadedByKey;
    std::unordered_map<LoadedReplacement*, std::uint64_t, FnvHash> loadedByTexture;  // -> its key
    std::vector<std::uint32_t> hashVersions;  // of the loaded packs, ascending
    LowMipTextures lowMipTextures;
    std::vector<ReplacementPack> packs;
    std::vector<ReplacementDirectory> directories;  // the last load's list, for display
    std::uint64_t cachedMemory = 0;
    std::uint64_t cachedMemoryLimit = 512ull << 20;
    ReplacementDatabase editableDatabase;  // of the last load when it was one directory
    bool directoryEditable = false;
};

/// Moves a complete temporary file over its target in one step.
using ReplaceFile = std::function<bool(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                       std::string& error)>;

/// Saves `database` as "kiln.json" in `directory` so that a complete "kiln.json" exists
/// throughout: "kiln.json.new" written and flushed, the previous "kiln.json" kept as
/// "kiln.json.old" (a second link to it, else a copy), then one move over "kiln.json". False,
/// with the reason on standard error, when a step fails; "kiln.json" is then as it was.
bool saveReplacementDatabaseFiles(const ReplacementMap& map, const std::filesystem::path& directory,
                                  const ReplaceFile& replace);

}  // namespace Kiln
