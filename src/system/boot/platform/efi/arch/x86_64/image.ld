/* The EFI image as an ELF shared object linked at address 0: objcopy turns
   it into a PE32+ image, and the entry code relocates it by its load address
   from the dynamic section. The code and the data each start on a page. */
OUTPUT_FORMAT("elf64-x86-64", "elf64-x86-64", "elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(_start)

SECTIONS
{
    . = 0;
    ImageBase = .;
    /* The hash table and the dynamic symbols stay in the ELF file only. */
    .hash : { *(.hash) }
    .gnu.hash : { *(.gnu.hash) }

    . = ALIGN(4096);
    .text : {
        *(.text .text.* .gnu.linkonce.t.*)
        *(.plt .plt.got .iplt)
        . = ALIGN(16);
    }

    /* The firmware's loader only relocates an image with a relocation
       directory: one empty block (page 0, 10 bytes, one padding entry)
       makes it accept the image, which then relocates itself. */
    . = ALIGN(4096);
    .reloc : {
        LONG(0)
        LONG(10)
        SHORT(0)
    }

    . = ALIGN(4096);
    .data : {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        *(.got.plt)
        *(.got)
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(8);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(16);
    }

    /* Zero data takes no room in the file: the firmware's loader fills a
       section's memory past its stored bytes with zeros. */
    . = ALIGN(4096);
    .bss : {
        *(.dynbss)
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(16);
    }

    . = ALIGN(4096);
    .dynamic : { *(.dynamic) }
    . = ALIGN(4096);
    .rela : {
        *(.rela.text .rela.text.*)
        *(.rela.rodata .rela.rodata.*)
        *(.rela.got)
        *(.rela.data .rela.data.*)
        *(.rela.init_array)
        *(.rela.bss .rela.bss.*)
        *(.rela.dyn)
        *(.rela.plt)
    }
    /* The relative relocations, packed as addresses and bitmaps: a word
       for up to 63 pointers in a row, where a .rela entry takes 24 bytes
       for each. */
    . = ALIGN(4096);
    .relr : { *(.relr.dyn) }
    . = ALIGN(4096);
    .dynsym : { *(.dynsym) }
    . = ALIGN(4096);
    .dynstr : { *(.dynstr) }
    . = ALIGN(4096);

    /DISCARD/ : {
        *(.rel.reloc)
        *(.eh_frame)
        *(.note.GNU-stack)
        *(.comment)
    }
}
