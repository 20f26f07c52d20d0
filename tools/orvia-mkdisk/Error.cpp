/*
 * Reads errno, so call it before anything else can change that.
 */
#include "Error.h"

#include <cerrno>
#include <cstring>

namespace mkdisk
{

void throw_system_error(const std::string& what)
{
    throw Error(what + ": " + strerror(errno));
}

} // namespace mkdisk
