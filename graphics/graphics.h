#pragma once
// The graphics bridge: what the game program uses to drive the renderer.

#include "graphics/frame_diagnostics.h"
#include "graphics/host_operations.h"
#include "graphics/materialize.h"
#include "graphics/prepared_task.h"
#include "graphics/ram_page_tracker.h"
#include "graphics/renderer_host.h"
#include "graphics/scene_capture_calls.h"
#include "graphics/shadow_capture_calls.h"
#include "graphics/vi_field.h"
#include "graphics/vi_image.h"
#include "graphics/video_settings.h"
