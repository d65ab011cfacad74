# The test cartridge the navigation mod steers: the player walks by stick at the speed Sarn's
# movement handler was given, free all run, and the dialogue box opens late, for the route, the
# run-speed mod, the dialogue and the transition prompt in one run.
        .set    NAVIGATION_VARIANT, 1
        .include "test_cartridge_navigation.inc"
        .include "test_cartridge.s"
