/* The resident segment at the game's fixed entry address; one overlay translated for 1 MiB. */
ENTRY(entry)
SECTIONS
{
    . = 0x80000400;
    .text : { *(.text.entry) *(.text) }
    .data : ALIGN(16) { *(.data) }
    .bss (NOLOAD) : ALIGN(16) {
        bss_start = .;
        *(.bss) *(COMMON)
        . = ALIGN(16);
        bss_end = .;
    }
    bss_size = bss_end - bss_start;
    .ovl1 0x00100000 : AT(0) { *(.ovl1) }
    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
