// Test modules export their functions and data so that calls and loads
// between them go through the PLT and the GOT, as in a real add-on.
#ifndef TEST_KERNEL_MODULE_EXPORT_H
#define TEST_KERNEL_MODULE_EXPORT_H

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

#endif
