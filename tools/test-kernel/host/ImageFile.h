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
    // The same over a file's bytes; `what` names it in the message.
    bool Read(const std::vector<uint8>& file, const std::string& what, std::string* error);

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

// The expectations of a kernel the loader read from a disk, from the file's
// bytes and the name the loader gave it: what the kernel was linked as. The
// test kernel's own ones (its entry symbol, every relocation type, its three
// modules) only when the file is the test kernel built below binaryDir, as
// *isTestKernel then says. `name` must outlive the expectations.
bool loaded_kernel_expectations(const std::string& binaryDir, const std::string& name,
                                const std::vector<uint8>& file, ImageFile* kernel,
                                HandOffExpectations* expected, bool* isTestKernel,
                                std::string* error);

} // namespace test_kernel

#endif
