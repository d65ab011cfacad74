# The native boot cartridge whose first frame also starts a graphics task, which the native OS
# hands to the graphics bridge.
        .set    GRAPHICS_TASK, 1
        .include "test_cartridge_native_boot.s"
