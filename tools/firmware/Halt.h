// How the simulated machine stops: a program that waits forever (the loader's
// panic, a reboot) ends the simulation with this exception, so that tests and
// tools regain control.
#ifndef FIRMWARE_HALT_H
#define FIRMWARE_HALT_H

#include <string>

namespace sim
{

struct MachineHalted {
    std::string reason;
};

} // namespace sim

#endif
