// The loader's state for one boot on the host: a scope that holds one starts
// with every record of the loader as it was loaded and leaves them so, so
// that boots in one process do not see each other.
#ifndef FIRMWARE_FRESH_BOOT_STATE_H
#define FIRMWARE_FRESH_BOOT_STATE_H

#include "loader/boot_state.h"

namespace sim
{

class FreshBootState
{
public:
    FreshBootState() { boot_state_reset(); }
    ~FreshBootState() { boot_state_reset(); }
    FreshBootState(const FreshBootState&) = delete;
    FreshBootState& operator=(const FreshBootState&) = delete;
};

} // namespace sim

#endif
