/* What each test module keeps at the start of its data segment, so that the
 * kernel can tell that the module was loaded and relocated where its record
 * says. */
#ifndef FOREIGN_MODULE_MARKER_H
#define FOREIGN_MODULE_MARKER_H

#include <stdint.h>

#define MODULE_MAGIC "foreign module"

struct module_marker {
    char magic[16];
    char name[32];
    uint64_t self;  /* its own address */
    uint64_t entry; /* the module's entry function */
};

#endif
