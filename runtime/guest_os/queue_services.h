#pragma once
// The native console OS's message queues and events: the guest's own OSMesgQueue records in
// guest RAM, blocking operations parked in the session's thread scheduler, the receive path that
// counts the video retraces the game consumes, and the timing lines of the game's traced queues
// and SI receives.

#include <cstdint>

namespace zvk::guest_os {

class NativeServiceTable;

/// Consecutive empty non-blocking polls of one queue after which a polling thread is stopped so
/// that the boot loop can deliver the next retrace.
inline constexpr std::uint32_t empty_poll_limit = 2'048;

/// Registers osCreateMesgQueue, osSendMesg, osJamMesg, osRecvMesg and osSetEventMesg; false when
/// one is already taken.
bool register_queue_services(NativeServiceTable& table) noexcept;

}  // namespace zvk::guest_os
