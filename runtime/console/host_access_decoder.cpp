/*
 * Turns the bytes of one x86-64 move into a HostAccess that says how much is transferred, through
 * which register or immediate, and how long the instruction is. The memory address itself is
 * stepped over and not reported. One cursor, `at`, walks prefixes, REX, opcode, ModRM, SIB,
 * displacement and immediate in that order, and a bounds check against `count` comes before each
 * read. The result is built in a local and copied out at the end, so a refusal leaves the caller's
 * `access` untouched.
 */
#include "runtime/console/internal/host_access_decoder.h"

namespace zvk::console {
namespace {

constexpr std::size_t max_instruction_length = 15;
constexpr std::size_t max_prefixes = 4;

HostAccess form(HostAccessKind kind, std::uint8_t access_size, std::uint8_t register_width, bool sign_extend) noexcept {
    HostAccess access;
    access.kind = kind;
    access.access_size = access_size;
    access.register_width = register_width;
    access.sign_extend = sign_extend;
    return access;
}

}  // namespace

bool decode_host_access(const std::uint8_t* bytes, std::size_t count, HostAccess& access) noexcept {
    // The processor accepts no longer instruction, so extra bytes in the window must not let an
    // overlong encoding pass.
    if (count > max_instruction_length) count = max_instruction_length;
    std::size_t at = 0;
    bool operand_16 = false;
    // A fifth prefix byte is not consumed here; it is then taken for the opcode, which the switch
    // refuses.
    for (std::size_t prefixes = 0; prefixes < max_prefixes && at < count; ++prefixes) {
        const std::uint8_t b = bytes[at];
        if (b == 0x66) {
            operand_16 = true;
        } else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E) {
            // segment overrides without effect in 64-bit mode
        } else if (b == 0x64 || b == 0x65 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3) {
            return false;  // another base, address size, lock or string forms: not ours to emulate
        } else {
            break;
        }
        ++at;
    }
    if (at >= count) return false;

    std::uint8_t rex = 0;
    // REX counts only directly before the opcode, so it is looked for after the other prefixes.
    if ((bytes[at] & 0xF0) == 0x40) {
        rex = bytes[at++];
        if (at >= count) return false;
    }
    const bool rex_w = (rex & 0x08) != 0;
    const std::uint8_t operand_width = rex_w ? 8 : operand_16 ? 2 : 4;

    HostAccess decoded;
    std::uint8_t opcode = bytes[at++];
    std::size_t immediate_size = 0;
    bool byte_register_form = false;
    if (opcode == 0x0F) {
        if (at >= count) return false;
        opcode = bytes[at++];
        switch (opcode) {
        // The opcode fixes the memory size while the prefixes fix the register width: 48 0F BE
        // reads 1 byte and extends it to 8.
        case 0xB6: decoded = form(HostAccessKind::load, 1, operand_width, false); break;
        case 0xB7: decoded = form(HostAccessKind::load, 2, operand_width, false); break;
        case 0xBE: decoded = form(HostAccessKind::load, 1, operand_width, true); break;
        case 0xBF: decoded = form(HostAccessKind::load, 2, operand_width, true); break;
        default: return false;
        }
    } else {
        switch (opcode) {
        case 0x63:
            if (!rex_w || operand_16) return false;
            decoded = form(HostAccessKind::load, 4, 8, true);
            break;
        case 0x88:
            decoded = form(HostAccessKind::store_register, 1, 1, false);
            byte_register_form = true;
            break;
        case 0x89: decoded = form(HostAccessKind::store_register, operand_width, operand_width, false); break;
        case 0x8A:
            decoded = form(HostAccessKind::load, 1, 1, false);
            byte_register_form = true;
            break;
        case 0x8B: decoded = form(HostAccessKind::load, operand_width, operand_width, false); break;
        case 0xC6:
            decoded = form(HostAccessKind::store_immediate, 1, 1, false);
            immediate_size = 1;
            break;
        case 0xC7:
            decoded = form(HostAccessKind::store_immediate, operand_width, operand_width, false);
            immediate_size = operand_16 ? 2 : 4;
            break;
        default: return false;
        }
    }

    if (at >= count) return false;
    const std::uint8_t modrm = bytes[at++];
    const std::uint8_t mod = modrm >> 6;
    const std::uint8_t reg = (modrm >> 3) & 7;
    const std::uint8_t rm = modrm & 7;
    if (mod == 3) return false;  // a register operand touches no memory
    // C6 and C7 use the reg field as part of the opcode, and only 0 there means a move.
    if (decoded.kind == HostAccessKind::store_immediate && reg != 0) return false;

    std::size_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        if (at >= count) return false;
        const std::uint8_t sib = bytes[at++];
        // With mod 0, SIB base 5 means no base register but a 4-byte displacement: 89 04 6D plus
        // four bytes makes a length of 7.
        if (mod == 0 && (sib & 7) == 5) displacement = 4;
    } else if (mod == 0 && rm == 5) {
        displacement = 4;  // RIP-relative
    }
    at += displacement;
    // Displacement bytes are skipped unread, so this one check covers them and the immediate
    // before the loop reads it.
    if (at + immediate_size > count) return false;

    std::uint64_t immediate = 0;
    for (std::size_t i = 0; i < immediate_size; ++i) immediate |= std::uint64_t{bytes[at + i]} << (8 * i);
    // A 64-bit store carries only 32 immediate bits, sign-extended: FE FF FF FF becomes
    // 0xFFFFFFFFFFFFFFFE. Without REX.W the upper half stays zero.
    if (immediate_size == 4 && rex_w && (immediate & 0x8000'0000u) != 0) immediate |= 0xFFFF'FFFF'0000'0000ull;
    at += immediate_size;

    // Without REX, byte registers 4-7 name the high bytes of registers 0-3, so reg 7 gives
    // register 3 with `high_byte`. Any REX, even a bare 0x40, selects the low byte of registers
    // 4-7 instead.
    if (byte_register_form && rex == 0 && reg >= 4) {
        decoded.high_byte = true;
        decoded.register_number = static_cast<std::uint8_t>(reg - 4);
    } else {
        decoded.register_number = static_cast<std::uint8_t>(reg + ((rex & 0x04) != 0 ? 8 : 0));
    }
    decoded.immediate = immediate;
    // The cast loses nothing, since `at` is no more than the clamped `count` of 15.
    decoded.length = static_cast<std::uint8_t>(at);
    access = decoded;
    return true;
}

}  // namespace zvk::console
