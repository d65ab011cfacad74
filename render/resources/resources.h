#pragma once

// What other folders use of the renderer's shader and texture-pack resources.

#include "render/resources/file_system.h"
#include "render/resources/mapped_file.h"
#include "render/resources/raster_shader_source.h"
#include "render/resources/replacement_database.h"
#include "render/resources/shader_compiler.h"
#include "render/resources/shader_description.h"
#include "render/resources/spirv_specializer.h"
