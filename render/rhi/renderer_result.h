#pragma once
// Support-log lines for the swap chains' present, acquire and resize results. Each API and
// operation reports its first result and every change of result, up to 16 lines, then one limit
// line, then nothing, so a device that keeps failing cannot flood the log.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace rhi {

enum class RendererResultApi : std::uint32_t { D3D12 = 1, VULKAN = 2 };
enum class RendererResultOperation : std::uint32_t { PRESENT = 0, ACQUIRE = 1, RESIZE = 2 };

/// The slots and counters behind the lines; lock-free, callable from any thread.
class RendererResultLines {
public:
    static constexpr std::uint32_t lineLimit = 16;

    /// The line to append for this result, or empty when nothing is to be written.
    std::string record(std::uint32_t api, std::uint32_t operation, std::uint32_t resultCode) noexcept;

private:
    static constexpr std::uint64_t noResult = ~std::uint64_t{0};
    std::array<std::atomic<std::uint64_t>, 6> m_last{noResult, noResult, noResult, noResult, noResult, noResult};
    std::array<std::atomic<std::uint32_t>, 6> m_count{};
};

/// api 1 Direct3D 12 or 2 Vulkan; operation 0 present, 1 acquire or 2 resize. Anything else
/// writes nothing. Appends to the support log through the process-wide table.
void recordRendererResult(std::uint32_t api, std::uint32_t operation, std::uint32_t resultCode) noexcept;

/// Where the lines go: the support log (runtime/diagnostics). The Windows cross build, which
/// builds the render interface without the diagnostics, writes them to standard error instead.
void appendRendererResultLine(std::string_view line) noexcept;

inline void recordRendererResult(RendererResultApi api, RendererResultOperation operation,
                                 std::uint32_t resultCode) noexcept {
    recordRendererResult(static_cast<std::uint32_t>(api), static_cast<std::uint32_t>(operation), resultCode);
}

}  // namespace rhi
