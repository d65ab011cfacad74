# The test cartridge whose auxiliary task, drawn as soon as it is prepared on the native OS, clears
# a corner of the video interface's framebuffer instead of an image of its own.
        .set    AUX_IMAGE, 0x00300000
        .include "test_cartridge.s"
