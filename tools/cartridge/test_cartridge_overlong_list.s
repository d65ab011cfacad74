# The test cartridge whose frame display list draws 131,072 fill rectangles through four levels of
# calls, as a broken game's might: every call returns, so the task passes the graphics walk, and
# the renderer must abandon the list at its recording bounds.
        .set    FRAME_LIST_LOOP, 1
        .include "test_cartridge.s"
