// The message that tells the kernel how the loader booted ("boot method",
// "disk identifier", "partition offset", "packaged", "packages state",
// "user selected", read back: "booted from image").
#ifndef LOADER_BOOT_VOLUME_MESSAGE_H
#define LOADER_BOOT_VOLUME_MESSAGE_H

#include "support/KMessage.h"

extern VPrivate::KMessage gBootVolume;

#endif
