// The simulated machine starts the loader inside a host program, whose
// runtime has run the static constructors before main.
#include "platform/efi/start.h"

void run_static_constructors() {}
