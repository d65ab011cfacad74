#pragma once
// The graphics bridge between the game program and the renderer.

#include "graphics/materialize.h"
#include "graphics/renderer_host.h"
#include "graphics/video_settings.h"
