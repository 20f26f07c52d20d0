// The driver-settings parser on arbitrary texts, with lookups and the text
// output of whatever parses.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "loader/driver_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string text((const char*)bytes, size);
    void* handle = parse_driver_settings_string(text.c_str());
    if (handle == nullptr)
        return 0;
    get_driver_parameter(handle, "mode", nullptr, nullptr);
    get_driver_boolean_parameter(handle, "a", false, true);
    char buffer[256];
    for (bool flat : {false, true}) {
        ssize_t bufferSize = sizeof(buffer);
        get_driver_settings_string(handle, buffer, &bufferSize, flat);
    }
    unload_driver_settings(handle);
    return 0;
}
