/*
 * Turns printf-style arguments into a va_list for PrintErrorVarArgs, which the concrete sink
 * implements.
 */
#include "package_kit/ErrorOutput.h"

namespace VPackageKit
{
namespace VFPKG
{

VErrorOutput::~VErrorOutput() {}

void VErrorOutput::PrintError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintErrorVarArgs(format, args);
    va_end(args);
}

} // namespace VFPKG
} // namespace VPackageKit
