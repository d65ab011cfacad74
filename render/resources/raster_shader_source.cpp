/*
 * Turns a shader description into HLSL text and then into DXIL shader objects. The vertex shader
 * is picked from precompiled variants by an index derived from the description, so the generated
 * vertex text is not used by the build here. The pixel text and the chosen pixel library are
 * hashed into a cache key: a hit goes straight to the device, while a miss compiles the text,
 * links it with that library and stores the result. The flag that drops the flat colour has to be
 * treated alike in both texts and in the variant index.
 */
#include "render/resources/raster_shader_source.h"

#include <xxhash.h>

#include <stdexcept>

#include "render/resources/shader_compiler.h"
#include "render/rhi/rhi.h"

namespace Kiln {

namespace {

// The text is part of what the cache key hashes, so changing even a blank line makes stored pixel
// shaders miss. It has 313 line ends (626 bytes) and 350 other bytes, 976 in all.
std::string makePreamble() {
    std::string text;
    const auto lines = [&](int count, const char* line = "") {
        for (int i = 0; i < count; i++) {
            text += line;
            text += "\r\n";
        }
    };
    lines(10);
    lines(1, "#pragma once");
    lines(6);
    lines(1, "#pragma once");
    lines(264);
    lines(1, "uint select_uint(bool cond, uint val1, uint val2) {");
    lines(1, "    return select(cond, val1, val2);");
    lines(1, "}");
    lines(1);
    lines(1, "int select_int(bool cond, int val1, int val2) {");
    lines(1, "    return select(cond, val1, val2);");
    lines(1, "}");
    lines(10);
    lines(1, "    typedef uint RenderFlags;");
    lines(2);
    lines(1, "    struct RenderParams {");
    lines(1, "        uint ccL;");
    lines(1, "        uint ccH;");
    lines(1, "        uint omL;");
    lines(1, "        uint omH;");
    lines(1, "        RenderFlags flags;");
    lines(1, "    };");
    lines(4);
    return text;
}

// Stops inside the parameter list of VSMain: writeRasterShaderSources closes it, with or without a
// flat colour output first.
constexpr const char* vertexDeclaration =
    "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
    "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
    "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
    "oSmoothColor : COLOR0, noperspective out float oLinearAlpha : TEXCOORD1";

// Also left open, so that the flat colour input can be added before the two outputs.
constexpr const char* pixelDeclaration =
    "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
    "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, "
    "in float4 vertexSmoothColor : COLOR0, noperspective in float vertexLinearAlpha : TEXCOORD1";

constexpr std::uint32_t smoothShadingOnly = 1u << 3;  // `flags` bit 3: no separate flat colour

/// A DXIL shader of the device from `bytes`.
std::unique_ptr<rhi::RenderShader> createDxilShader(rhi::RenderDevice* device, const void* bytes, std::size_t size,
                                                    const char* entryPoint) {
    return device->createShader(bytes, size, entryPoint, rhi::RenderShaderFormat::DXIL);
}

}  // namespace

std::string_view rasterShaderPreamble() {
    // Built by the first call and kept until the program ends, so the returned view stays valid.
    static const std::string preamble = makePreamble();
    return preamble;
}

RasterShaderSources writeRasterShaderSources(const ShaderDescription& description) {
    const bool smoothOnly = (description.flags & smoothShadingOnly) != 0;
    std::string renderParams = "RenderParams getRenderParams() {";
    renderParams += writeRasterSpecializationSource(description);
    // The specialization text already ends in a semicolon, so this one adds an empty statement. It
    // is harmless in HLSL but counts in the hashed text.
    renderParams += "; return rp; }";

    RasterShaderSources sources;
    sources.vertexShader.append(rasterShaderPreamble()).append(renderParams).append(vertexDeclaration);
    // RasterVS writes a flat colour either way. With smooth shading only it lands in a local
    // variable and does not leave the vertex stage.
    sources.vertexShader += smoothOnly ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    sources.vertexShader +=
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);   "
        "oLinearAlpha = oSmoothColor.a;}";

    sources.pixelShader.append(rasterShaderPreamble()).append(renderParams).append(pixelDeclaration);
    // Has to mirror the vertex side: COLOR1 is declared by both stages or by neither.
    if (!smoothOnly) {
        sources.pixelShader += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    sources.pixelShader += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (smoothOnly) {
        // RasterPS still needs a flat colour argument. The copy comes before the text that
        // overwrites the alpha of vertexSmoothColor, so it keeps the alpha of COLOR0.
        sources.pixelShader += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    sources.pixelShader +=
        "   float4 resultColor;   float4 resultAlpha;   vertexSmoothColor.a = vertexLinearAlpha;   if "
        "(!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, false, "
        "resultColor, resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha = resultAlpha;}";
    return sources;
}

// Packs three choices into 0 to 7: 4 for smooth shading only, 2 for primitive depth outside the
// copy cycle, 1 for bit 0 of `flags`. With omL = 4, omH = 3 << 20 and flags = 9 the cycle type is
// 3, so the sum is 4 + 2 + 1 = 7. The order of vertexShaders depends on this packing.
std::uint32_t rasterVertexVariantIndex(const ShaderDescription& description) {
    constexpr std::uint32_t cycleTypeCopy = 2;
    const std::uint32_t cycleType = (description.omH >> 20) & 3;
    const bool primitiveDepth = (description.omL & (1u << 2)) != 0;
    return ((description.flags & smoothShadingOnly) != 0 ? 4u : 0u) +
           (cycleType != cycleTypeCopy && primitiveDepth ? 2u : 0u) + ((description.flags & 1u) != 0 ? 1u : 0u);
}

Hash128 xxh3Hash128(const void* data, std::size_t size) {
    const XXH128_hash_t hash = XXH3_128bits(data, size);
    return {hash.low64, hash.high64};
}

ShaderCacheKey rasterShaderCacheKey(std::string_view pixelSource, const Hash128& libraryHash) {
    const Hash128 sourceHash = xxh3Hash128(pixelSource.data(), pixelSource.size());
    const std::uint64_t halves[] = {sourceHash.low, sourceHash.high, libraryHash.low, libraryHash.high};
    ShaderCacheKey key{};
    for (std::size_t h = 0; h < 4; h++) {
        for (std::size_t i = 0; i < 8; i++) {
            // Shifting makes the byte order independent of the host. For h = 2 and a low half of
            // 0x0807060504030201, key[16] is 0x01 and key[23] is 0x08.
            key[h * 8 + i] = static_cast<std::uint8_t>(halves[h] >> (8 * i));
        }
    }
    return key;
}

// One empty span among the ten is enough to make the set unusable.
bool DxilRasterBinaries::complete() const {
    for (const auto& shader : vertexShaders) {
        if (shader.empty()) {
            return false;
        }
    }
    return !pixelLibraries[0].empty() && !pixelLibraries[1].empty();
}

const std::array<Hash128, 2>& DxilRasterBinaries::pixelLibraryHashes() const {
    // Concurrent first callers wait for one computation. The hashes are not refreshed, so
    // pixelLibraries must be filled before the first call and left unchanged afterwards.
    std::call_once(m_hashOnce, [this] {
        for (std::size_t i = 0; i < 2; i++) {
            m_pixelLibraryHashes[i] = xxh3Hash128(pixelLibraries[i].data(), pixelLibraries[i].size());
        }
    });
    return m_pixelLibraryHashes;
}

const DxilRasterBinaries& embeddedDxilRasterBinaries() {
    // No DXIL compiler exists for a POSIX build, so it embeds none.
    static const DxilRasterBinaries binaries;
    return binaries;
}

RasterShaders buildDxilRasterShaders(rhi::RenderDevice* device, const ShaderDescription& description,
                                     bool multisampled, ShaderCompiler& compiler, const std::string& pixelSource,
                                     const DxilRasterBinaries& binaries) {
    // Comes before any indexing, so the spans used below are known to be non-empty.
    if (!binaries.complete()) {
        throw std::runtime_error(rasterLibraryLoadError);
    }
    RasterShaders shaders;
    const std::span<const std::uint8_t> vertex = binaries.vertexShaders[rasterVertexVariantIndex(description)];
    shaders.vertexShader = createDxilShader(device, vertex.data(), vertex.size(), "VSMain");

    const std::size_t libraryIndex = multisampled ? 1 : 0;
    // Multisampling does not change the source text; it reaches the key through the hash of the
    // selected library.
    const ShaderCacheKey key = rasterShaderCacheKey(pixelSource, binaries.pixelLibraryHashes()[libraryIndex]);
    const std::vector<std::uint8_t> cached = compiler.loadCached(device, key);
    // A hit returns before the compiler's utilities are touched, so it needs neither a compile nor
    // a link.
    if (!cached.empty()) {
        shaders.pixelShader = createDxilShader(device, cached.data(), cached.size(), "PSMain");
        return shaders;
    }

    const std::span<const std::uint8_t> library = binaries.pixelLibraries[libraryIndex];
    ShaderBlobRef libraryBlob;
    // The null test must stay first, as the next condition dereferences the utilities. All three
    // failures raise the same error.
    if (compiler.utilities() == nullptr ||
        !succeeded(compiler.utilities()->createBlobFromPinned(library.data(), static_cast<std::uint32_t>(library.size()),
                                                              0, libraryBlob)) ||
        libraryBlob == nullptr) {
        throw std::runtime_error(rasterLibraryLoadError);
    }
    ShaderBlobRef entryBlob;
    // The text only declares RasterPS, so it is compiled to a library profile and the body is
    // supplied by the link below.
    compiler.compileHlsl(pixelSource, L"PSMain", L"lib_6_3", rhi::RenderShaderFormat::DXIL, entryBlob);
    if (entryBlob == nullptr) {
        throw std::runtime_error(rasterCompileError);
    }
    const ShaderBlobRef libraries[] = {entryBlob, libraryBlob};
    // Names and libraries are paired by position, and the count passed to the linker must match
    // both arrays.
    const wchar_t* const names[] = {L"RasterPSEntry", L"RasterPSLibrary"};
    ShaderBlobRef linked;
    compiler.linkDxilLibraries(L"PSMain", L"ps_6_3", libraries, names, 2, linked);
    if (linked == nullptr) {
        throw std::runtime_error(rasterLinkError);
    }
    shaders.pixelShader = createDxilShader(device, linked->data(), linked->size(), "PSMain");
    // Reached only after the link gave a blob and the device call returned, so a build that throws
    // earlier stores nothing.
    compiler.storeCached(key, static_cast<const std::uint8_t*>(linked->data()), linked->size());
    return shaders;
}

}  // namespace Kiln
