# The test cartridge whose game thread first hands osViSetMode a mode record whose last 16 bytes
# lie past the end of RAM.
        .set    VI_MODE_RECORD, 0x803FFFC0
        .set    FRAME_GRAPHICS_TASK, 0  # no graphics task a frame
        .include "test_cartridge.s"
