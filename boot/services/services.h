#pragma once
// What program start and supervision offers the rest of the system: the configuration-file
// reader, the ROM asset directory and its index, and the read limits of the session settings.
// The only part of boot/ another folder includes.

#include "boot/services/config_file_reader.h"
#include "boot/services/rom_asset_directory.h"
#include "boot/services/session_read_limits.h"
