#pragma once
// The native console OS's time: the guest COUNT clock of the session's timing record, the time
// base osSetTime gives, and osSetTimer's timers in the session's timer queue.

namespace zvk::guest_os {

class NativeServiceTable;

/// Registers osGetCount, osSetTime, osGetTime and osSetTimer; false when one is already taken.
bool register_time_services(NativeServiceTable& table) noexcept;

}  // namespace zvk::guest_os
