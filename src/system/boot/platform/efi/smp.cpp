// The platform's processor entry points; the work is the architecture's.
#include "platform/efi/smp.h"

void smp_init()
{
    arch_smp_init();
}

uint32 smp_get_current_cpu()
{
    return arch_smp_get_current_cpu();
}
