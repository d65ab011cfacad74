#pragma once
// Dear ImGui's Vulkan back end as this folder builds it: from the package's source, reaching
// Vulkan only through the functions it is given (volk owns the prototypes' names).

#include "render/rhi/vulkan/vulkan.h"

#ifndef IMGUI_IMPL_VULKAN_NO_PROTOTYPES
#define IMGUI_IMPL_VULKAN_NO_PROTOTYPES
#endif
#include <backends/imgui_impl_vulkan.h>
