# The test cartridge whose NPC choice offset table (asset section 9) is 431 bytes: the cartridge
# writer cuts it when the program defines this symbol, and the game program must go on without
# NPC offers.
        .globl  __zvk_npc_short_offset_table
        .set    __zvk_npc_short_offset_table, 1
        .include "test_cartridge.s"
