/*
 * Validates a section table, then turns guest addresses into callable gates. Installation keeps
 * the layouts and a frozen copy of the addresses; each later request goes through find_section,
 * which compares the table with those copies, and gate_for, which keeps one gate per address. Code
 * outside an invocation asks for a gate and invokes it, while code already inside one calls
 * straight through dispatch_gate. The recursive mutex guards this state, and the busy flag tells
 * re-entry on the owning thread apart from a fresh call. Address mapping at the end is a separate,
 * stateless calculation.
 */
#include "runtime/execution/generated_overlay_registry.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "runtime/execution/memory_map.h"

namespace zvk::execution {
namespace {

// Registry identities: 1, 2, ...; once the counter wraps to 0 every later registry gets 0.
std::atomic<std::uint64_t> g_next_registry_id{1};

// A failed exchange reloads id, so the loop retries with the current value. A plain increment
// would step past 0 and hand out 1 again; here 0 stays, and install refuses a registry that has
// it.
std::uint64_t take_registry_id() noexcept {
    std::uint64_t id = g_next_registry_id.load();
    while (id != 0 && !g_next_registry_id.compare_exchange_weak(id, id + 1)) {
    }
    return id;
}

// Widening the first operand makes the whole sum 64-bit: 0xFFFF'FFFC + 4 + 4 gives 0x1'0000'0004
// instead of wrapping to 4.
std::uint64_t span_of(const SectionLayout& layout) noexcept {
    return std::uint64_t{layout.text_size} + layout.data_size + layout.bss_size;
}

// Clears the registry's busy flag when the call that set it ends.
class BusyScope {
public:
    // m_set is read before the body raises the flag. A nested scope finds it already raised and
    // leaves clearing it to the outer one.
    explicit BusyScope(bool& busy) noexcept : m_busy(busy), m_set(!busy) { m_busy = true; }
    ~BusyScope() {
        if (m_set) m_busy = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
    bool m_set;
};

}  // namespace

GeneratedOverlayRegistry::GeneratedOverlayRegistry(std::uint8_t* ram_base, std::uint64_t ram_size,
                                                   InvocationLeaseSlot lease_slot)
    : m_ram_base(ram_base), m_ram_size(ram_size),
      m_lease_slot(lease_slot != nullptr ? lease_slot : &thread_invocation_lease),
      m_admission(std::make_shared<GeneratedOverlayExecutionAdmission>()), m_id(take_registry_id()) {}

// Callers may still hold gates through shared pointers, and those gates know this registry by raw
// pointer, so they are retired before it goes away.
GeneratedOverlayRegistry::~GeneratedOverlayRegistry() { release_all(); }

bool GeneratedOverlayRegistry::poisoned() {
    const std::lock_guard lock(m_mutex);
    return m_poisoned;
}

std::vector<std::uint32_t> GeneratedOverlayRegistry::live_addresses() {
    const std::lock_guard lock(m_mutex);
    return m_live_addresses;
}

// Null after release_all, so anyone who wants to wait for running invocations must fetch it
// beforehand.
std::shared_ptr<GeneratedOverlayExecutionAdmission> GeneratedOverlayRegistry::admission() {
    const std::lock_guard lock(m_mutex);
    return m_admission;
}

// The slot is called anew each time, so the answer is about the calling thread.
bool GeneratedOverlayRegistry::inside() const noexcept { return m_lease_slot().registry == this; }

OverlayStatus install_overlay_table(GeneratedOverlayRegistry& registry, OverlayStatus& status,
                                    std::unique_ptr<GeneratedOverlayTable> table) {
    status = registry.install(std::move(table));
    return status;
}

OverlayStatus GeneratedOverlayRegistry::install(std::unique_ptr<GeneratedOverlayTable> table) {
    const std::lock_guard lock(m_mutex);
    if (m_busy) return OverlayStatus::busy;
    if (m_poisoned) return OverlayStatus::poisoned;
    if (m_id == 0) return OverlayStatus::no_identity;
    // Must come before the live addresses are replaced, since an installed table still writes into
    // that storage.
    if (m_table) return OverlayStatus::table_installed;
    if (!table) return OverlayStatus::no_table_given;

    // Raised only after the refusals above, so that a refused nested call does not clear the flag
    // of the call around it. The guard clears it on each return and on exceptions.
    m_busy = true;
    struct ClearBusy {
        bool& busy;
        ~ClearBusy() { busy = false; }
    } clear_busy{m_busy};

    const std::uint32_t n = table->section_count();
    // The count is read again here and once more after the loop, because the checks mean nothing
    // if it changes while they run.
    if (n < 1 || n > max_overlay_sections || table->section_count() != n) return OverlayStatus::section_count;

    std::vector<std::uint32_t> addresses(n, 0);
    // The table may keep a span into this vector. Moving the vector into the member keeps the same
    // heap buffer, whereas a copy would leave that span pointing at freed memory.
    const bool filled = table->install_section_addresses(addresses);
    // The table now reads and writes this storage as the image's live table: keep it alive even
    // when installation fails further on.
    m_live_addresses = std::move(addresses);
    if (!filled) return OverlayStatus::section_addresses;
    const std::vector<std::uint32_t>& live = m_live_addresses;

    struct Span {
        std::uint64_t begin, end;
    };
    std::vector<SectionLayout> layouts(n);
    std::vector<Span> resident;
    for (std::uint32_t s = 0; s < n; ++s) {
        SectionLayout& layout = layouts[s];
        if (!table->section_record(s, layout)) return OverlayStatus::section_layout;
        const std::uint64_t sum = span_of(layout);
        if (layout.text_size == 0 || layout.text_size % 4 != 0 || layout.data_size % 4 != 0 ||
            layout.bss_size % 4 != 0 || sum > 0xFFFF'FFFFull)
            return OverlayStatus::section_layout;
        // A relocatable section has no place in RAM yet, so it must start at 0 and skips the range
        // and overlap checks.
        if (layout.relocatable) {
            if (live[s] != 0) return OverlayStatus::relocatable_address;
            continue;
        }
        // The subtraction that follows needs the KSEG0 bit set, or it would wrap.
        if (live[s] == 0 || (live[s] & execution::kseg0_base) == 0) return OverlayStatus::section_addresses;
        const std::uint64_t offset = live[s] - execution::kseg0_base;
        if (offset + sum > m_ram_size) return OverlayStatus::section_addresses;
        resident.push_back({offset, offset + sum});
    }
    // Once sorted, comparing neighbours is enough to find an overlap. Ends are exclusive: 0x400 to
    // 0x580 followed by a section at 0x580 passes, one at 0x57C does not.
    std::sort(resident.begin(), resident.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < resident.size(); ++i)
        if (resident[i - 1].end > resident[i].begin) return OverlayStatus::section_layout;
    if (table->section_count() != n) return OverlayStatus::section_count;

    m_layouts = std::move(layouts);
    // A copy the table cannot reach; find_section compares it with the live addresses to notice a
    // resident section that moved.
    m_expected_addresses = m_live_addresses;
    m_table = std::move(table);
    return OverlayStatus::done;
}

// Walks the sections in order, comparing live and expected addresses of the resident ones up to
// the hit. A moved section poisons the registry, while a changed layout or count only fails this
// request. A done status can still carry a null entry when no function starts at the address.
GeneratedOverlayRegistry::Hit GeneratedOverlayRegistry::find_section(std::uint32_t guest_address) {
    if (guest_address % 4 != 0) return {OverlayStatus::not_resident_code, nullptr};
    std::uint32_t hit = 0;
    bool found = false;
    for (std::uint32_t s = 0; s < m_layouts.size() && !found; ++s) {
        if (m_layouts[s].relocatable) continue;
        if (s >= m_expected_addresses.size() || s >= m_live_addresses.size() ||
            m_expected_addresses[s] != m_live_addresses[s]) {
            m_poisoned = true;
            return {OverlayStatus::poisoned, nullptr};
        }
        const std::uint64_t base = m_live_addresses[s];
        // Only the text part counts, so addresses in data or bss miss.
        if (base <= guest_address && guest_address < base + m_layouts[s].text_size) {
            hit = s;
            found = true;
        }
    }
    if (!found) return {OverlayStatus::not_resident_code, nullptr};
    SectionLayout current;
    if (m_table->section_count() != m_layouts.size() || !m_table->section_record(hit, current) ||
        current != m_layouts[hit])
        return {OverlayStatus::section_layout, nullptr};
    return {OverlayStatus::done, m_table->lookup_function(guest_address)};
}

// Reuses the stored gate only while it is armed and still leads to the same function. Otherwise it
// retires the gate and poisons the registry, so callers must test m_poisoned before reading null
// as "no function here".
std::shared_ptr<GeneratedOverlayDispatchGate> GeneratedOverlayRegistry::gate_for(std::uint32_t guest_address,
                                                                                 GuestFunction entry) {
    if (entry == nullptr) return nullptr;
    const auto found = m_gates.find(guest_address);
    if (found == m_gates.end()) {
        auto gate = std::make_shared<GeneratedOverlayDispatchGate>(this, m_admission, entry, m_ram_base, m_lease_slot);
        m_gates.emplace(guest_address, gate);
        return gate;
    }
    GeneratedOverlayDispatchGate& gate = *found->second;
    const std::lock_guard lock(gate.m_mutex);
    if (gate.armed_locked() && gate.m_registry == this && gate.m_function == entry) return found->second;
    gate.retire_locked();
    m_poisoned = true;
    return nullptr;
}

OverlayGateResolution resolve_overlay_gate(GeneratedOverlayRegistry& registry, std::uint32_t guest_address) {
    try {
        const std::lock_guard lock(registry.m_mutex);
        // Other threads wait at the mutex, so a raised flag means re-entry on this thread or a
        // released registry. A thread inside an invocation is let through, and after release it
        // gets no_table below.
        if (registry.m_busy && !registry.inside()) return {OverlayStatus::busy, nullptr};
        if (registry.m_poisoned) return {OverlayStatus::poisoned, nullptr};
        if (!registry.m_table) return {OverlayStatus::no_table, nullptr};
        const BusyScope busy(registry.m_busy);
        const GeneratedOverlayRegistry::Hit hit = registry.find_section(guest_address);
        if (hit.status != OverlayStatus::done) return {hit.status, nullptr};
        std::shared_ptr<GeneratedOverlayDispatchGate> gate = registry.gate_for(guest_address, hit.entry);
        if (registry.m_poisoned) return {OverlayStatus::poisoned, nullptr};
        if (gate && overlay_gate_is_armed(*gate)) return {OverlayStatus::done, std::move(gate)};
        return {OverlayStatus::not_resident_code, nullptr};
    } catch (const std::bad_alloc&) {
        return {OverlayStatus::out_of_memory, nullptr};
    } catch (...) {
        return {OverlayStatus::exception, nullptr};
    }
}

OverlayStatus GeneratedOverlayRegistry::dispatch_gate(std::uint32_t guest_address, std::uint8_t* rdram,
                                                      zadezo_context* ctx) {
    const std::lock_guard lock(m_mutex);
    if (!inside()) return OverlayStatus::no_gate;
    if (rdram == nullptr || ctx == nullptr || rdram != m_ram_base) return OverlayStatus::bad_arguments;
    if (m_poisoned) return OverlayStatus::poisoned;
    if (!m_table) return OverlayStatus::no_table;
    // Copied out so that the gate's lock ends with the try block and is not held during the call.
    // Exceptions thrown by the called function pass on to the caller.
    GuestFunction function = nullptr;
    try {
        const Hit hit = find_section(guest_address);
        if (hit.status != OverlayStatus::done) return hit.status;
        const std::shared_ptr<GeneratedOverlayDispatchGate> gate = gate_for(guest_address, hit.entry);
        if (m_poisoned) return OverlayStatus::poisoned;
        if (!gate) return OverlayStatus::not_resident_code;
        const std::lock_guard gate_lock(gate->m_mutex);
        if (!gate->armed_locked()) return OverlayStatus::not_resident_code;
        function = gate->m_function;
    } catch (const std::bad_alloc&) {
        return OverlayStatus::out_of_memory;
    }
    // Still under the recursive registry mutex: the called code may come back here on this thread.
    function(rdram, ctx);
    return OverlayStatus::done;
}

void GeneratedOverlayRegistry::release_all() {
    const std::lock_guard lock(m_mutex);
    // Never cleared again, so later installs answer busy.
    m_busy = true;
    // New invocations are shut out before the gates are retired. The null test lets the destructor
    // repeat a release already made.
    if (m_admission) m_admission->close();
    for (auto& [address, gate] : m_gates) {
        const std::lock_guard gate_lock(gate->m_mutex);
        gate->retire_locked();
    }
    m_table.reset();
    m_admission.reset();
    m_gates.clear();
    m_layouts.clear();
    m_expected_addresses.clear();
}

// An address that is direct and below the limit stays as it is; otherwise the window is tried,
// first by virtual address, then by physical alias. With a window of 0x1000 bytes at 0x0400'0000
// and target 0x8030'0000, both 0x0400'0010 and 0x8400'0010 give 0x8030'0010.
std::uint32_t map_guest_address(std::uint32_t address, std::uint32_t physical_limit,
                                const GuestAddressMapping& mapping) noexcept {
    const std::uint32_t physical = address & 0x1FFF'FFFF;
    const bool direct = address <= 0x1FFF'FFFF || (address >= 0x8000'0000 && address <= 0xBFFF'FFFF);
    if (direct && physical < physical_limit) return address;
    if (mapping.length == 0) return address;
    // Subtracting before comparing avoids computing base plus length, which could wrap.
    if (mapping.virtual_base <= address && address - mapping.virtual_base < mapping.length)
        return address - mapping.virtual_base + mapping.target;
    const std::uint32_t base_physical = mapping.virtual_base & 0x1FFF'FFFF;
    if (direct && base_physical <= physical && physical - base_physical < mapping.length)
        return physical - base_physical + mapping.target;
    return address;
}

}  // namespace zvk::execution
