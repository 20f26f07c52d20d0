// Sinks shared by the package fuzz targets.
#ifndef FUZZ_PACKAGE_FUZZ_SUPPORT_H
#define FUZZ_PACKAGE_FUZZ_SUPPORT_H

#include "package_kit/ErrorOutput.h"
#include "support/DataIO.h"

// Drops the reader's messages: hostile inputs produce many.
class QuietOutput : public VPackageKit::VFPKG::VErrorOutput
{
public:
    void PrintErrorVarArgs(const char*, va_list) override {}
};

// Takes any amount of data and keeps none of it.
class DiscardingIO : public VDataIO
{
public:
    ssize_t Write(const void*, size_t size) override { return (ssize_t)size; }
};

#endif
