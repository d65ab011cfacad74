/*
 * Wraps the SPIRV-Tools C calls so that callers deal only in strings and word vectors. Validating
 * and assembling each make their own context, copy out the message or the words, and only then
 * destroy the library's objects. The other two helpers need no library.
 */
#include "render/resources/testing/spirv_validation.h"

#include <spirv-tools/libspirv.h>

#include <cstring>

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

std::vector<std::uint32_t> spirvWords(const std::vector<std::uint8_t>& bytes) {
    // The division drops trailing bytes that fill no word: 10 bytes give 2 words. The copy keeps
    // the host's byte order.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::size_t countSpirvOpcode(const std::vector<std::uint32_t>& words, std::uint32_t opcode) {
    std::size_t count = 0;
    // Instructions follow the five-word header, each starting with its word count above its
    // opcode: 0x00040015 is opcode 21, four words long. A count of zero would never advance, so it
    // ends the walk.
    for (std::size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
        count += (words[i] & 0xFFFF) == opcode;
    }
    return count;
}

}  // namespace Kiln
