// The generic boot sequence, called once by the platform's entry point. It is
// named inside namespace boot because a hosted program has a main of its own.
#ifndef LOADER_MAIN_H
#define LOADER_MAIN_H

#include "loader/stage2_args.h"

namespace boot
{

// Returns (with 0) only when no kernel could be started.
int main(stage2_args* args);

} // namespace boot

#endif
