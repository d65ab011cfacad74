/*
 * Checks the decoder from both sides with tables of hand-encoded instructions. The first test
 * compares each decoded field with its expected value and then probes the length boundary by
 * passing exactly the instruction's bytes and one byte fewer. The second feeds in encodings that
 * must be refused, among them truncated and empty input and an instruction over the length limit.
 * The tests share no state, so a new encoding needs only a new row in the matching table.
 */
#include "runtime/console/internal/host_access_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zvk::console {
namespace {

using K = HostAccessKind;

// One accepted encoding with its expected decoding. Rows are filled by position, so the order of
// the fields here must match the initialisers below, and swapping two fields of the same type
// would still compile. `text` is printed when a check fails, to tell which row it was.
struct Form {
    const char* text;
    std::vector<std::uint8_t> bytes;
    K kind;
    std::uint8_t length, access_size, register_width;
    bool sign_extend, high_byte;
    std::uint8_t register_number;
    std::uint64_t immediate;
};

TEST(HostAccessDecoder, DecodesEveryAccessFormTheCompilersEmit) {
    // Lengths can be checked by hand. In 48 8B 4C 98 10 the ModRM byte 4C splits into mod 1, reg 1
    // and rm 4, so a SIB byte and a 1-byte displacement follow: 5 bytes in all, with register 1.
    // Rows with and without REX for the same ModRM, such as 88 20 and 40 88 20, pin down the
    // switch between high-byte and low-byte registers.
    const Form forms[] = {
        {"mov eax, [rdx]", {0x8B, 0x02}, K::load, 2, 4, 4, false, false, 0, 0},
        {"mov r9d, [rdx]", {0x44, 0x8B, 0x0A}, K::load, 3, 4, 4, false, false, 9, 0},
        {"mov rcx, [rax+rbx*4+0x10]", {0x48, 0x8B, 0x4C, 0x98, 0x10}, K::load, 5, 8, 8, false, false, 1, 0},
        {"mov ax, [rsi+0x12345678]", {0x66, 0x8B, 0x86, 0x78, 0x56, 0x34, 0x12}, K::load, 7, 2, 2, false, false, 0, 0},
        {"mov al, [rdi]", {0x8A, 0x07}, K::load, 2, 1, 1, false, false, 0, 0},
        {"mov bh, [rdi]", {0x8A, 0x3F}, K::load, 2, 1, 1, false, true, 3, 0},
        {"mov dil, [rax] (REX: no high byte)", {0x40, 0x8A, 0x38}, K::load, 3, 1, 1, false, false, 7, 0},
        {"movzx eax, byte [rdx]", {0x0F, 0xB6, 0x02}, K::load, 3, 1, 4, false, false, 0, 0},
        {"movzx r11d, word [r8]", {0x45, 0x0F, 0xB7, 0x18}, K::load, 4, 2, 4, false, false, 11, 0},
        {"movzx ax, byte [rdx]", {0x66, 0x0F, 0xB6, 0x02}, K::load, 4, 1, 2, false, false, 0, 0},
        {"movsx rax, byte [rdx]", {0x48, 0x0F, 0xBE, 0x02}, K::load, 4, 1, 8, true, false, 0, 0},
        {"movsx edx, word [rbp-8]", {0x0F, 0xBF, 0x55, 0xF8}, K::load, 4, 2, 4, true, false, 2, 0},
        {"movsxd rax, dword [rcx]", {0x48, 0x63, 0x01}, K::load, 3, 4, 8, true, false, 0, 0},
        {"mov [rdx], ecx", {0x89, 0x0A}, K::store_register, 2, 4, 4, false, false, 1, 0},
        {"mov [rdx], r15", {0x4C, 0x89, 0x3A}, K::store_register, 3, 8, 8, false, false, 15, 0},
        {"mov [rax], dx", {0x66, 0x89, 0x10}, K::store_register, 3, 2, 2, false, false, 2, 0},
        {"mov [rax], dl", {0x88, 0x10}, K::store_register, 2, 1, 1, false, false, 2, 0},
        {"mov [rax], ah", {0x88, 0x20}, K::store_register, 2, 1, 1, false, true, 0, 0},
        {"mov [rax], spl", {0x40, 0x88, 0x20}, K::store_register, 3, 1, 1, false, false, 4, 0},
        {"mov [rip+0x100], eax", {0x89, 0x05, 0x00, 0x01, 0x00, 0x00}, K::store_register, 6, 4, 4, false, false, 0, 0},
        {"mov [rbp*2+0x20], eax (SIB, no base)", {0x89, 0x04, 0x6D, 0x20, 0, 0, 0}, K::store_register, 7, 4, 4, false, false, 0, 0},
        {"mov ds:[rax], eax (skipped segment)", {0x3E, 0x89, 0x00}, K::store_register, 3, 4, 4, false, false, 0, 0},
        {"mov byte [rax], 0x7f", {0xC6, 0x00, 0x7F}, K::store_immediate, 3, 1, 1, false, false, 0, 0x7F},
        {"mov word [rax+1], 0xbeef", {0x66, 0xC7, 0x40, 0x01, 0xEF, 0xBE}, K::store_immediate, 6, 2, 2, false, false, 0, 0xBEEF},
        {"mov dword [rax], 0x80000001", {0xC7, 0x00, 0x01, 0, 0, 0x80}, K::store_immediate, 6, 4, 4, false, false, 0, 0x8000'0001},
        {"mov qword [rax], -2", {0x48, 0xC7, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}, K::store_immediate, 7, 8, 8, false, false, 0,
         0xFFFF'FFFF'FFFF'FFFE},
        {"mov dword [r12+r13*8-0x80], 1", {0x43, 0xC7, 0x44, 0xEC, 0x80, 1, 0, 0, 0}, K::store_immediate, 9, 4, 4, false, false,
         0, 1},
    };
    for (const Form& f : forms) {
        std::vector<std::uint8_t> bytes = f.bytes;
        // Padding to 15 bytes shows that the length comes from the encoding and not from `count`,
        // and that trailing bytes do not leak into the immediate.
        bytes.resize(15, 0x90);  // the rest of the fetch window is whatever follows
        HostAccess access;
        // ASSERT stops the test here, because the field checks below mean nothing when decoding
        // failed.
        ASSERT_TRUE(decode_host_access(bytes.data(), bytes.size(), access)) << f.text;
        EXPECT_EQ(access.kind, f.kind) << f.text;
        EXPECT_EQ(access.length, f.length) << f.text;
        EXPECT_EQ(access.access_size, f.access_size) << f.text;
        EXPECT_EQ(access.register_width, f.register_width) << f.text;
        EXPECT_EQ(access.sign_extend, f.sign_extend) << f.text;
        EXPECT_EQ(access.high_byte, f.high_byte) << f.text;
        EXPECT_EQ(access.register_number, f.register_number) << f.text;
        EXPECT_EQ(access.immediate, f.immediate) << f.text;
        // Exactly the instruction's own bytes are enough, one fewer is not.
        EXPECT_TRUE(decode_host_access(f.bytes.data(), f.bytes.size(), access)) << f.text;
        // The missing last byte may belong to the ModRM, the displacement or the immediate,
        // depending on the row, so this exercises the bounds check of each.
        EXPECT_FALSE(decode_host_access(f.bytes.data(), f.bytes.size() - 1, access)) << f.text;
    }
}

TEST(HostAccessDecoder, RefusesFormsItCannotEmulate) {
    // The short rows at the end stop the decoder at different points: no bytes at all, a REX with
    // no opcode after it, and the 0F escape without its second byte. For the empty row the decoder
    // must return before it reads through the pointer.
    const std::vector<std::uint8_t> refused[] = {
        {0x67, 0x89, 0x02},              // 32-bit addressing
        {0x64, 0x8B, 0x02},              // fs base
        {0x65, 0x89, 0x02},              // gs base
        {0xF0, 0x89, 0x02},              // lock
        {0xF3, 0x8B, 0x02},              // rep
        {0xF2, 0x0F, 0xB6, 0x02},
        {0x01, 0x0A},                    // add [rdx], ecx: read-modify-write
        {0x8B, 0xC2},                    // mov eax, edx: no memory operand
        {0xC7, 0x08, 1, 0, 0, 0},        // C7 with reg field 1
        {0x66, 0x63, 0x01},              // movsxd needs REX.W and no 0x66
        {0x63, 0x01},
        {0x0F, 0x10, 0x02},              // movups
        {0x66, 0x66, 0x66, 0x66, 0x66, 0x89, 0x02},  // a fifth prefix ends the prefixes
        {},
        {0x48},
        {0x0F},
    };
    for (const auto& bytes : refused) {
        HostAccess access;
        // These rows have no text, so a failure prints the byte count as a hint to the row.
        EXPECT_FALSE(decode_host_access(bytes.data(), bytes.size(), access)) << bytes.size();
    }
    // More than 15 bytes of prefixes and displacement are never one instruction.
    const std::uint8_t long_form[20] = {0x3E, 0x3E, 0x3E, 0x3E, 0x48, 0xC7, 0x84, 0x24, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    HostAccess access;
    EXPECT_FALSE(decode_host_access(long_form, sizeof long_form, access));
}

}  // namespace
}  // namespace zvk::console
