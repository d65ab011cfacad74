# The test cartridge on level 118 with the game scheduler's RCP waits: after each graphics task
# completes the game runs its RSP completion handler with the scheduler record, whose word at 756
# names the task's record (the task at +16), and its DP completion handler and DP wait. The RCP
# work trace follows these.
        .set    RCP_WORK_VARIANT, 1
        .include "test_cartridge.s"
