# The test cartridge whose frame draws a door indicator at a partial opacity and an "AnimCamera"
# object, and picks weapons by the D-pad's shortcut slots through Mirv's weapon-select site before
# the HUD overlay's weapon banner update.
        .set    WEAPON_HUD_VARIANT, 1
        .include "test_cartridge.s"
