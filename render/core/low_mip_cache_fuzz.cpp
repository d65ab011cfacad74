// Arbitrary low-mip cache files through `loadLowMipCache` on a host-memory device: a file is refused
// with nothing kept, or every kept image's copies stay inside the file's upload buffer, and
// nothing is read past the file's end (an exactly sized heap copy the address sanitizer guards).
//
// The first byte chooses: bit 0 set, the rest is the raw file; else the rest is a recipe of
// entries (sizes, formats, level counts, pitches, paths, some damaged), so that most inputs reach
// the level checks.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/core/host_device_fixture.h"
#include "render/core/texture_cache.h"
#include "render/resources/testing/fuzz_input.h"
#include "render/resources/testing/image_writer.h"

namespace {

using Input = Kiln::FuzzInput;

std::string recipeFile(Input input) {
    static const std::uint32_t formats[] = {28, 71, 77, 98, 61, 49, 2, 6, 85, 0};
    std::string file;
    while (!input.empty()) {
        Kiln::LowMipEntry entry;
        const std::uint32_t step = input.take(1);
        entry.width = 1 + input.take(1) % 64;
        entry.height = 1 + input.take(1) % 64;
        entry.dxgiFormat = formats[input.take(1) % std::size(formats)];
        entry.version = (step & 0x40) != 0 ? input.take(1) : 3;
        if ((step & 0x80) != 0) entry.magic = "LOMX";
        entry.path = std::string(1, static_cast<char>('a' + input.take(1) % 4));
        const std::uint32_t levels = 1 + input.take(1) % 8;
        for (std::uint32_t i = 0; i < levels; i++) {
            entry.levels.push_back(std::string(input.take(2) % 4096, '\x5a'));
            entry.rowPitches.push_back((step & 1) != 0 ? input.take(2) : 256u * (1 + input.take(1) % 4));
        }
        Kiln::appendLowMipEntry(file, entry);
        if ((step & 2) != 0 && !file.empty()) file.resize(file.size() - input.take(1) % file.size());
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Input input{data + 1, size - 1};
    const std::string file = (data[0] & 1) != 0 ? input.rest() : recipeFile(input);
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    Kiln::test::HostDevice device;
    Kiln::test::HostCommandList list;
    std::unique_ptr<rhi::RenderBuffer> buffer;
    Kiln::LowMipTextures textures;
    std::uint64_t counted = 0;
    const bool loaded =
        Kiln::TextureCache::loadLowMipCache(device, list, bytes.data(), bytes.size(), buffer, textures, counted);
    if (!loaded) {
        if (!textures.empty() || counted != 0 || !list.copies.empty()) std::abort();
        return 0;
    }
    std::uint64_t sum = 0;
    for (const auto& [path, lowMip] : textures) sum += lowMip.texture->byteSize;
    if (sum != counted || !list.copiesStayInside()) std::abort();
    return 0;
}
