/* The test kernel and the test modules: one executable and one writable load
   segment and the dynamic section, which is all the loader accepts. The link
   base comes from the command line (--defsym=__image_link_base=...). The
   __*_segment_* symbols, defined inside the sections so that they move with
   the image, let the kernel name its own segments. */
PHDRS
{
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
    dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
    . = __image_link_base;
    .text : { __text_segment_start = .; KEEP(*(.text.entry)) *(.text .text.*) } :text
    .rodata : { *(.rodata .rodata.*) }
    .dynsym : { *(.dynsym) }
    .dynstr : { *(.dynstr) }
    .hash : { *(.hash) }
    .gnu.hash : { *(.gnu.hash) }
    /* The kernel's hand-made R_X86_64_NONE entry goes in first. */
    .rela.dyn : {
        KEEP(*(.rela.none_probe))
        *(.rela.text .rela.text.*) *(.rela.rodata .rela.rodata.*)
        *(.rela.data .rela.data.*) *(.rela.got) *(.rela.bss .rela.bss.*) *(.rela.dyn)
    }
    .rela.plt : { *(.rela.plt) *(.rela.iplt) }
    .plt : { *(.plt) *(.iplt) }
    .plt.got : { *(.plt.got) __text_segment_end = .; }

    . = ALIGN(4096);
    .dynamic : { __data_segment_start = .; *(.dynamic) __dynamic_end = .; } :data :dynamic
    .got : { *(.got) *(.igot) } :data
    .got.plt : { *(.got.plt) *(.igot.plt) }
    .data : { *(.data .data.* .data.rel.ro .data.rel.ro.*) }
    .bss : { *(.bss .bss.* COMMON) __data_segment_end = .; }

    /DISCARD/ : { *(.note.GNU-stack) *(.note.gnu.property) *(.eh_frame) *(.eh_frame_hdr) *(.interp) }
}
