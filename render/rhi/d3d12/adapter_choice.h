#pragma once
// Which DXGI adapter the device takes, decided over plain records so that several-adapter cases
// run without Direct3D.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rhi::d3d12 {

inline constexpr std::uint32_t adapterFlagRemote = 0x1;
inline constexpr std::uint32_t adapterFlagSoftware = 0x2;

struct AdapterRecord {
    std::string name;  // UTF-8
    std::uint32_t flags = 0;
    std::uint64_t dedicatedVideoMemory = 0;
};

/// DXGI names adapters in UTF-16; unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(std::u16string_view text);

/// Remote and software adapters are never listed nor chosen.
bool adapterUsable(const AdapterRecord& adapter);
std::vector<std::string> listedAdapterNames(std::span<const AdapterRecord> adapters);

/// Walks the adapters that created a device, in enumeration order.
class AdapterChoice {
public:
    explicit AdapterChoice(std::string preferredName) : m_preferredName(std::move(preferredName)) {}

    struct Verdict {
        bool replace = false;  // take this adapter, releasing the previous choice
        bool stop = false;     // the preferred name matched: enumerate no further
    };
    /// The first usable adapter, then only strictly more dedicated memory or the preferred name.
    Verdict consider(const AdapterRecord& adapter);

    bool chosen() const { return m_chosen; }

private:
    std::string m_preferredName;
    bool m_chosen = false;
    std::uint64_t m_memory = 0;
};

/// Index of the adapter chosen among `adapters` (all of which created a device), or -1.
int chooseAdapter(std::span<const AdapterRecord> adapters, const std::string& preferredName);

}  // namespace rhi::d3d12
