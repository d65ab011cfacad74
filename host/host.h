#pragma once
// The host window and input: what other folders see of host/.

// Input scripts, input record and replay.
#include "host/extended_port_input.h"
#include "host/input_script.h"
#include "host/input_record.h"
#include "host/recorded_input_cursor.h"
#include "host/replay_source.h"
#include "host/menu_pointer_replay.h"
#include "host/event_trace.h"
#include "host/poll_trace.h"

// Controls records and the readers of the controls files.
#include "host/controller_config.h"
#include "host/modern_controls.h"
#include "host/pc_input.h"

// Controller devices, their slots and player assignment, and the mappings to console input.
#include "host/pad_state.h"
#include "host/device_slots.h"
#include "host/pad_mapping.h"
#include "host/xinput_library.h"
#include "host/sdl_controller_library.h"

// The per-poll device update's player records, and rumble.
#include "host/player_input.h"
#include "host/rumble.h"
#include "host/cutscene_skip.h"
#include "host/menu_pointer.h"
#include "host/mouse_aim.h"
#include "host/scope_aim.h"

// The game window with its launcher messages, and its keyboard and mouse input.
#include "host/frontend_window.h"
#include "host/mouse_diagnostics.h"
#include "host/window_input.h"
