#include "render/shaders/shader_bytecode.h"

#include <cstring>

#include "shaders/copyColorToDepthMSPS.h"
#include "shaders/copyColorToDepthPS.h"
#include "shaders/copyDepthToColorMSPS.h"
#include "shaders/copyDepthToColorPS.h"
#include "shaders/fbChangesDrawColorPS.h"
#include "shaders/fbChangesDrawDepthPS.h"
#include "shaders/fbReadAllCS.h"
#include "shaders/fbWriteColorCS.h"
#include "shaders/fbWriteDepthCS.h"
#include "shaders/fbWriteDepthMSCS.h"
#include "shaders/fullscreenVS.h"
#include "shaders/textureCopyResolvePS.h"
#include "shaders/fbReinterpretCS.h"
#include "shaders/rspModifyCS.h"
#include "shaders/rspProcessCS.h"
#include "shaders/rspWorldCS.h"
#include "shaders/tileCopyPS.h"
#include "shaders/drawAlphaCompositePS.h"
#include "shaders/textureDecodeCS.h"
#include "shaders/videoInterfacePS.h"
#include "shaders/videoInterfacePixelScalingPS.h"
#include "shaders/idleCS.h"
#include "shaders/blurCompositePS.h"

namespace Kiln {
namespace {

ShaderBytecode spirv(ShaderId id) noexcept {
    namespace s = zvk::shaders;
    switch (id) {
    case ShaderId::FullscreenVS: return {s::fullscreenVS, s::fullscreenVSSize};
    case ShaderId::FbChangesDrawColorPS: return {s::fbChangesDrawColorPS, s::fbChangesDrawColorPSSize};
    case ShaderId::FbChangesDrawDepthPS: return {s::fbChangesDrawDepthPS, s::fbChangesDrawDepthPSSize};
    case ShaderId::CopyDepthToColorPS: return {s::copyDepthToColorPS, s::copyDepthToColorPSSize};
    case ShaderId::CopyDepthToColorMSPS: return {s::copyDepthToColorMSPS, s::copyDepthToColorMSPSSize};
    case ShaderId::CopyColorToDepthPS: return {s::copyColorToDepthPS, s::copyColorToDepthPSSize};
    case ShaderId::CopyColorToDepthMSPS: return {s::copyColorToDepthMSPS, s::copyColorToDepthMSPSSize};
    case ShaderId::TextureCopyResolvePS: return {s::textureCopyResolvePS, s::textureCopyResolvePSSize};
    case ShaderId::FbReadAllCS: return {s::fbReadAllCS, s::fbReadAllCSSize};
    case ShaderId::FbWriteColorCS: return {s::fbWriteColorCS, s::fbWriteColorCSSize};
    case ShaderId::FbWriteDepthCS: return {s::fbWriteDepthCS, s::fbWriteDepthCSSize};
    case ShaderId::FbWriteDepthMSCS: return {s::fbWriteDepthMSCS, s::fbWriteDepthMSCSSize};
    case ShaderId::RspProcessCS: return {s::rspProcessCS, s::rspProcessCSSize};
    case ShaderId::RspModifyCS: return {s::rspModifyCS, s::rspModifyCSSize};
    case ShaderId::RspWorldCS: return {s::rspWorldCS, s::rspWorldCSSize};
    case ShaderId::TileCopyPS: return {s::tileCopyPS, s::tileCopyPSSize};
    case ShaderId::FbReinterpretCS: return {s::fbReinterpretCS, s::fbReinterpretCSSize};
    case ShaderId::DrawAlphaCompositePS: return {s::drawAlphaCompositePS, s::drawAlphaCompositePSSize};
    case ShaderId::TextureDecodeCS: return {s::textureDecodeCS, s::textureDecodeCSSize};
    case ShaderId::VideoInterfacePS: return {s::videoInterfacePS, s::videoInterfacePSSize};
    case ShaderId::VideoInterfacePixelScalingPS:
        return {s::videoInterfacePixelScalingPS, s::videoInterfacePixelScalingPSSize};
    case ShaderId::IdleCS: return {s::idleCS, s::idleCSSize};
    case ShaderId::BlurCompositePS: return {s::blurCompositePS, s::blurCompositePSSize};
    }
    return {};
}

}  // namespace

ShaderBytecode shaderBytecode(ShaderId id, rhi::RenderShaderFormat format) noexcept {
    return format == rhi::RenderShaderFormat::SPIRV ? spirv(id) : ShaderBytecode{};
}

const char* shaderEntryPoint(ShaderId id) noexcept {
    switch (id) {
    case ShaderId::FullscreenVS: return "VSMain";
    case ShaderId::FbReadAllCS:
    case ShaderId::FbWriteColorCS:
    case ShaderId::FbWriteDepthCS:
    case ShaderId::FbWriteDepthMSCS:
    case ShaderId::RspProcessCS:
    case ShaderId::RspModifyCS:
    case ShaderId::RspWorldCS:
    case ShaderId::FbReinterpretCS:
    case ShaderId::TextureDecodeCS: return "CSMain";
    case ShaderId::IdleCS: return "CSMain";
    default: return "PSMain";
    }
}

std::vector<std::uint32_t> withTextureArrayLength(const void* spirv, std::uint64_t size, std::uint32_t length) {
    std::vector<std::uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), spirv, words.size() * 4);
    constexpr std::uint32_t opDecorate = 71, opSpecConstant = 50, decorationSpecId = 1;
    constexpr std::size_t headerWords = 5;
    std::uint32_t target = 0;
    bool found = false;
    for (int pass = 0; pass < 2; pass++) {
        for (std::size_t i = headerWords; i < words.size();) {
            const std::uint32_t opcode = words[i] & 0xFFFF;
            const std::uint32_t count = words[i] >> 16;
            if (count == 0 || i + count > words.size()) break;  // malformed: left as it is
            if (pass == 0 && opcode == opDecorate && count == 4 && words[i + 2] == decorationSpecId &&
                words[i + 3] == textureArrayLengthSpecId) {
                target = words[i + 1];
                found = true;
            } else if (pass == 1 && opcode == opSpecConstant && count == 4 && words[i + 2] == target) {
                words[i + 3] = length;
                return words;
            }
            i += count;
        }
        if (!found) break;
    }
    return words;
}

}  // namespace Kiln
