#pragma once
// Whether this machine has a graphics device a game can be played on, asked of the system's
// graphics interface (here Vulkan through its loader; on Windows DXGI's adapters).

namespace zvk::platform {

enum class GraphicsProbeResult : int {
    hardware = 0,      // a device that is not rendered on the processor exists
    no_hardware = 1,   // no device, or only devices rendered on the processor
    unavailable = 2,   // the interface cannot be loaded, or makes no instance, or cannot list its devices
};

/// Asks the graphics interface for its devices. With `count_processor_devices` a device that
/// renders on the processor (a software rasteriser such as lavapipe) counts as usable hardware.
GraphicsProbeResult probe_hardware_graphics(bool count_processor_devices);

}  // namespace zvk::platform
