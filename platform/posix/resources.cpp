#include "platform/resources.h"

// Defined by the program's generated resource table, when it has one; weak, so that a program
// built without blocks links and finds none.
extern "C" {
extern const zvk::platform::EmbeddedResource zvk_resource_table[] __attribute__((weak));
extern const std::size_t zvk_resource_count __attribute__((weak));
}

namespace zvk::platform {

std::optional<std::span<const std::byte>> find_resource(std::uint32_t id) noexcept {
    if (&zvk_resource_count == nullptr || zvk_resource_table == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < zvk_resource_count; ++i) {
        const EmbeddedResource& resource = zvk_resource_table[i];
        if (resource.id == id) return std::span<const std::byte>(resource.begin, resource.end);
    }
    return std::nullopt;
}

}  // namespace zvk::platform
