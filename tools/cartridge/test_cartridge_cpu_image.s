# The test cartridge whose video interface shows a framebuffer of its own at 0x80280000: the GPU
# fills it once, then one frame's CPU writes a 320 x 240 image into it, while every frame's list
# goes on drawing the usual framebuffer, which is never shown.
        .set    FRAME_CPU_IMAGE, 1
        .include "test_cartridge.s"
