// Arbitrary DDS files through `loadTextureFromBytes` on a host-memory device: a file is refused or
// becomes a texture whose recorded copies stay inside their upload buffer, and nothing is read
// past the file's end (the file is an exactly sized heap copy the address sanitizer guards).
//
// The first byte chooses: bit 0 set, the rest is the file after the "DDS " magic; else the rest is
// a recipe of header fields (dimensions, FourCC or masks from the tables or raw, the DX10 header,
// volume and cube flags) followed by the level data, so that most inputs reach the upload.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/core/replacement_image.h"
#include "render/core/host_device_fixture.h"
#include "render/core/texture_cache.h"
#include "render/resources/testing/fuzz_input.h"
#include "render/resources/testing/image_writer.h"

namespace {

using Input = Kiln::FuzzInput;

std::string recipeFile(Input input) {
    static const char* const codes[] = {"DXT1", "DXT3", "DXT5", "ATI1", "BC4S", "ATI2", "BC5S", "YUY2", "RGBG"};
    static const std::uint32_t masks[][5] = {
        {16, 0x7c00, 0x03e0, 0x001f, 0x8000}, {32, 0xff, 0xff00, 0xff0000, 0xff000000},
        {32, 0xff0000, 0xff00, 0xff, 0xff000000}, {32, 0xffff, 0xffff0000, 0, 0}, {8, 0xff, 0, 0, 0},
        {16, 0xff, 0, 0, 0xff00}, {32, 0xffffffff, 0, 0, 0}};
    Kiln::DdsHeader header;
    const std::uint32_t shape = input.take(1);
    // Mostly small sides, so that the data can fill them.
    header.width = (shape & 1) != 0 ? input.take(2) : input.take(1) % 70;
    header.height = (shape & 2) != 0 ? input.take(2) : input.take(1) % 70;
    header.depth = input.take(1) % 4;
    header.mipCount = input.take(1) % 18;
    const std::uint32_t kind = input.take(1);
    switch (kind % 4) {
    case 0:
        header.pixelFlags = 0x4;
        header.fourCC = codes[(kind / 4) % std::size(codes)];
        break;
    case 1: {
        const std::uint32_t* row = masks[(kind / 4) % std::size(masks)];
        header.pixelFlags = (kind & 0x80) != 0 ? 0x20000 : 0x40;
        header.fourCC = std::string(4, '\0');
        header.bitCount = row[0];
        for (int i = 0; i < 4; i++) header.masks[i] = row[i + 1];
        break;
    }
    case 2:
        header.pixelFlags = 0x4;
        header.dx10 = true;
        header.dxgiFormat = input.take(1) % 120;
        header.resourceDimension = input.take(1) % 6;
        header.miscFlags = input.take(1) & 3;
        header.arraySize = input.take(1) % 8;
        break;
    default:
        header.pixelFlags = input.take(4);
        header.fourCC = std::string(1, static_cast<char>(input.take(1)));
        header.bitCount = input.take(1);
        break;
    }
    if ((shape & 4) != 0) header.caps2 = 0x200 | ((shape & 8) != 0 ? 0xfc00 : 0x1c00);
    if ((shape & 16) != 0) header.flags |= 0x800000;
    return Kiln::ddsFile(header, input.rest());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Input input{data + 1, size - 1};
    const std::string file = (data[0] & 1) != 0 ? "DDS " + input.rest() : recipeFile(input);
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    Kiln::test::HostDevice device;
    Kiln::test::HostCommandList list;
    std::unique_ptr<rhi::RenderBuffer> buffer;
    const auto texture = Kiln::TextureCache::loadTextureFromBytes(device, list, bytes.data(), bytes.size(), buffer);
    if (texture == nullptr) {
        if (!list.copies.empty()) std::abort();  // a refused file records nothing
        return 0;
    }
    if (texture->width > Kiln::maximumReplacementSide || texture->height > Kiln::maximumReplacementSide ||
        list.copies.size() != texture->mipLevels || !list.copiesStayInside()) {
        std::abort();
    }
    return 0;
}
