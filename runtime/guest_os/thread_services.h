#pragma once
// The native console OS's initialisation and threads: guest threads become threads of the
// session's scheduler, and the game's first osStartThread, made by its boot code before any guest
// thread runs, drives the scheduler and the video retraces for as long as the game runs.

#include <cstdint>

namespace zvk::guest_os {

class NativeServiceTable;

/// The OS's VI manager worker; while OS events 7 and 3 are registered, its first thread runs the
/// native retrace loop instead.
inline constexpr std::uint32_t vi_manager_entry = 0x8009'8BB8u;
/// Scheduler steps one run of the boot loop may take.
inline constexpr std::uint64_t boot_loop_steps = 1'000'000;

/// Registers osInitialize, osCreateThread, osStartThread, osSetThreadPri and osGetThreadPri;
/// false when one is already taken.
bool register_thread_services(NativeServiceTable& table) noexcept;

}  // namespace zvk::guest_os
