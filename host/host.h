#pragma once
// The host window and input: the game window with its launcher messages, and its keyboard and
// mouse input.

#include "host/frontend_window.h"
#include "host/mouse_diagnostics.h"
#include "host/window_input.h"
