# The test cartridge whose start-up stops the boot thread with osStopThread, which the native OS
# does not serve.
        .set    STOP_THREAD, 1
        .set    FRAME_GRAPHICS_TASK, 0  # no graphics task a frame
        .include "test_cartridge.s"
