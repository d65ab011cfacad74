#pragma once
// The embedded bytecode of the renderer's fixed shaders, picked by the render interface's shader
// format. Only SPIR-V is built here: DXIL has no compiler on this build's platform, so the
// Direct3D 12 form is absent and gets no bytecode, like any other format.

#include <cstdint>

#include "render/rhi/rhi.h"

namespace Kiln {

enum class ShaderId : std::uint32_t {
    FullscreenVS,
    FbChangesDrawColorPS,
    FbChangesDrawDepthPS,
    CopyDepthToColorPS,
    CopyDepthToColorMSPS,  // any sample count of 2, 4 or 8: the shader reads the count
    CopyColorToDepthPS,
    CopyColorToDepthMSPS,
    TextureCopyResolvePS,
    FbReadAllCS,
    FbWriteColorCS,
    FbWriteDepthCS,
    FbWriteDepthMSCS,
    RspProcessCS,
    RspModifyCS,
    RspWorldCS,
    TileCopyPS,
    FbReinterpretCS,
    DrawAlphaCompositePS,
    VideoInterfacePS,
    VideoInterfacePixelScalingPS,
    IdleCS,
    BlurCompositePS,
};

struct ShaderBytecode {
    const void* data = nullptr;
    std::uint64_t size = 0;
};

/// No bytecode (null, 0) for a format that has none.
ShaderBytecode shaderBytecode(ShaderId id, rhi::RenderShaderFormat format) noexcept;

/// "VSMain", "PSMain" or "CSMain" by the shader's stage.
const char* shaderEntryPoint(ShaderId id) noexcept;

}  // namespace Kiln
