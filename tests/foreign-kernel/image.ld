/* The kernel and the modules: the headers and everything read-only in one
 * executable segment from the link base, everything written in one
 * writable segment from the next page, and the dynamic section. The base
 * comes with --defsym image_base=ADDRESS. */
PHDRS
{
    text PT_LOAD FILEHDR PHDRS FLAGS(5);
    data PT_LOAD FLAGS(6);
    dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
    . = image_base + SIZEOF_HEADERS;
    __text_start = image_base;
    .hash : { *(.hash) } :text
    .gnu.hash : { *(.gnu.hash) }
    .dynsym : { *(.dynsym) }
    .dynstr : { *(.dynstr) }
    .rela.dyn : { *(.rela.*) }
    .rela.plt : { *(.rela.plt) }
    .plt : { *(.plt) *(.plt.*) }
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    __text_end = .;

    . = ALIGN(4096);
    __data_start = .;
    .data : { KEEP(*(.data.marker)) *(.data .data.*) } :data
    .got : { *(.got) *(.got.plt) }
    .dynamic : { *(.dynamic) } :data :dynamic
    __dynamic_end = .;
    .bss : { *(.bss .bss.*) *(COMMON) } :data
    __data_end = .;

    /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.interp) }
}
