#pragma once
// The runtime entry points that translated code calls, under their fixed C names.

#include <cstdint>

#include "runtime/execution/guest_context.h"

extern "C" {

/// A translated guest function: (guest address window base, context).
using GuestFunction = void (*)(std::uint8_t* rdram, zadezo_context* ctx);

/// Hardware handler slot: returns 1 when it performed `operation`; `value` carries the operand in
/// and the result out.
using HardwareHandler = int (*)(void* data, zadezo_context* ctx, std::uint32_t operation,
                                std::uint32_t argument, std::uint64_t* value);
/// One-shot handler slot (the host-call dispatcher): non-zero when it performed the call.
using OneShotHandler = int (*)(void* data, std::int32_t guest_address, std::uint8_t* rdram,
                               zadezo_context* ctx);

// Timing (CPU timing model and its slow path).
void step_instruction(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx);
void step_instruction_counted(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx);
int account_integer_block(std::uint32_t first_pc, std::uint32_t count, std::uint32_t last_word,
                          zadezo_context* ctx);
int account_cached_instruction_block(std::uint32_t first_pc, std::uint32_t count, std::uint32_t last_word,
                                     std::uint32_t extra_cycles, int has_fpu, const std::uint64_t* addresses,
                                     const std::uint8_t* access_descriptors, std::uint32_t access_count,
                                     zadezo_context* ctx);
std::uint32_t account_cached_integer_loop(std::uint32_t loop_pc, std::uint32_t body_length,
                                          std::uint32_t last_word, std::uint64_t base_address,
                                          std::uint32_t stride, std::uint64_t iterations_wanted,
                                          const std::uint32_t* access_descriptors, std::uint32_t count,
                                          zadezo_context* ctx);
void set_guest_rounding_mode(std::uint32_t value);
std::uint32_t load_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset);
void store_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset, std::uint32_t value);

// Device registers (the MMIO monitor): a 1, 2, 4 or 8 byte access at a device page's host address.
// False (nothing done) asks for a plain host access; a failed transaction does not return.
bool mmio_access(std::uint8_t* host_address, std::uint32_t size, bool write, std::uint64_t* value) noexcept;

// Guest calls (support runtime).
GuestFunction get_function(std::int32_t guest_address);
void one_shot_dispatch(std::uint8_t* rdram, zadezo_context* ctx);

// Coprocessor 0, TLB, caches, ERET and the MI interrupt mask (support runtime over the hardware handler).
std::uint32_t cop0_status_read(zadezo_context* ctx);
void cop0_status_write(zadezo_context* ctx, std::uint32_t value);
std::uint64_t cop0_read(zadezo_context* ctx, std::uint32_t reg);
void cop0_write(zadezo_context* ctx, std::uint32_t reg, std::uint64_t value);
void cop0_tlb_op(zadezo_context* ctx, std::uint32_t kind);
void cop0_eret(std::uint8_t* rdram, zadezo_context* ctx);
void cache_op(std::uint8_t* rdram, zadezo_context* ctx, std::uint32_t operation, std::uint64_t address);
std::uint32_t mi_mask_load_word(std::uint8_t* rdram, zadezo_context* ctx, std::uint64_t address);
void mi_mask_store_word(std::uint8_t* rdram, zadezo_context* ctx, std::uint64_t address, std::uint32_t value);

// Traps.
[[noreturn]] void do_break(std::uint32_t pc);
[[noreturn]] void switch_error(const char* function_name, std::uint32_t pc, std::uint32_t table);

// Idle entry used by the timing slow path when the device model is off.
void pause_self(std::uint8_t* rdram);

// Registration, called by the session set-up on the main thread.
std::uint32_t register_hardware_handler(HardwareHandler handler, void* data);
std::uint32_t unregister_hardware_handler(HardwareHandler handler, void* data);
std::uint32_t register_one_shot_handler(OneShotHandler handler, void* data);
std::uint32_t unregister_one_shot_handler(OneShotHandler handler, void* data);
bool prepare_function_lookup();

}  // extern "C"
