// The link-time facts of an ELF image file, for running the hand-off checks
// on the host: what the kernel knows of itself from its linker symbols, the
// host reads from the file.
#ifndef TEST_KERNEL_HOST_IMAGE_FILE_H
#define TEST_KERNEL_HOST_IMAGE_FILE_H

#include <string>
#include <vector>

#include "checks/HandOffChecks.h"

namespace test_kernel
{

class ImageFile
{
public:
    // False with a message in *error when the file is no ELF64 image with
    // one executable and one writable load segment and a dynamic section.
    bool Read(const std::string& path, std::string* error);

    // Valid while this object lives; name and entry symbol as given.
    ImageFacts Facts(const char* name, const char* entrySymbol, uint32 relocationTypes) const;

private:
    ImageFacts fFacts = {};
    std::vector<uint8> fTextBytes;
};

// The expectations of the built test kernel (build/test-kernel/kernel_x86_64
// below binaryDir) with its modules.
bool test_kernel_expectations(const std::string& binaryDir, ImageFile* kernel,
                              HandOffExpectations* expected, std::string* error);

} // namespace test_kernel

#endif
