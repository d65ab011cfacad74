/*
 * Chooses one adapter from plain records and converts adapter names to UTF-8. chooseAdapter feeds
 * the records in order to AdapterChoice, which keeps just the memory size of its current pick,
 * while the caller keeps the index. Listing and choosing share one usability filter, so a listed
 * name is also one that can be preferred.
 */
#include "render/rhi/d3d12/adapter_choice.h"

namespace rhi::d3d12 {

std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra increment skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            i++;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // Only this unit is consumed, so whatever follows a lone surrogate is still decoded by
            // itself.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

bool adapterUsable(const AdapterRecord& adapter) {
    return (adapter.flags & (adapterFlagRemote | adapterFlagSoftware)) == 0;
}

std::vector<std::string> listedAdapterNames(std::span<const AdapterRecord> adapters) {
    std::vector<std::string> names;
    for (const AdapterRecord& adapter : adapters) {
        if (adapterUsable(adapter)) {
            names.push_back(adapter.name);
        }
    }
    return names;
}

AdapterChoice::Verdict AdapterChoice::consider(const AdapterRecord& adapter) {
    Verdict verdict;
    if (!adapterUsable(adapter)) {
        // The default verdict neither replaces nor stops, and the remembered memory stays
        // untouched.
        return verdict;
    }
    const bool preferred = !m_preferredName.empty() && adapter.name == m_preferredName;
    // The strict comparison keeps the earlier adapter on a tie, and the m_chosen test lets a first
    // adapter with no dedicated memory win. A preferred match wins whatever its memory.
    verdict.replace = !m_chosen || adapter.dedicatedVideoMemory > m_memory || preferred;
    if (verdict.replace) {
        m_chosen = true;
        m_memory = adapter.dedicatedVideoMemory;
        verdict.stop = preferred;
    }
    return verdict;
}

int chooseAdapter(std::span<const AdapterRecord> adapters, const std::string& preferredName) {
    AdapterChoice choice(preferredName);
    int chosen = -1;
    for (std::size_t i = 0; i < adapters.size(); i++) {
        const AdapterChoice::Verdict verdict = choice.consider(adapters[i]);
        if (verdict.replace) {
            chosen = static_cast<int>(i);
        }
        if (verdict.stop) {
            break;
        }
    }
    return chosen;
}

}  // namespace rhi::d3d12
