#pragma once
// SHA-256 as FIPS 180-4 defines it. Streaming, no allocation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zvk::diagnostics {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256() noexcept;
    void update(std::span<const std::uint8_t> bytes) noexcept;
    void update(std::string_view text) noexcept;
    /// Pads and returns the digest; the object then starts over as a fresh hash.
    Digest finish() noexcept;

    static Digest of(std::string_view text) noexcept;
    /// 64 lower-case hex characters.
    static std::string hex(const Digest& digest);

private:
    void compress(const std::uint8_t* block) noexcept;
    void reset() noexcept;

    std::array<std::uint32_t, 8> m_state{};
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_block_used = 0;
    std::uint64_t m_total_bytes = 0;
};

}  // namespace zvk::diagnostics
