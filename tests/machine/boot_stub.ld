/* The boot stub as a 64 KiB firmware image at 0xf0000: the code that runs at
   0x8000 first (copied there at reset), the copy loop, the reset vector at
   0xffff0. */
SECTIONS
{
    .tramp 0x8000 : AT(0xf0000) { *(.tramp) }
    __tramp_size = SIZEOF(.tramp);
    .rom 0xf0000 + SIZEOF(.tramp) : AT(0xf0000 + SIZEOF(.tramp)) { *(.rom) }
    .reset 0xffff0 : AT(0xffff0) { *(.reset) }
    /DISCARD/ : { *(.note.GNU-stack) }
}
