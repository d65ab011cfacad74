// Texture dumps: each distinct TMEM image an upload hands the cache, written once under its hash
// with the RDRAM bytes and load parameters that produced it, for pack authors to match.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/core/rdp.h"
#include "render/core/state.h"
#include "render/core/texture_upload.h"

namespace Kiln {

namespace {

using nlohmann::json;

// Writes a texture's whole TMEM, its tile and the RDRAM bytes and parameters of its loads into
// files that share one base name. dumpTexture finds those loads in the RDP's load records, which
// are indexed by TMEM word, so it has to run while the records and RDRAM still describe the
// upload. A set of hashes limits each image to one dump, and setting a non-empty directory clears
// that set. A file that cannot be opened is skipped without a message.
const char* loadTypeName(std::uint32_t kind) {
    switch (kind) {
        case 0: return "Tile";
        case 1: return "Block";
        case 2: return "TLUT";
        default: return "Unknown";
    }
}

json loadJson(const LoadOperation& load) {
    return json{{"tile", toJson(load.tile)}, {"type", loadTypeName(load.kind)}, {"texture", toJson(load.textureImage)}};
}

void writeBytes(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    }
}

void writeJson(const std::filesystem::path& path, const json& value) {
    std::ofstream out(path, std::ios::trunc);
    if (out) {
        out << value.dump(4) << '\n';
    }
}

/// `length` RDRAM bytes from `address` in the console's byte order; nothing written when the
/// range leaves the RAM image (the load parameters are the game's, unchecked).
void writeRDRAM(const std::filesystem::path& path, const State& state, std::uint32_t address, std::uint32_t length) {
    // The sum is taken in 64 bits: 0xFFFFFF00 + 512 would wrap to 0x100 in 32 bits and pass the
    // check.
    if (state.rdram == nullptr || std::uint64_t{address} + length > state.rdramSize) {
        return;
    }
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; i++) {
        // RDRAM is held as host-order 32-bit words, so xor 3 turns the byte order within each
        // word: address 0x1000 reads index 0x1003, then 0x1002. The xor can step past the range
        // checked above, hence the second bound.
        const std::uint64_t index = (std::uint64_t{address} + i) ^ 3;
        bytes[i] = index < state.rdramSize ? state.rdram[index] : 0;
    }
    writeBytes(path, bytes.data(), bytes.size());
}

}  // namespace

std::string TextureUploadTracker::dumpBaseName(std::uint64_t hash) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.v%u", static_cast<unsigned long long>(hash), hashVersion);
    return name;
}

void TextureUploadTracker::dumpTexture(std::uint64_t hash, State& state, const TileDescriptor& tile,
                                       std::uint16_t width, std::uint16_t height, std::uint32_t tlut) {
    // The insert is both the test and the mark. The hash counts as dumped before any file is
    // written, so a failed write is not tried again until the set is cleared.
    if (!m_dumpedHashes.insert(hash).second) {
        return;
    }
    const std::filesystem::path& directory = state.textureDumpDirectory;
    const std::string base = dumpBaseName(hash);
    const RDP& rdp = *state.rdp;
    writeBytes(directory / (base + ".tmem"), rdp.tmem.data(), rdp.tmem.size());

    // The load that filled the tile's first TMEM word. Arithmetic as the RDP's: unsigned 32-bit.
    const LoadOperation& load = rdp.loadRecords[tile.tmem & 511];
    const TextureImage& image = load.textureImage;
    const TileDescriptor& ltile = load.tile;
    const std::uint32_t imageSiz = image.size & 3;
    // A size code of 0 means 4 bits and each step doubles that, so 16 texels of size 2 take (16 <<
    // 2) >> 1 = 32 bytes.
    std::uint32_t rowBytes = (std::uint32_t{image.width} << imageSiz) >> 1;
    const std::uint32_t ulsBytes = ((std::uint32_t{ltile.uls} >> 2) << imageSiz) >> 1;
    std::uint32_t address = image.address;
    std::uint32_t loadBytes = 0;
    if (load.kind == 0) {
        address += (std::uint32_t{ltile.ult} >> 2) * rowBytes + ulsBytes;
        // Tile coordinates carry two fraction bits and the last row is included: lrt 60 and ult 0
        // give 15 - 0 + 1 = 16 rows, at 32 bytes 512.
        loadBytes = rowBytes * ((std::uint32_t{ltile.lrt} >> 2) - (std::uint32_t{ltile.ult} >> 2) + 1);
    } else if (load.kind == 1) {
        address += std::uint32_t{ltile.ult} * rowBytes + ulsBytes;  // a block's ult is not shifted
        // Signed, so that an end before the start stays negative: uls 40 and lrs 8 at size 2 give
        // (-32 >> 2) * 8 + 8 = -56, which as unsigned is a length writeRDRAM refuses.
        const std::int32_t span = static_cast<std::int32_t>(ltile.lrs) - static_cast<std::int32_t>(ltile.uls);
        loadBytes = static_cast<std::uint32_t>(((span >> (4 - (ltile.siz & 3))) * 8) + 8);
        rowBytes = std::max(rowBytes, std::uint32_t{tile.line} * 8);
    }
    const std::uint32_t drawBytes =
        std::max((std::uint32_t{width} << (tile.siz & 3)) >> 1, rowBytes) * std::uint32_t{height};
    const std::uint32_t length = std::max(loadBytes, drawBytes);
    if (length != 0) {
        writeRDRAM(directory / (base + ".rice.rdram"), state, address, length);
        writeJson(directory / (base + ".rice.json"), loadJson(load));
    }

    if (tlut != 0) {
        // Palettes sit in the upper half of TMEM. A 4-bit tile picks one of 16 entries each, so
        // palette 2 looks up record 256 + 32 = 288; other sizes use 256.
        const LoadOperation& paletteLoad =
            rdp.loadRecords[(256 + (tile.siz == 0 ? std::uint32_t{tile.palette} * 16 : 0)) & 511];
        const TextureImage& paletteImage = paletteLoad.textureImage;
        const TileDescriptor& paletteTile = paletteLoad.tile;
        const std::uint32_t paletteSiz = paletteImage.size & 3;
        const std::uint32_t paletteRow = (std::uint32_t{paletteImage.width} << paletteSiz) >> 1;
        const std::uint32_t paletteAddress = paletteImage.address +
                                             (std::uint32_t{paletteTile.ult} >> 2) * paletteRow +
                                             (((std::uint32_t{paletteTile.uls} >> 2) << paletteSiz) >> 1);
        const std::uint32_t paletteLength =
            ((std::uint32_t{paletteTile.lrt} >> 2) - (std::uint32_t{paletteTile.ult} >> 2)) * paletteRow +
            ((std::uint32_t{paletteTile.lrs} >> 2) - (std::uint32_t{paletteTile.uls} >> 2)) * 8 + 8;
        if (paletteLength != 0) {
            writeRDRAM(directory / (base + ".rice.palette.rdram"), state, paletteAddress, paletteLength);
        }
        writeJson(directory / (base + ".rice.palette.json"), loadJson(paletteLoad));
    }

    // Other values, such as 0x4000, are named None although they took the palette branch above.
    const char* tlutName = tlut == 0x8000 ? "RGBA16" : (tlut == 0xC000 ? "IA16" : "None");
    writeJson(directory / (base + ".tile.json"),
              json{{"tile", toJson(tile)}, {"width", width}, {"height", height}, {"tlut", tlutName}});
}

void State::setTextureDumpDirectory(const std::filesystem::path& directory) {
    if (!directory.empty()) {
        textureUploadTracker.clearDumpedHashes();
    }
    textureDumpDirectory = directory;
    textureDumpEnabled = directory.empty() ? 0 : 1;
}

}  // namespace Kiln
