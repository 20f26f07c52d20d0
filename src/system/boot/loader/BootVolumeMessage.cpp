/*
 * Holds the single definition of the message the header declares.
 */
#include "loader/BootVolumeMessage.h"

VPrivate::KMessage gBootVolume;
