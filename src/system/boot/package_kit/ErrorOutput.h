// The sink for the package reader's messages.
#ifndef PACKAGE_KIT_ERROR_OUTPUT_H
#define PACKAGE_KIT_ERROR_OUTPUT_H

#include <stdarg.h>

namespace VPackageKit
{
namespace VFPKG
{

class VErrorOutput
{
public:
    virtual ~VErrorOutput();

    virtual void PrintErrorVarArgs(const char* format, va_list args) = 0;
    void PrintError(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace VFPKG
} // namespace VPackageKit

#endif
