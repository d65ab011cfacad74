#include "render/core/gbi.h"

namespace Kiln {

GBIManager::GBIManager() = default;

GBIManager::~GBIManager() = default;

GBI& GBIManager::getRDPGBI() {
    GBI& rdp = m_records[static_cast<std::uint32_t>(GBIFamily::RDP)];
    if (rdp.family == 0) {
        // The raw RDP handlers are filled in here once the RDP command handlers exist; until
        // then every raw command finds an empty slot and is skipped over its full length.
        rdp.family = static_cast<std::uint32_t>(GBIFamily::RDP);
    }
    return rdp;
}

GBIHandler GBIManager::extendedHandler() const { return nullptr; }

}  // namespace Kiln
