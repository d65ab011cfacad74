#pragma once
// The embedded bytecode of the renderer's fixed shaders, picked by the render interface's shader
// format. Only SPIR-V is built here: DXIL has no compiler on this build's platform, so the
// Direct3D 12 form is absent and gets no bytecode, like any other format.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/rhi/rhi.h"

namespace Kiln {

enum class ShaderId : std::uint32_t {
    FullscreenVS,
    BicubicScalingCS,
    BoxFilterCS,
    TextureFilterCS,
    ComposePS,
    VisualizationPS,
    PostProcessPS,
    FbChangesClearCS,
    FbChangesDrawColorPS,
    FbChangesDrawDepthPS,
    FbReadChangesCS,
    FbReadAllCS,
    CopyDepthToColorPS,
    CopyDepthToColorMSPS,  // any sample count of 2, 4 or 8: the shader reads the count
    CopyColorToDepthPS,
    CopyColorToDepthMSPS,
    TextureCopyPS,
    TextureCopyResolvePS,
    FadePS,
    FadeMSPS,
    FbWriteColorCS,
    FbWriteColorPairCS,
    FbWriteColorRandomDitherCS,
    FbWriteColorPairRandomDitherCS,
    FbWriteDepthCS,
    FbWriteDepthMSCS,
    HistogramAverageCS,
    HistogramClearCS,
    HistogramSetCS,
    LuminanceHistogramCS,
    RspProcessCS,
    RspModifyCS,
    RspSmoothNormalCS,
    RspVertexTestZCS,
    RspVertexTestZMSCS,
    RspWorldCS,
    TileCopyPS,
    FbReinterpretCS,
    DrawAlphaCompositePS,
    TextureDecodeCS,
    VideoInterfacePS,
    VideoInterfacePixelScalingPS,
    IdleCS,
    BlurCompositePS,
    OverlayVS,
    OverlayPS,
    DropPS,
    BrushVS,
    BrushPS,
    MaskVS,
    MaskPS,
    ReceiverVS,
    ReceiverPS,
};

inline constexpr std::size_t shaderIdCount = 53;

struct ShaderBytecode {
    const void* data = nullptr;
    std::uint64_t size = 0;
};

/// No bytecode (null, 0) for a format that has none.
ShaderBytecode shaderBytecode(ShaderId id, rhi::RenderShaderFormat format) noexcept;

/// "VSMain", "PSMain" or "CSMain" by the shader's stage; the overlay shaders' own names.
const char* shaderEntryPoint(ShaderId id) noexcept;

/// The specialisation constant of the raster pixel shaders that sizes both texture arrays.
inline constexpr std::uint32_t textureArrayLengthSpecId = 5;

/// A copy of a SPIR-V module whose specialisation constant `textureArrayLengthSpecId`, when it
/// has one, defaults to `length`: the raster layout's declared array length, below 8,192 on
/// devices without descriptor indexing. Folding the module's constants then keeps the right
/// length, and a pipeline that passes no value for the constant gets it too.
std::vector<std::uint32_t> withTextureArrayLength(const void* spirv, std::uint64_t size, std::uint32_t length);

}  // namespace Kiln
