#pragma once

// What other folders use of the renderer's shader resources.

#include "render/resources/raster_shader_source.h"
#include "render/resources/shader_compiler.h"
#include "render/resources/shader_description.h"
#include "render/resources/spirv_specializer.h"
