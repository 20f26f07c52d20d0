// Safe-mode options and the settings texts the loader hands to the kernel.
#ifndef LOADER_SAFEMODE_H
#define LOADER_SAFEMODE_H

#include "loader/stage2_args.h"
#include "support/Errors.h"

class Directory;

// The name under which safe-mode texts are kept in the kernel's list.
#define SAFEMODE_SETTINGS_NAME "/safemode/"

// Copies `text` into kernel memory as the newest safe-mode text.
status_t add_safe_mode_settings(const char* text);
// Adds every boot argument as a safe-mode text.
status_t add_stage2_driver_settings(stage2_args* args);
// Hands every file of the volume's drivers settings directory to the kernel.
status_t load_driver_settings(stage2_args* args, Directory* volume);
// Applies the options the loader acts on itself ("4gb_memory_limit").
status_t apply_boot_settings();

// The value of a safe-mode option, else of the "kernel" settings.
status_t get_safemode_option(const char* name, char* buffer, size_t* bufferSize);
bool get_safemode_boolean(const char* name, bool defaultValue);

#endif
