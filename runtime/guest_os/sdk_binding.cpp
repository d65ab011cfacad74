/*
 * Ties guest code addresses to the OS routines found there. A table of rows is checked as a whole
 * by assign, which accepts it only if each routine occurs once and the addresses rise strictly.
 * The binary search behind find depends on that order. An accepted table keeps a view of the rows,
 * not a copy, so they must outlive it.
 */
#include "runtime/guest_os/internal/sdk_binding.h"

namespace zvk::guest_os {
namespace {

// The position of a name is the numeric value of its SdkRoutine, so names and enumerators must be
// kept in the same order.
constexpr std::string_view routine_names[sdk_binding_count] = {
    "osCreatePiManager", "__osEnqueueThread", "__osPopThread", "__osDispatchThread",
    "osCreateThread", "osFlashReInit", "osFlashInit", "osFlashReadStatus", "osFlashReadId",
    "osFlashClearStatus", "osFlashAllErase", "osFlashSectorErase", "osFlashWriteBuffer",
    "osFlashWriteArray", "osFlashReadArray", "osGetCount", "osRecvMesg", "osCreateMesgQueue",
    "osStartThread", "osStopThread", "osVirtualToPhysical", "osSendMesg", "osPiStartDma",
    "osInitialize", "osSetThreadPri", "osSetEventMesg", "osContInit", "osContStartReadData",
    "osContGetReadData", "osSetTime", "osGetTime", "osWritebackDCache", "osInvalICache",
    "osInvalDCache", "bzero", "osWritebackDCacheAll", "osViSetMode", "osViBlack", "osViSetEvent",
    "osSetIntMask", "osSpTaskLoad", "osSpTaskStartGo", "osSpTaskYielded",
    "osViGetCurrentFramebuffer", "osViGetNextFramebuffer", "osSpTaskYield",
    "osViSetSpecialFeatures", "osViSwapBuffer", "osGetThreadPri", "__osDequeueThread",
    "osDestroyThread", "osEPiStartDma", "__osSiRawStartDma", "osJamMesg", "osPiGetCmdQueue",
    "__osSetSR", "__osGetSR", "osSetTimer", "osYieldThread",
};

constexpr std::string_view us_r0 = "zvk-us-r0";

// Derives the offset from the address, as assign demands: 0x80072330 less the base 0x80000400
// gives 0x71F30.
#define ZVK_SDK_BINDING(address, routine) {address, #routine, us_r0, 0, (address) - resident_code_base},
constexpr SdkBinding us_r0_rows[] = {
#include "runtime/guest_os/sdk_bindings_zvk_us_r0.inc"
};
#undef ZVK_SDK_BINDING
static_assert(std::size(us_r0_rows) == sdk_binding_count);

}  // namespace

// There is no range check, so the routine must be one of the listed values.
std::string_view sdk_routine_name(SdkRoutine routine) noexcept {
    return routine_names[static_cast<std::size_t>(routine)];
}

// Compares exactly, including case, and leaves out untouched when nothing matches.
bool find_sdk_routine(std::string_view name, SdkRoutine& out) noexcept {
    for (std::size_t i = 0; i < sdk_binding_count; ++i) {
        if (routine_names[i] == name) {
            out = static_cast<SdkRoutine>(i);
            return true;
        }
    }
    return false;
}

// Finds the first row whose address is not below key, or last if there is none. For addresses 10,
// 20, 30 and key 20, the middle row 20 is kept as a candidate, then 10 is passed over, and the
// search ends on 20.
const SdkBinding* lower_bound_sdk_binding(const SdkBinding* first, const SdkBinding* last,
                                          std::uint32_t key) noexcept {
    std::size_t count = static_cast<std::size_t>(last - first);
    while (count > 0) {
        const std::size_t half = count / 2;
        const SdkBinding* middle = first + half;
        if (middle->guest_address < key) {
            first = middle + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// Results are gathered in local arrays first, so a refused table leaves the object as it was.
bool SdkBindingTable::assign(std::span<const SdkBinding> rows) noexcept {
    if (rows.size() != sdk_binding_count) return false;
    std::array<bool, sdk_binding_count> seen{};
    std::array<SdkRoutine, sdk_binding_count> routines{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SdkBinding& row = rows[i];
        SdkRoutine routine{};
        if (row.name == nullptr || !find_sdk_routine(row.name, routine)) return false;
        const auto r = static_cast<std::size_t>(routine);
        // With the row count already checked, known names without repeats mean that every routine
        // has exactly one row.
        if (seen[r]) return false;
        seen[r] = true;
        routines[i] = routine;
        if (i > 0 && row.guest_address <= rows[i - 1].guest_address) return false;
        if (row.revision.size() != 9 || row.revision != rows[0].revision) return false;
        // The lower bound is tested before the subtraction, which would otherwise wrap around.
        if (row.guest_address < resident_code_base || row.segment != 0 ||
            row.offset != row.guest_address - resident_code_base)
            return false;
    }
    m_rows = rows;
    m_routines = routines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The inverse of m_routines: it leads from a routine back to its row.
        m_rows_of_routine[static_cast<std::size_t>(routines[i])] = i;
        m_names[i] = rows[i].name;
    }
    return true;
}

std::uint64_t SdkBindingTable::find(std::uint32_t address) const noexcept {
    const SdkBinding* first = m_rows.data();
    const SdkBinding* last = first + m_rows.size();
    const SdkBinding* row = lower_bound_sdk_binding(first, last, address);
    // The end test must come first, since last cannot be read. It also covers an empty table,
    // where first equals last.
    if (row == last || row->guest_address != address) return no_sdk_binding;
    return static_cast<std::uint64_t>(row - first);
}

std::span<const SdkBinding> linked_sdk_bindings() noexcept { return us_r0_rows; }

}  // namespace zvk::guest_os
