#pragma once
// The input poll: the game's controller read answered from the host's devices or the replayed
// script, with the focus and settings holds, the poll's records and its input-record line, and
// the pads handed to the SI model's controller channels.

#include "host/input_session.h"

namespace zvk::host {

/// One poll on the game thread. With `defer_record` the poll's input-record line stays pending
/// for the next writer of pending lines; an impossible replay state ends the session.
void host_input_poll(InputSession& state, bool defer_record);

/// A menu item the pointer (or the replayed record) chose: accepted only for the menu in force,
/// with its context, an item of the menu and in its mask; records "menu-select".
bool apply_menu_select(InputSession& state, const host::MenuSnapshot& menu, std::int32_t type, std::int32_t item);

/// The four pads as the SI model's controller channels: what the game's next read gets.
void copy_pads_to_controller_channels(const InputSession& state, console::SiDevice& si) noexcept;

/// The poll's start-up: the input recorder over the session's open input-record file in the format
/// its header chose, the trap's writer of a pending line, pointer capture allowed in play runs
/// only (a probe never takes the mouse), and the diagnostic hold's retrace window.
void start_input_poll(InputSession& state, std::string_view record_header, bool play,
                      const std::optional<std::pair<std::uint32_t, std::uint32_t>>& diagnostic_suspend);

}  // namespace zvk::host
