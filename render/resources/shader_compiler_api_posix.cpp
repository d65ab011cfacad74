// Without the DirectX Shader Compiler and Direct3D 12 (every POSIX build) the classes do not
// exist: creation reports so, and the shader compiler treats it as any failed creation.
#include "render/resources/shader_compiler_api.h"

namespace Kiln {

namespace {

class AbsentDxc final : public DxcApi {
public:
    HResult createCompiler(std::unique_ptr<DxcCompilerApi>&) override { return hresultClassNotRegistered; }
    HResult createUtils(std::unique_ptr<DxcUtilsApi>&) override { return hresultClassNotRegistered; }
    HResult createLinker(std::unique_ptr<DxcLinkerApi>&) override { return hresultClassNotRegistered; }
};

class AbsentShaderCache final : public ShaderCacheApi {
public:
    HResult createSession(rhi::RenderDevice*, const ShaderCacheSessionDesc&,
                          std::unique_ptr<ShaderCacheSessionApi>&) override {
        return hresultNoInterface;
    }
};

}  // namespace

DxcApi& systemDxcApi() {
    static AbsentDxc dxc;
    return dxc;
}

ShaderCacheApi& systemShaderCacheApi() {
    static AbsentShaderCache cache;
    return cache;
}

}  // namespace Kiln
