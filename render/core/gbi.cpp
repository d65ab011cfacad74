/*
 * Builds the RDP command table on first request and names the handler for extended commands.
 */
#include "render/core/gbi.h"

#include "render/core/display_list_handlers.h"

namespace Kiln {

GBIManager::GBIManager() { fillDisplayListHandlerTable(); }

GBIManager::~GBIManager() = default;

GBI& GBIManager::getRDPGBI() {
    GBI& rdp = m_records[static_cast<std::uint32_t>(GBIFamily::RDP)];
    // Family 0 marks a record not yet set up.
    if (rdp.family == 0) {
        rdp.family = static_cast<std::uint32_t>(GBIFamily::RDP);
        GBI::setupRDP(rdp, false);
    }
    return rdp;
}

GBIHandler GBIManager::extendedHandler() const { return dispatchExtendedCommand; }

}  // namespace Kiln
