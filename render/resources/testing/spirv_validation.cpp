#include "render/resources/testing/spirv_validation.h"

#include <spirv-tools/libspirv.h>

namespace Kiln {

std::string validateSpirv(const std::uint32_t* words, std::size_t wordCount) {
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
    spv_const_binary_t binary{words, wordCount};
    spv_diagnostic diagnostic = nullptr;
    const spv_result_t result = spvValidate(context, &binary, &diagnostic);
    std::string message;
    if (result != SPV_SUCCESS) {
        message = diagnostic != nullptr ? diagnostic->error : "invalid";
    }
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    return message;
}

std::vector<std::uint32_t> assembleSpirv(const std::string& text, std::string& error) {
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
    spv_binary binary = nullptr;
    spv_diagnostic diagnostic = nullptr;
    std::vector<std::uint32_t> words;
    if (spvTextToBinary(context, text.c_str(), text.size(), &binary, &diagnostic) == SPV_SUCCESS) {
        words.assign(binary->code, binary->code + binary->wordCount);
    } else {
        error = diagnostic != nullptr ? diagnostic->error : "assembly failed";
    }
    spvBinaryDestroy(binary);
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    return words;
}

}  // namespace Kiln
