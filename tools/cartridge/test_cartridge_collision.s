# The test cartridge with the collision accessor of overlay section 3 and its registry, which the
# game's main update runs over a flat, a nested and a 16-entry record each frame.
        .set    COLLISION_VARIANT, 1
        .include "test_cartridge_collision.inc"
        .include "test_cartridge.s"
        collision_resident
        collision_overlay
