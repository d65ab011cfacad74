# The test cartridge whose frame ends with a HUD list: four textured 16 x 16 icons in a column
# inside a scissor box of their own, each one rectangle of two game triangles under a model matrix
# of its own, scrolling up half a slot a game frame like a carousel, so that every second game
# frame each slot shows its lower neighbour's icon.
        .set    HUD_LIST_VARIANT, 1
        .include "test_cartridge.s"
