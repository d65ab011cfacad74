#pragma once

// What other folders use of the renderer's shader resources.

#include "render/resources/shader_description.h"
#include "render/resources/spirv_specializer.h"
