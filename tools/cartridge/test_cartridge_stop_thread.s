# The test cartridge whose start-up stops the boot thread with osStopThread, which the native OS
# does not serve.
        .set    STOP_THREAD, 1
        .include "test_cartridge.s"
