#pragma once
// SHA-256 as FIPS 180-4 defines it. Streaming, no allocation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zvk::diagnostics {

/// The two implementations of the compression; the portable one serves every CPU.
enum class Sha256Engine { portable, cpu_extensions };

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    /// With the CPU's SHA extensions where present.
    Sha256() noexcept;
    /// With `engine`, or the portable code where `engine` cannot run.
    explicit Sha256(Sha256Engine engine) noexcept;
    static bool engine_available(Sha256Engine engine) noexcept;
    void update(std::span<const std::uint8_t> bytes) noexcept;
    void update(std::string_view text) noexcept;
    /// Pads and returns the digest; the object then starts over as a fresh hash.
    Digest finish() noexcept;

    static Digest of(std::string_view text) noexcept;
    /// 64 lower-case hex characters.
    static std::string hex(const Digest& digest);

    using Blocks = void (*)(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t blocks) noexcept;

private:
    void compress(const std::uint8_t* block) noexcept { m_blocks(m_state, block, 1); }
    void reset() noexcept;

    Blocks m_blocks;
    std::array<std::uint32_t, 8> m_state{};
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_block_used = 0;
    std::uint64_t m_total_bytes = 0;
};

}  // namespace zvk::diagnostics
