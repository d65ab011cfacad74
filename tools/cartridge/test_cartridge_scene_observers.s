# The test cartridge whose main update also prepares a light with a scaled colour key block, draws
# a paused front-end object and concatenates two matrices, at the addresses the linked revision
# gives the game's routines.
        .set    SCENE_OBSERVERS_VARIANT, 1
        .include "test_cartridge.s"
