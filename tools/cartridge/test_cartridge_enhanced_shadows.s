# The keyed displays cartridge whose shadow query's skinned actor is listed among the game's
# objects and has one face drawn under its palette's first bone each game frame, and whose scene
# actor's flat shadow is drawn as the game draws its blob shadows: the quad's list draws the
# shadow's three vertex records, which the game's shadow routines wrote, as one triangle into the
# frame's 320-wide image and once more into a 256-wide image off screen. The scene actor's shadow
# control gives it a size, so its flat shadow has a pose: with enhanced shadows the frame matcher
# resolves the on-screen draw to the actor and leaves the off-screen one to the game.
        .set    KEYED_DISPLAYS_VARIANT, 1
        .set    ENHANCED_SHADOWS_VARIANT, 1
        .include "test_cartridge.s"
