# The test cartridge whose frame display list calls a fill and a full sync 64 times: one graphics
# task that would render frame after frame, which the renderer must abandon.
        .set    FRAME_LIST_LOOP, 2
        .include "test_cartridge.s"
