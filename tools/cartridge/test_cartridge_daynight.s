# The test cartridge whose day/night state gives a game fog word that differs from the precise
# one, and whose frame's display list carries that word, for the fog substitution in a run.
        .set    DAYNIGHT_VARIANT, 1
        .include "test_cartridge.s"
