#include "loader/boot_state.h"

namespace
{

// Constant-initialized, so that it is there before any owner's constructor.
BootStateOwner* sFirstOwner = nullptr;

} // namespace

BootStateOwner::BootStateOwner() : fNext(sFirstOwner)
{
    sFirstOwner = this;
}

void boot_state_reset()
{
    for (BootStateOwner* owner = sFirstOwner; owner != nullptr; owner = owner->fNext)
        owner->_Reset();
}
