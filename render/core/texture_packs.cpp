// The texture cache's pack operations: loading a list of packs with their databases and low-mip
// caches, unloading them, and looking textures up in them.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "render/core/render_worker.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"
#include "render/core/texture_upload.h"

namespace Kiln {

namespace {

namespace fs = std::filesystem;

/// The pack of one list entry; null after its message.
std::unique_ptr<FileSystem> openPack(const ReplacementDirectory& directory, bool& isDirectory) {
    // Set before any return, so it is true only for a folder that was opened.
    isDirectory = false;
    // Absence is a type of its own here; any other failure is raised as "status".
    const fs::file_status status = fs::status(directory.dirOrZipPath);
    // A regular file is taken to be a zip archive, with zipBasePath passed along to open it.
    if (fs::is_regular_file(status)) {
        std::unique_ptr<FileSystem> pack = FileSystemZip::open(directory.dirOrZipPath, directory.zipBasePath);
        if (pack == nullptr) {
            std::fputs("Failed to load file system as a pack for replacements.\n", stderr);
        }
        return pack;
    }
    if (fs::is_directory(status)) {
        std::error_code failure;
        // A folder that has vanished since the status call gives false without an error code and
        // ends in the message below; other failures are thrown.
        const bool exists = fs::exists(directory.dirOrZipPath, failure);
        if (failure) {
            throw fs::filesystem_error("exists", directory.dirOrZipPath, failure);
        }
        if (!exists) {
            std::fputs("Failed to load file system as a directory for replacements.\n", stderr);
            return nullptr;
        }
        isDirectory = true;
        return std::make_unique<FileSystemDirectory>(directory.dirOrZipPath);
    }
    std::fputs("Failed to identify what type of filesystem the path is.\n", stderr);
    return nullptr;
}

/// The file's bytes; empty when the pack has no such file or it cannot be read.
std::vector<std::uint8_t> readPackFile(const FileSystem& pack, const std::string& path) {
    const std::size_t size = pack.getSize(path);
    std::vector<std::uint8_t> bytes(size);
    // An empty file is treated like a missing one, so callers need only test for an empty result.
    if (size == 0 || !pack.load(path, bytes.data(), size)) {
        return {};
    }
    return bytes;
}

}  // namespace

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    return loadReplacementDirectory(std::vector<ReplacementDirectory>{directory});
}

// Drops the old packs, opens every new one, reads databases and low-mip caches, installs the
// packs, streams the images they ask for at once, and then looks all textures up again. It returns
// false only when an entry cannot be opened; a bad database or low-mip cache is reported and
// loading goes on.
bool TextureCache::loadReplacementDirectory(const std::vector<ReplacementDirectory>& directories) {
    // Called before the locks, because it takes the same two itself.
    clearReplacements();
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    ReplacementMap& map = slotMap.replacementMap;
    map.directories = directories;
    // Each load starts fresh: a directory without a usable database edits a new one, never an
    // earlier pack's.
    map.editableDatabase = ReplacementDatabase{};
    map.directoryEditable = false;

    std::vector<ReplacementPack> packs;
    for (const ReplacementDirectory& directory : directories) {
        bool isDirectory = false;
        // An entry that fails ends the whole load. The old packs are already gone by then and the
        // ones opened so far are released, so no pack is loaded. Exceptions from openPack pass on
        // to the caller.
        std::unique_ptr<FileSystem> fileSystem = openPack(directory, isDirectory);
        if (fileSystem == nullptr) {
            return false;
        }
        if (isDirectory) {
            // Edits go to a single database, so a directory can be edited only when it is the one
            // entry in the list.
            map.directoryEditable = directories.size() == 1;
        }
        packs.push_back(ReplacementPack{std::move(fileSystem), {}, 0, {}, {}});
    }

    // Without a copy worker the databases are still read, but no low-mip images are loaded.
    rhi::RenderDevice* device = m_copyWorker != nullptr ? m_copyWorker->device : nullptr;
    std::vector<std::unique_ptr<rhi::RenderBuffer>> uploadBuffers;
    std::uint64_t lowMipBytes = 0;
    std::set<std::uint32_t> versions;
    if (device != nullptr) {
        m_loaderCommandList->begin();
    }
    // Runs from the last pack to the first, the order findReplacement searches in. The decrement
    // sits in the test, so the unsigned index ends after 0 without wrapping: two packs give 1,
    // then 0.
    for (std::size_t i = packs.size(); i-- > 0;) {
        ReplacementPack& pack = packs[i];
        // The try covers one pack's database. After an exception the pack stays in the list, its
        // low-mip cache is still read, and the other packs are not affected.
        try {
            const std::vector<std::uint8_t> json = readPackFile(*pack.fileSystem, replacementDatabaseFile);
            if (!json.empty()) {
                ReplacementDatabase database = ReplacementDatabase::read(nlohmann::json::parse(json.begin(), json.end()));
                const std::uint32_t version = database.configuration.hashVersion;
                // findReplacement has room for hash versions 0 to 5. A pack with a later version
                // keeps an empty index and so matches nothing.
                if (version <= 5) {
                    // Has to come before the move below, which gives the database's contents away.
                    database.resolvePaths(*pack.fileSystem, static_cast<std::uint32_t>(i), pack.index,
                                          pack.requestedPaths);
                    pack.hashVersion = version;
                    versions.insert(version);
                    if (map.directoryEditable) {
                        map.editableDatabase = std::move(database);
                    }
                }
            }
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "JSON parsing error: %s\n", exception.what());
        }
        if (device == nullptr) {
            continue;  // nothing to upload low-mip images to
        }
        const std::vector<std::uint8_t> lowMip = readPackFile(*pack.fileSystem, lowMipCacheFile);
        if (!lowMip.empty()) {
            // The recorded copies read from these buffers, so they are all kept until the fence
            // has been waited for.
            uploadBuffers.emplace_back();
            if (!loadLowMipCache(*device, *m_loaderCommandList, lowMip.data(), lowMip.size(), uploadBuffers.back(),
                                 map.lowMipTextures, lowMipBytes)) {
                std::fputs("Failed to load low mip cache.\n", stderr);
            }
        }
    }
    if (device != nullptr) {
        m_loaderCommandList->end();
        if (!map.lowMipTextures.empty()) {
            const rhi::RenderCommandList* lists[] = {m_loaderCommandList.get()};
            m_copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, m_copyFence.get());
            m_copyWorker->commandQueue->waitForCommandFence(m_copyFence.get());
            map.residency.bytesInUse += lowMipBytes;
            map.cachedMemory += lowMipBytes;
        }
    }
    uploadBuffers.clear();

    // The set leaves each version once, so findReplacement hashes a texture once per version and
    // not once per pack.
    map.hashVersions.assign(versions.begin(), versions.end());
    // The stream requests below name a pack by its position, so the list has to be in place before
    // they are queued.
    map.packs = std::move(packs);

    bool requested = false;
    {
        std::lock_guard lock(streamMutex);
        for (std::size_t i = 0; i < map.packs.size(); i++) {
            for (const std::string& path : map.packs[i].requestedPaths) {
                streamQueue.push_back({static_cast<std::uint32_t>(i), path, true});
                requested = true;
            }
        }
    }
    if (requested) {
        streamChanged.notify_all();
        // Waits until the requested images have been read, so that the lookup below comes after
        // them.
        waitForReplacementStreaming(false);
    }
    // Drops the checks still queued and looks up every slot, as the whole pack list has changed.
    rematchLocked(true, 0);
    return true;
}

void TextureCache::clearReplacements() {
    // No batch is half done while the packs go, and no later one sees a check of theirs.
    std::lock_guard packLock(packMutex);
    // Requests not yet started are dropped and running ones are waited for. Only then are the
    // results emptied below, or a worker could add one afterwards.
    waitForReplacementStreaming(true);
    {
        std::lock_guard lock(streamStatsMutex);
        streamLoadTime = 0;
        streamLoadCount = 0;
    }
    std::vector<StreamResult> results;
    {
        std::lock_guard lock(uploadQueueMutex);
        // The results are moved out, so that their textures are destroyed after the queue's lock
        // is released.
        results = std::move(streamResultQueue);
        streamResultQueue.clear();
        replacementCheckQueue.clear();
    }
    results.clear();  // never shown: nothing holds them
    std::lock_guard lock(textureMutex);
    // The slots let go of their replacements before the map that lists them is cleared.
    slotMap.removeReplacements();
    slotMap.replacementMap.clear(slotMap.pendingReplacementDeletion);
}

void TextureCache::rematchReplacements(bool clearChecks, std::uint64_t onlyHash) {
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    rematchLocked(clearChecks, onlyHash);
}

// The caller holds packMutex and textureMutex. This only queues checks, one at most for each
// occupied slot, and wakes whoever waits on the queue. With `onlyHash` 0 every slot is looked up.
void TextureCache::rematchLocked(bool clearChecks, std::uint64_t onlyHash) {
    {
        std::lock_guard lock(uploadQueueMutex);
        if (clearChecks) {
            replacementCheckQueue.clear();
        }
        for (std::size_t slot = 0; slot < slotMap.slotTextures.size(); slot++) {
            const TextureEntry* entry = slotMap.slotTextures[slot];
            if (entry != nullptr) {
                findReplacement(slotMap.slotHashes[slot], entry->width, entry->height, entry->tlut, entry->tile,
                                entry->tmemBytes, entry->decodedFromTile, replacementCheckQueue, onlyHash);
            }
        }
    }
    uploadQueueChanged.notify_all();
}

// Adds at most one check to `output`, from the last pack in the list that knows the texture, so
// later packs override earlier ones. A texture no pack knows adds nothing. The caller guards
// `output`.
void TextureCache::findReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t tlut, const TileDescriptor& tile,
                                   const std::vector<std::uint8_t>& bytes, bool decodeTMEM,
                                   std::vector<ReplacementCheck>& output, std::uint64_t onlyHash) const {
    const ReplacementMap& map = slotMap.replacementMap;
    if (map.packs.empty()) {
        return;
    }
    // Older versions hash the TMEM image again; the given hash is the newest version's.
    std::array<std::uint64_t, 6> hashes{};
    for (const std::uint32_t version : map.hashVersions) {
        if (version >= hashes.size()) {
            continue;
        }
        // Hashing again needs a full TMEM image of 4096 bytes; without one the given hash stands
        // in. With versions 3 and 5 loaded, hashes[3] is computed from the bytes and hashes[5] is
        // `hash` itself.
        hashes[version] = decodeTMEM && version < 5 && bytes.size() >= tmemSize
                              ? hashTMEM(bytes.data(), tile, static_cast<std::uint16_t>(width),
                                         static_cast<std::uint16_t>(height), tlut, version)
                              : hash;
    }
    for (std::size_t i = map.packs.size(); i-- > 0;) {
        const ReplacementPack& pack = map.packs[i];
        const std::uint64_t packHash = pack.hashVersion < hashes.size() ? hashes[pack.hashVersion] : 0;
        // Compared with the hash in the pack's own version, because edits name textures by the
        // hash the database uses.
        if (onlyHash != 0 && onlyHash != packHash) {
            continue;
        }
        const auto found = pack.index.find(packHash);
        if (found != pack.index.end()) {
            // The check carries the newest version's hash, the one the slot is known by, even when
            // the pack was searched with an older one.
            output.push_back({hash, found->second});
            return;
        }
    }
}

// Returns once the queue is empty and no worker is busy. With `dropQueued`, requests not yet taken
// are discarded, but one already being read is still waited for.
void TextureCache::waitForReplacementStreaming(bool dropQueued) {
    if (dropQueued) {
        std::lock_guard lock(streamMutex);
        streamQueue.clear();
    }
    if (streamWorkers.empty()) {
        return;  // nothing would ever serve what is queued
    }
    for (;;) {
        std::chrono::steady_clock::time_point readAt;
        {
            // Both under the lock: right after a push every worker may still be waiting, with
            // the request queued.
            std::lock_guard lock(streamMutex);
            if (streamQueue.empty() && activeStreamThreads < 1) {
                return;
            }
            readAt = std::chrono::steady_clock::now();
        }
        // Sleeps without the lock, so that workers can take requests and report back, and looks
        // again about 1 ms after the last reading.
        std::this_thread::sleep_until(readAt + std::chrono::milliseconds(1));
    }
}

// Only stores the limit; nothing is freed here.
void TextureCache::setCachedMemoryLimit(std::uint64_t bytes) {
    std::lock_guard lock(textureMutex);
    slotMap.replacementMap.cachedMemoryLimit = bytes;
}

std::uint64_t TextureCache::averageStreamLoadTime() {
    std::lock_guard lock(streamStatsMutex);
    // Gives 0 before the first load, which also avoids dividing by zero.
    return streamLoadCount == 0 ? 0 : streamLoadTime / streamLoadCount;
}

// All three values are read under one lock, so they belong to the same moment.
TextureCache::ReplacementMemoryCounters TextureCache::replacementMemoryCounters() {
    std::lock_guard lock(textureMutex);
    const ReplacementMap& map = slotMap.replacementMap;
    return {map.residency.bytesInUse, map.cachedMemory, map.cachedMemoryLimit};
}

}  // namespace Kiln
