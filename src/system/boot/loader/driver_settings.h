// Settings texts in the driver-settings format: named parameters with values
// and nested blocks, parsed in place into a handle.
#ifndef LOADER_DRIVER_SETTINGS_H
#define LOADER_DRIVER_SETTINGS_H

#include <sys/types.h>

#include "support/Errors.h"

struct driver_parameter {
    char* name;
    int32 value_count;
    char** values;
    int32 parameter_count;
    struct driver_parameter* parameters;
};

static_assert(sizeof(driver_parameter) == 40);

struct driver_settings {
    int32 parameter_count;
    struct driver_parameter* parameters;
};

// Returns a handle for the settings text of that name in the kernel's list,
// else for the file of that path (a leading "/") or in the drivers settings
// directory; null when there is none or it does not parse.
void* load_driver_settings(const char* name);
// The text of an open file of 1 to 32767 bytes; null otherwise.
void* load_driver_settings_file(int fd);
// A handle for a copy of `text` (without parameters for null), or null.
void* parse_driver_settings_string(const char* text);
status_t unload_driver_settings(void* handle);
status_t delete_driver_settings(void* handle);

const driver_settings* get_driver_settings(void* handle);
// The last top-level parameter named `key` wins.
const char* get_driver_parameter(void* handle, const char* key, const char* unknownValue,
                                 const char* noArgValue);
bool get_driver_boolean_parameter(void* handle, const char* key, bool unknownValue,
                                  bool noArgValue);
// Writes the settings back as text; `bufferSize` receives the size the whole
// text needs, with its terminating NUL.
status_t get_driver_settings_string(void* handle, char* buffer, ssize_t* bufferSize, bool flat);

#endif
