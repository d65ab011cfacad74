#pragma once
// Blocks of read-only bytes built into the running program, each under a numeric id: the stand-in
// for the data resources a program carries in its image. The build embeds them
// (`zvk_add_resources`); they are mapped with the program, so finding one reads nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zvk::platform {

/// One block as the build lays it out in the program: the table of a program's blocks is
/// `zvk_resource_table` (`zvk_resource_count` entries), which a program without blocks lacks.
struct EmbeddedResource {
    std::uint32_t id;
    const std::byte* begin;
    const std::byte* end;
};

/// The bytes of the running program's resource `id`; nothing when it carries no such block.
std::optional<std::span<const std::byte>> find_resource(std::uint32_t id) noexcept;

}  // namespace zvk::platform
