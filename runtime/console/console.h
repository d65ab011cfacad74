#pragma once
// Console hardware model: what other folders see of runtime/console.

#include "runtime/console/accessory_slots.h"
#include "runtime/console/atomic_file_writer.h"
#include "runtime/console/controller_pak_store.h"
#include "runtime/console/device_pages.h"
#include "runtime/console/entry_stub.h"
#include "runtime/console/flash_device.h"
#include "runtime/console/flash_store.h"
#include "runtime/console/game_image.h"
#include "runtime/console/guest_address_space.h"
#include "runtime/console/linked_game_data.h"
#include "runtime/console/mmio_monitor.h"
#include "runtime/console/pif_command_block.h"
#include "runtime/console/save_binding.h"
#include "runtime/console/save_result.h"
#include "runtime/console/sha1.h"

#include "runtime/console/ai_device.h"
#include "runtime/console/game_bindings.h"
#include "runtime/console/game_descriptor.h"
#include "runtime/console/sp_device.h"
#include "runtime/console/timing_device_port.h"
