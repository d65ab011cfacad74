# The test cartridge whose main update calls a RAM address that no module of its table covers:
# the run ends there.
        .set    UNRESOLVED_CALL, 1
        .include "test_cartridge.s"
