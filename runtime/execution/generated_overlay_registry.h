#pragma once
// The overlay registry: checks the translated image's section table once at installation, then
// hands out gates into translated functions of resident sections, verifying at each resolution
// that the table has not changed underneath it. An inconsistency seen after installation poisons
// it for good.
//
// Lock order: the registry mutex, then a gate's mutex, then the admission mutex.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/execution/internal/generated_overlay_table.h"
#include "runtime/execution/internal/overlay_dispatch_gate.h"

namespace zvk::execution {

inline constexpr std::uint32_t max_overlay_sections = 65'500;

struct OverlayGateResolution {
    OverlayStatus status = OverlayStatus::no_gate;
    std::shared_ptr<GeneratedOverlayDispatchGate> gate;
};

class GeneratedOverlayRegistry {
public:
    /// `lease_slot` null: each thread's own lease.
    GeneratedOverlayRegistry(std::uint8_t* ram_base, std::uint64_t ram_size,
                             InvocationLeaseSlot lease_slot = nullptr);
    ~GeneratedOverlayRegistry();
    GeneratedOverlayRegistry(const GeneratedOverlayRegistry&) = delete;
    GeneratedOverlayRegistry& operator=(const GeneratedOverlayRegistry&) = delete;

    /// Runs the translated function at `guest_address` for code already running inside an
    /// invocation of this registry, holding the registry mutex across the call.
    OverlayStatus dispatch_gate(std::uint32_t guest_address, std::uint8_t* rdram, zadezo_context* ctx);
    /// Shutdown: closes the admission and retires every gate. Running invocations finish.
    void release_all();

    std::uint64_t id() const noexcept { return m_id; }
    bool poisoned();
    /// The section addresses the image keeps as its live table; valid until the registry dies.
    std::vector<std::uint32_t> live_addresses();
    std::shared_ptr<GeneratedOverlayExecutionAdmission> admission();

private:
    friend OverlayStatus install_overlay_table(GeneratedOverlayRegistry& registry, OverlayStatus& status,
                                               std::unique_ptr<GeneratedOverlayTable> table);
    friend OverlayGateResolution resolve_overlay_gate(GeneratedOverlayRegistry& registry,
                                                      std::uint32_t guest_address);

    struct Hit {
        OverlayStatus status;
        GuestFunction entry;
    };
    OverlayStatus install(std::unique_ptr<GeneratedOverlayTable> table);
    Hit find_section(std::uint32_t guest_address);
    std::shared_ptr<GeneratedOverlayDispatchGate> gate_for(std::uint32_t guest_address, GuestFunction entry);
    bool inside() const noexcept;

    std::recursive_mutex m_mutex;
    std::uint8_t* const m_ram_base;
    const std::uint64_t m_ram_size;
    const InvocationLeaseSlot m_lease_slot;
    std::unique_ptr<GeneratedOverlayTable> m_table;
    // The image's live table points into this storage: it is replaced only by a later
    // installation and freed only with the registry.
    std::vector<std::uint32_t> m_live_addresses;
    std::vector<std::uint32_t> m_expected_addresses;
    std::vector<SectionLayout> m_layouts;
    std::map<std::uint32_t, std::shared_ptr<GeneratedOverlayDispatchGate>> m_gates;
    std::shared_ptr<GeneratedOverlayExecutionAdmission> m_admission;
    const std::uint64_t m_id;
    bool m_busy = false;
    bool m_poisoned = false;
};

/// Checks and takes over `table` (destroyed on any failure); the status is also stored in `status`.
OverlayStatus install_overlay_table(GeneratedOverlayRegistry& registry, OverlayStatus& status,
                                    std::unique_ptr<GeneratedOverlayTable> table);

/// The armed gate of the translated function at `guest_address` in a resident section.
OverlayGateResolution resolve_overlay_gate(GeneratedOverlayRegistry& registry, std::uint32_t guest_address);

struct GuestAddressMapping {
    std::uint32_t virtual_base = 0;
    std::uint32_t length = 0;
    std::uint32_t target = 0;
};

/// Maps an address outside the direct physical range through one mapping window.
std::uint32_t map_guest_address(std::uint32_t address, std::uint32_t physical_limit,
                                const GuestAddressMapping& mapping) noexcept;

}  // namespace zvk::execution
