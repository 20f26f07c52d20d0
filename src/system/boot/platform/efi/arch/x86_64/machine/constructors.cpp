#include "platform/efi/start.h"

// Bounds of the image's constructor table, from the linker script.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

void run_static_constructors()
{
    for (void (**constructor)() = __init_array_start; constructor != __init_array_end;
         constructor++)
        (*constructor)();
}
