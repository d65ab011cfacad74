/*
 * Passes the bytes straight to xxHash's one-shot 64-bit function, keeping that library's header
 * out of hashing.h.
 */
#include "render/core/hashing.h"

#include <xxhash.h>

namespace Kiln {

std::uint64_t xxh3Hash(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

}  // namespace Kiln
