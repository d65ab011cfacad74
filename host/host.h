#pragma once
// The host window and input of the game program.

// Controls records and the readers of the controls files.
#include "host/controller_config.h"
#include "host/modern_controls.h"
#include "host/pc_input.h"
