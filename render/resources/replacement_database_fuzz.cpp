// Arbitrary text as a pack's "kiln.json": parsing and reading end in the database or in the JSON
// library's exception, and what is written from a database reads back as the same document.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "render/resources/replacement_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Kiln::ReplacementDatabase database;
    try {
        database = Kiln::ReplacementDatabase::read(nlohmann::json::parse(data, data + size));
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    const nlohmann::json written = database.write();
    const Kiln::ReplacementDatabase again = Kiln::ReplacementDatabase::read(written);
    if (again.write() != written || again.hashIndex != database.hashIndex) {
        __builtin_trap();
    }
    for (const Kiln::ReplacementTexture& texture : database.textures) {
        database.resolveOperation(texture.path, texture.operation);
        database.resolveShift(texture.path, texture.shift);
    }
    try {
        // Serialising refuses text that is not UTF-8, as the saving operation reports.
        (void)written.dump(4);
    } catch (const nlohmann::json::type_error&) {
    }
    return 0;
}
