# The test cartridge whose main update calls a RAM address that no module of its table covers:
# the run ends there.
        .set    UNRESOLVED_CALL, 1
        .set    FRAME_GRAPHICS_TASK, 0  # no graphics task a frame
        .include "test_cartridge.s"
