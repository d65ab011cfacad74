#pragma once
// The RSP's vector unit and data memory as the translated audio microcode calls them: one
// operation per pair of vector instruction and element that the translations use, each with its
// element fixed in its name, so the generated code passes only registers.

#include <cstddef>
#include <cstdint>

namespace zvk::audio {

/// One 16-byte vector register. RSP byte i (big-endian numbering) is host byte 15 - i, so
/// element j is host lane 7 - j in host byte order; flags hold 0xFFFF or 0 per lane.
struct alignas(16) RspVector {
    std::uint16_t lane[8];
};
static_assert(sizeof(RspVector) == 16);

/// The whole vector unit; generated code addresses its members by offset, so the order is fixed.
struct alignas(16) VectorUnitState {
    RspVector vr[32];
    RspVector acc_high;
    RspVector acc_middle;
    RspVector acc_low;
    RspVector not_equal;
    RspVector carry;
    RspVector clip;
    RspVector compare;
    RspVector reserved[2];  // untouched by every operation, saved and restored with the rest
};
static_assert(sizeof(VectorUnitState) == 41 * 16);
static_assert(offsetof(VectorUnitState, acc_high) == 0x200 && offsetof(VectorUnitState, acc_low) == 0x220);
static_assert(offsetof(VectorUnitState, compare) == 0x260 && offsetof(VectorUnitState, reserved) == 0x270);

/// The RSP data memory, one process-wide instance: 1,024 words in host byte order, so DMEM byte
/// address a is host byte a XOR 3. Every byte address is taken modulo 4,096 on its own, so
/// multi-byte accesses wrap from the end to the start and need no alignment.
struct alignas(16) RspDmem {
    std::uint32_t words[1024];
};
inline constexpr std::uint32_t rsp_dmem_size = 0x1000;
inline constexpr std::uint32_t rsp_dmem_mask = 0xFFF;
extern RspDmem rsp_dmem;

inline std::uint8_t rsp_dmem_byte(std::uint32_t address) noexcept {
    return reinterpret_cast<const std::uint8_t*>(rsp_dmem.words)[(address & rsp_dmem_mask) ^ 3];
}
inline void rsp_set_dmem_byte(std::uint32_t address, std::uint8_t value) noexcept {
    reinterpret_cast<std::uint8_t*>(rsp_dmem.words)[(address & rsp_dmem_mask) ^ 3] = value;
}
void clear_rsp_dmem() noexcept;

}  // namespace zvk::audio

// The operation table: exactly the pairs of instruction and element (or selector, for the
// computational operations) that the translations call, grouped by signature. A regenerated
// translation that needs another pair adds a row here; its definition follows from the row.
#define ZVK_RSP_COMPUTE_OPERATIONS(X)                                                                          \
    X(vadd, 0) X(vadd, 3) X(vadd, 6) X(vadd, 9) X(vadd, 11) X(vadd, 12) X(vadd, 13) X(vadd, 14) X(vadd, 15)    \
    X(vaddc, 10) X(vaddc, 13)                                                                                  \
    X(vand, 8) X(vand, 9) X(vand, 10) X(vand, 11) X(vand, 14) X(vand, 15)                                      \
    X(vge, 8) X(vge, 11)                                                                                       \
    X(vlt, 8) X(vlt, 11)                                                                                       \
    X(vmacf, 0)                                                                                                \
    X(vmadh, 8) X(vmadh, 9) X(vmadh, 10) X(vmadh, 11) X(vmadh, 12) X(vmadh, 13) X(vmadh, 14) X(vmadh, 15)      \
    X(vmadm, 12)                                                                                               \
    X(vmadn, 4) X(vmadn, 8) X(vmadn, 9) X(vmadn, 10) X(vmadn, 11) X(vmadn, 12)                                 \
    X(vmudh, 8) X(vmudh, 14)                                                                                   \
    X(vmudl, 10) X(vmudl, 13)                                                                                  \
    X(vmudm, 8) X(vmudm, 9) X(vmudm, 11) X(vmudm, 13) X(vmudm, 15)                                             \
    X(vmudn, 4) X(vmudn, 9) X(vmudn, 10) X(vmudn, 12)                                                          \
    X(vmulf, 8) X(vmulf, 9) X(vmulf, 10) X(vmulf, 11) X(vmulf, 12) X(vmulf, 13) X(vmulf, 14) X(vmulf, 15)      \
    X(vor, 0)                                                                                                  \
    X(vsub, 0)                                                                                                 \
    X(vxor, 0)
#define ZVK_RSP_MOVE_OPERATIONS(X) \
    X(vmov, 8) X(vmov, 9) X(vmov, 10) X(vmov, 11) X(vmov, 12) X(vmov, 13) X(vmov, 14) X(vmov, 15)
#define ZVK_RSP_LOAD_OPERATIONS(X)                                                                             \
    X(ldv, 0) X(ldv, 4) X(ldv, 8) X(llv, 0) X(llv, 4) X(llv, 8) X(llv, 12) X(lqv, 0) X(lrv, 0) X(lsv, 0)         \
    X(lsv, 14)
#define ZVK_RSP_STORE_OPERATIONS(X)                                                                            \
    X(sdv, 0) X(slv, 0) X(slv, 12) X(sqv, 0) X(ssv, 0) X(ssv, 2) X(ssv, 4) X(ssv, 6) X(ssv, 7) X(ssv, 8)          \
    X(ssv, 10) X(ssv, 12) X(ssv, 14)
#define ZVK_RSP_MFC2_OPERATIONS(X) X(mfc2, 2) X(mfc2, 8)
#define ZVK_RSP_MTC2_OPERATIONS(X) \
    X(mtc2, 0) X(mtc2, 2) X(mtc2, 4) X(mtc2, 6) X(mtc2, 8) X(mtc2, 10) X(mtc2, 14)

extern "C" {

// Computational: vs and vt are read before vd is written, so vd may be either source.
#define ZVK_RSP_DECLARE_COMPUTE(name, e)                                                            \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, zvk::audio::RspVector* vd, const zvk::audio::RspVector* vs, \
                           const zvk::audio::RspVector* vt) noexcept;
ZVK_RSP_COMPUTE_OPERATIONS(ZVK_RSP_DECLARE_COMPUTE)
#undef ZVK_RSP_DECLARE_COMPUTE

// VMOV: the selector is in the name, the destination element (0 to 7) is an argument.
#define ZVK_RSP_DECLARE_MOVE(name, e)                                                                   \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, zvk::audio::RspVector* vd, std::uint32_t vd_element, \
                           const zvk::audio::RspVector* vt) noexcept;
ZVK_RSP_MOVE_OPERATIONS(ZVK_RSP_DECLARE_MOVE)
#undef ZVK_RSP_DECLARE_MOVE

// Loads and stores address DMEM at base + offset times the access size; the state is unused.
#define ZVK_RSP_DECLARE_LOAD(name, e)                                                                  \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, zvk::audio::RspVector* v, const std::uint32_t* base, \
                           std::int8_t offset) noexcept;
ZVK_RSP_LOAD_OPERATIONS(ZVK_RSP_DECLARE_LOAD)
#undef ZVK_RSP_DECLARE_LOAD
#define ZVK_RSP_DECLARE_STORE(name, e)                                                                       \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, const zvk::audio::RspVector* v, const std::uint32_t* base, \
                           std::int8_t offset) noexcept;
ZVK_RSP_STORE_OPERATIONS(ZVK_RSP_DECLARE_STORE)
#undef ZVK_RSP_DECLARE_STORE

#define ZVK_RSP_DECLARE_MFC2(name, e) \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, std::uint32_t* rt, const zvk::audio::RspVector* v) noexcept;
ZVK_RSP_MFC2_OPERATIONS(ZVK_RSP_DECLARE_MFC2)
#undef ZVK_RSP_DECLARE_MFC2
#define ZVK_RSP_DECLARE_MTC2(name, e) \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, const std::uint32_t* rt, zvk::audio::RspVector* v) noexcept;
ZVK_RSP_MTC2_OPERATIONS(ZVK_RSP_DECLARE_MTC2)
#undef ZVK_RSP_DECLARE_MTC2

/// Rearranges the elements of source by selector (0 to 15, taken modulo 16) into destination.
zvk::audio::RspVector* rsp_select_elements(const zvk::audio::RspVector* source, zvk::audio::RspVector* destination,
                                    std::uint32_t selector) noexcept;

// DMEM at the 32-bit sum of base and offset, big-endian; the 16-bit read sign-extends.
std::uint32_t rsp_dmem_read_u16(std::uint32_t base, std::int32_t offset) noexcept;
void rsp_dmem_write_u16(std::uint32_t base, std::int32_t offset, std::uint32_t value) noexcept;
std::uint32_t rsp_dmem_read_u32(std::uint32_t base, std::int32_t offset) noexcept;
void rsp_dmem_write_u32(std::uint32_t base, std::int32_t offset, std::uint32_t value) noexcept;

}  // extern "C"
