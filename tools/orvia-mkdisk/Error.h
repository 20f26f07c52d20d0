// The one kind of failure orvia-mkdisk reports: a message for the user.
#ifndef ORVIA_MKDISK_ERROR_H
#define ORVIA_MKDISK_ERROR_H

#include <stdexcept>
#include <string>

namespace mkdisk
{

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A system call failed on `what`: the message names it and the error text.
[[noreturn]] void throw_system_error(const std::string& what);

} // namespace mkdisk

#endif
