#pragma once
// The two hashes of the renderer: XXH3 64-bit with seed 0 over a key's bytes, and FNV-1a 64 over
// an integer's or pointer's bytes, least significant first, for hash maps keyed by them.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Kiln {

std::uint64_t xxh3Hash(const void* data, std::size_t size);

template <typename Key>
    requires std::has_unique_object_representations_v<Key>
std::uint64_t xxh3Hash(const Key& key) {
    return xxh3Hash(&key, sizeof(key));
}

template <std::integral Integer>
constexpr std::uint64_t fnv1aHash(Integer value) {
    auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (std::size_t i = 0; i < sizeof(Integer); i++) {
        hash = (hash ^ static_cast<std::uint8_t>(bits & 0xFF)) * 0x100000001B3ULL;
        if constexpr (sizeof(Integer) > 1) {
            bits = static_cast<decltype(bits)>(bits >> 8);
        }
    }
    return hash;
}

inline std::uint64_t fnv1aHash(const void* pointer) { return fnv1aHash(reinterpret_cast<std::uintptr_t>(pointer)); }

/// The hasher of maps keyed by an integer or a pointer.
struct FnvHash {
    template <std::integral Integer>
    std::size_t operator()(Integer value) const {
        return static_cast<std::size_t>(fnv1aHash(value));
    }
    std::size_t operator()(const void* pointer) const { return static_cast<std::size_t>(fnv1aHash(pointer)); }
};

}  // namespace Kiln
