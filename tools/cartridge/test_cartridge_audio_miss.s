# The test cartridge whose audio command list loads an overlay at an offset that the test
# microcode's overlay tables do not list: its first audio task is refused.
        .set    AUDIO_OVERLAY_OFFSET, 0x100
        .set    FRAME_GRAPHICS_TASK, 0  # no graphics task a frame
        .include "test_cartridge.s"
