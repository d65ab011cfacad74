# The test cartridge whose frames store a 4 x 4 white block into the video interface's framebuffer
# with the CPU once their frame's display list is drawn, as a game draws its CPU-side effects.
        .set    FRAME_CPU_BLOCK, 1
        .include "test_cartridge.s"
