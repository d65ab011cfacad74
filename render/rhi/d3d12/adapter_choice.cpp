#include "render/rhi/d3d12/adapter_choice.h"

namespace rhi::d3d12 {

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
        return verdict;
    }
    const bool preferred = !m_preferredName.empty() && adapter.name == m_preferredName;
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
