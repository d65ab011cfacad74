# The test cartridge whose moving quad is shaded by its vertex colours, and whose red pulses
# between 0x40 and 0xC0 from one game frame to the next, and whose scene actor, listed among the
# game's objects, has its sprite drawn in anchored vertex mode, moving and growing each game
# frame: the frame matcher's colour history gives the quad's vertices colour deltas and its
# billboard corners the sprite's corner deltas, so a display frame between two game frames shows
# the blend of the two.
        .set    KEYED_DISPLAYS_VARIANT, 1
        .include "test_cartridge.s"
