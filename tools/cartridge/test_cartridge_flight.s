# The test cartridge with the flight scene on level 118: the ship flown by the flight overlay's
# motion routines with frame step 3 and then 6, the ground creature and the player, and the game
# scheduler's RCP routines of the RCP work cartridge, for the flight and ground timing traces.
        .set    RCP_WORK_VARIANT, 1
        .set    FLIGHT_VARIANT, 1
        .include "test_cartridge_flight.inc"
        .include "test_cartridge.s"
