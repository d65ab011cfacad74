# The test cartridge whose main update draws a moving reticle of two lines with the CPU through the
# game's line queue, and calls the game's CPU effects and weather routines, at the addresses the
# linked revision gives them.
        .set    CARTRIDGE_CPU_EFFECTS, 1
        .include "test_cartridge.s"
