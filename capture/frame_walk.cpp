#include "capture/frame_walk.h"

#include <cstring>

#include "capture/capture.h"

namespace zvk::capture {
namespace {

// How far one frame may lie from the next on the stack.
constexpr std::uint64_t step_limit = 16 * 1024 * 1024;

// A signal handler returns into the system's sigreturn stub: "mov $15, %rax; syscall" (the C
// library's) or "mov $15, %eax; syscall".
bool is_sigreturn_stub(int pid, std::uint64_t address) noexcept {
    static constexpr std::uint8_t long_form[] = {0x48, 0xC7, 0xC0, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0x05};
    static constexpr std::uint8_t short_form[] = {0xB8, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0x05};
    std::uint8_t code[sizeof long_form];
    if (platform::read_process_memory(pid, address, code, sizeof code) &&
        std::memcmp(code, long_form, sizeof long_form) == 0)
        return true;
    return platform::read_process_memory(pid, address, code, sizeof short_form) &&
           std::memcmp(code, short_form, sizeof short_form) == 0;
}

// The signal frame's context lies right above the stub's return slot: ucontext_t, whose general
// registers begin 40 bytes in (flags, link, the 24-byte stack record), rbp at 10, rsp 15, rip 16.
bool read_signal_context(int pid, std::uint64_t context, platform::ThreadRegisters& out) noexcept {
    std::uint64_t registers[17];
    if (!platform::read_process_memory(pid, context + 40, registers, sizeof registers)) return false;
    out.frame_pointer = registers[10];
    out.stack_pointer = registers[15];
    out.instruction_pointer = registers[16];
    return true;
}

}  // namespace

unsigned walk_frames(const FrameWalk& walk, const platform::ThreadRegisters& start, int output) noexcept {
    platform::ThreadRegisters at = start;
    unsigned written = 0;
    bool in_stub = false;
    for (std::uint32_t n = 0; n < walk.frame_limit; ++n) {
        if (at.instruction_pointer == 0) break;
        if (walk.line_budget != nullptr && *walk.line_budget == 0) break;
        if (write_frame_line(output, walk.pid, walk.thread_id, walk.first_index + n, at.instruction_pointer)) {
            ++written;
            if (walk.line_budget != nullptr) --*walk.line_budget;
        }
        const platform::ThreadRegisters before = at;
        if (in_stub) {
            // Back into the code the signal interrupted; its stack may be another one.
            in_stub = false;
            if (!read_signal_context(walk.pid, at.stack_pointer, at)) break;
            continue;
        }
        if (at.frame_pointer > at.stack_pointer && at.frame_pointer - at.stack_pointer <= step_limit) {
            // A frame with a saved frame pointer: [fp] the caller's, [fp + 8] the return address.
            std::uint64_t frame[2];
            if (!platform::read_process_memory(walk.pid, at.frame_pointer, frame, sizeof frame)) break;
            at.stack_pointer = at.frame_pointer + 16;
            at.frame_pointer = frame[0];
            at.instruction_pointer = frame[1];
        } else {
            // A leaf: the return address is at the stack pointer.
            std::uint64_t return_address = 0;
            if (!platform::read_process_memory(walk.pid, at.stack_pointer, &return_address, sizeof return_address)) break;
            at.instruction_pointer = return_address;
            at.stack_pointer += 8;
        }
        if (at.instruction_pointer == before.instruction_pointer && at.stack_pointer == before.stack_pointer) break;
        if (at.stack_pointer <= before.stack_pointer || at.stack_pointer - before.stack_pointer > step_limit) break;
        if (at.instruction_pointer != 0 && is_sigreturn_stub(walk.pid, at.instruction_pointer)) {
            // The stub's frame: its context begins where the return slot ended.
            in_stub = true;
        }
    }
    return written;
}

}  // namespace zvk::capture
