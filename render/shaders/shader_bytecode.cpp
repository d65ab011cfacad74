/*
 * Holds the compiled shaders in one table indexed by ShaderId and hands out views of them, and can
 * set a module's texture array length before it is used. Bytecode and entry point come from the
 * same row, so the two lookups agree for a given id. The views point at the embedded arrays and
 * own nothing. withTextureArrayLength works on a copy instead, so the embedded words stay as they
 * were built.
 */
#include "render/shaders/shader_bytecode.h"

#include <cstring>
#include <iterator>

#include "shaders/bicubicScalingCS.h"
#include "shaders/blurCompositePS.h"
#include "shaders/boxFilterCS.h"
#include "shaders/brushPS.h"
#include "shaders/brushVS.h"
#include "shaders/composePS.h"
#include "shaders/copyColorToDepthMSPS.h"
#include "shaders/copyColorToDepthPS.h"
#include "shaders/copyDepthToColorMSPS.h"
#include "shaders/copyDepthToColorPS.h"
#include "shaders/drawAlphaCompositePS.h"
#include "shaders/dropPS.h"
#include "shaders/fadeMSPS.h"
#include "shaders/fadePS.h"
#include "shaders/fbChangesClearCS.h"
#include "shaders/fbChangesDrawColorPS.h"
#include "shaders/fbChangesDrawDepthPS.h"
#include "shaders/fbReadAllCS.h"
#include "shaders/fbReadChangesCS.h"
#include "shaders/fbReinterpretCS.h"
#include "shaders/fbWriteColorCS.h"
#include "shaders/fbWriteColorPairCS.h"
#include "shaders/fbWriteColorPairRandomDitherCS.h"
#include "shaders/fbWriteColorRandomDitherCS.h"
#include "shaders/fbWriteDepthCS.h"
#include "shaders/fbWriteDepthMSCS.h"
#include "shaders/fullscreenVS.h"
#include "shaders/histogramAverageCS.h"
#include "shaders/histogramClearCS.h"
#include "shaders/histogramSetCS.h"
#include "shaders/idleCS.h"
#include "shaders/luminanceHistogramCS.h"
#include "shaders/overlayPS.h"
#include "shaders/overlayVS.h"
#include "shaders/maskPS.h"
#include "shaders/maskVS.h"
#include "shaders/receiverPS.h"
#include "shaders/receiverVS.h"
#include "shaders/postProcessPS.h"
#include "shaders/rspModifyCS.h"
#include "shaders/rspProcessCS.h"
#include "shaders/rspSmoothNormalCS.h"
#include "shaders/rspVertexTestZCS.h"
#include "shaders/rspVertexTestZMSCS.h"
#include "shaders/rspWorldCS.h"
#include "shaders/textureCopyPS.h"
#include "shaders/textureCopyResolvePS.h"
#include "shaders/textureDecodeCS.h"
#include "shaders/textureFilterCS.h"
#include "shaders/tileCopyPS.h"
#include "shaders/videoInterfacePixelScalingPS.h"
#include "shaders/videoInterfacePS.h"
#include "shaders/visualizationPS.h"

namespace Kiln {
namespace {

// One row of the table. The size is passed on as ShaderBytecode::size, and the entry point has to
// be the name that the module itself declares.
struct EmbeddedShader {
    const std::uint32_t* words;
    std::size_t size;
    const char* entryPoint;
};

// In the order of ShaderId.
const EmbeddedShader& embedded(ShaderId id) noexcept {
    namespace s = zvk::shaders;
    // The row number is the enumerator's value: ComposePS is 4, so composePS has to be the fifth
    // row. A new shader needs its enumerator and its row at the same position. Being static, the
    // table outlives the references returned from it.
    static const EmbeddedShader table[] = {
        {s::fullscreenVS, s::fullscreenVSSize, "VSMain"},
        {s::bicubicScalingCS, s::bicubicScalingCSSize, "CSMain"},
        {s::boxFilterCS, s::boxFilterCSSize, "CSMain"},
        {s::textureFilterCS, s::textureFilterCSSize, "CSMain"},
        {s::composePS, s::composePSSize, "PSMain"},
        {s::visualizationPS, s::visualizationPSSize, "PSMain"},
        {s::postProcessPS, s::postProcessPSSize, "PSMain"},
        {s::fbChangesClearCS, s::fbChangesClearCSSize, "CSMain"},
        {s::fbChangesDrawColorPS, s::fbChangesDrawColorPSSize, "PSMain"},
        {s::fbChangesDrawDepthPS, s::fbChangesDrawDepthPSSize, "PSMain"},
        {s::fbReadChangesCS, s::fbReadChangesCSSize, "CSMain"},
        {s::fbReadAllCS, s::fbReadAllCSSize, "CSMain"},
        {s::copyDepthToColorPS, s::copyDepthToColorPSSize, "PSMain"},
        {s::copyDepthToColorMSPS, s::copyDepthToColorMSPSSize, "PSMain"},
        {s::copyColorToDepthPS, s::copyColorToDepthPSSize, "PSMain"},
        {s::copyColorToDepthMSPS, s::copyColorToDepthMSPSSize, "PSMain"},
        {s::textureCopyPS, s::textureCopyPSSize, "PSMain"},
        {s::textureCopyResolvePS, s::textureCopyResolvePSSize, "PSMain"},
        {s::fadePS, s::fadePSSize, "PSMain"},
        {s::fadeMSPS, s::fadeMSPSSize, "PSMain"},
        {s::fbWriteColorCS, s::fbWriteColorCSSize, "CSMain"},
        {s::fbWriteColorPairCS, s::fbWriteColorPairCSSize, "CSMain"},
        {s::fbWriteColorRandomDitherCS, s::fbWriteColorRandomDitherCSSize, "CSMain"},
        {s::fbWriteColorPairRandomDitherCS, s::fbWriteColorPairRandomDitherCSSize, "CSMain"},
        {s::fbWriteDepthCS, s::fbWriteDepthCSSize, "CSMain"},
        {s::fbWriteDepthMSCS, s::fbWriteDepthMSCSSize, "CSMain"},
        {s::histogramAverageCS, s::histogramAverageCSSize, "CSMain"},
        {s::histogramClearCS, s::histogramClearCSSize, "CSMain"},
        {s::histogramSetCS, s::histogramSetCSSize, "CSMain"},
        {s::luminanceHistogramCS, s::luminanceHistogramCSSize, "CSMain"},
        {s::rspProcessCS, s::rspProcessCSSize, "CSMain"},
        {s::rspModifyCS, s::rspModifyCSSize, "CSMain"},
        {s::rspSmoothNormalCS, s::rspSmoothNormalCSSize, "CSMain"},
        {s::rspVertexTestZCS, s::rspVertexTestZCSSize, "CSMain"},
        {s::rspVertexTestZMSCS, s::rspVertexTestZMSCSSize, "CSMain"},
        {s::rspWorldCS, s::rspWorldCSSize, "CSMain"},
        {s::tileCopyPS, s::tileCopyPSSize, "PSMain"},
        {s::fbReinterpretCS, s::fbReinterpretCSSize, "CSMain"},
        {s::drawAlphaCompositePS, s::drawAlphaCompositePSSize, "PSMain"},
        {s::textureDecodeCS, s::textureDecodeCSSize, "CSMain"},
        {s::videoInterfacePS, s::videoInterfacePSSize, "PSMain"},
        {s::videoInterfacePixelScalingPS, s::videoInterfacePixelScalingPSSize, "PSMain"},
        {s::idleCS, s::idleCSSize, "CSMain"},
        {s::blurCompositePS, s::blurCompositePSSize, "PSMain"},
        {s::overlayVS, s::overlayVSSize, "VSMain"},
        {s::overlayPS, s::overlayPSSize, "OverlayPS"},
        {s::dropPS, s::dropPSSize, "DropPS"},
        {s::brushVS, s::brushVSSize, "BrushVS"},
        {s::brushPS, s::brushPSSize, "BrushPS"},
        {s::maskVS, s::maskVSSize, "MaskVS"},
        {s::maskPS, s::maskPSSize, "MaskPS"},
        {s::receiverVS, s::receiverVSSize, "ReceiverVS"},
        {s::receiverPS, s::receiverPSSize, "ReceiverPS"},
    };
    // Catches a row that is missing or extra, but not two rows that changed places. shaderIdCount
    // has to grow with the enum.
    static_assert(std::size(table) == shaderIdCount);
    return table[static_cast<std::size_t>(id)];
}

}  // namespace

// The format is checked before the table is touched, so any format but SPIR-V gives the null,
// zero-sized default.
ShaderBytecode shaderBytecode(ShaderId id, rhi::RenderShaderFormat format) noexcept {
    if (format != rhi::RenderShaderFormat::SPIRV) return {};
    const EmbeddedShader& shader = embedded(id);
    return {shader.words, shader.size};
}

const char* shaderEntryPoint(ShaderId id) noexcept { return embedded(id).entryPoint; }

// Walks the module twice: the first pass finds which result id carries the specialisation id, the
// second finds the constant with that result id and overwrites its default. A module without such
// a constant comes back as a plain copy.
std::vector<std::uint32_t> withTextureArrayLength(const void* spirv, std::uint64_t size, std::uint32_t length) {
    // The size is in bytes; a tail shorter than one word is left out.
    std::vector<std::uint32_t> words(size / 4);
    // The check also covers the null, zero-sized bytecode of a format that has none, as memcpy
    // must not be given a null pointer.
    if (!words.empty()) std::memcpy(words.data(), spirv, words.size() * 4);
    constexpr std::uint32_t opDecorate = 71, opSpecConstant = 50, decorationSpecId = 1;
    // The instructions start after the header's magic number, version, generator, id bound and
    // schema.
    constexpr std::size_t headerWords = 5;
    std::uint32_t target = 0;
    bool found = false;
    for (int pass = 0; pass < 2; pass++) {
        for (std::size_t i = headerWords; i < words.size();) {
            // The first word packs the length in words above the opcode: 0x00040047 is 4 words of
            // opcode 71, a decoration with target, kind and one operand.
            const std::uint32_t opcode = words[i] & 0xFFFF;
            const std::uint32_t count = words[i] >> 16;
            // A count of 0 would keep the loop on the same word for ever, and one that runs past
            // the end would let the reads below leave the vector.
            if (count == 0 || i + count > words.size()) break;  // malformed: left as it is
            if (pass == 0 && opcode == opDecorate && count == 4 && words[i + 2] == decorationSpecId &&
                words[i + 3] == textureArrayLengthSpecId) {
                // The decoration names the constant only by its result id, so that is what the
                // second pass looks for.
                target = words[i + 1];
                found = true;
            } else if (pass == 1 && opcode == opSpecConstant && count == 4 && words[i + 2] == target) {
                // The words of the instruction are opcode, result type, result id and value. A
                // count of 4 means a value of one word, so this replaces just the default and no
                // instruction moves.
                words[i + 3] = length;
                return words;
            }
            i += count;
        }
        // Without a decorated id, target is still 0 and a second pass would have nothing to look
        // for.
        if (!found) break;
    }
    return words;
}

}  // namespace Kiln
