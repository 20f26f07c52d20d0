/* A kernel module that does nothing but carry its marker: built once per
 * name with -DMODULE_NAME. */
#include "module_marker.h"

__attribute__((visibility("default"))) void foreign_module_init(void);
void foreign_module_init(void) {}

__attribute__((section(".data.marker"), used,
               visibility("hidden"))) struct module_marker foreign_module_marker = {
    MODULE_MAGIC,
    MODULE_NAME,
    (uint64_t)&foreign_module_marker,
    (uint64_t)&foreign_module_init,
};
