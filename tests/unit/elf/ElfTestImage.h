// ELF images for the loader's tests: built by the distribution's compiler and
// linker at test time, described by readelf, patched in place for broken
// images, and loaded through the loader's VFS on the simulated machine.
#ifndef TESTS_UNIT_ELF_ELF_TEST_IMAGE_H
#define TESTS_UNIT_ELF_ELF_TEST_IMAGE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "firmware/Machine.h"
#include "loader/elf.h"

namespace test
{

// Link options of the test images. Text and data must come in one
// executable and one writable segment.
extern const char* const kSharedFlags;
extern const char* const kPieFlags;
extern const char* const kRelroFlags;
extern const char* const kKernelFlags;

// What readelf says about an image.
struct ReadElf {
    struct Segment {
        std::string type;
        uint64 offset, vaddr, filesz, memsz;
        std::string flags;
    };
    struct Section {
        uint64 address, offset, size;
    };
    struct Relocation {
        uint64 offset;
        std::string type;
        uint64 symbolValue;
        int64 addend;
    };

    uint64 entry = 0;
    std::vector<Segment> segments;
    std::map<std::string, Section> sections;
    std::map<int64, uint64> dynamic;
    std::vector<Relocation> relocations;

    const Segment* Find(const std::string& type, const std::string& flags = "") const;
};

struct TestImage {
    std::vector<uint8> bytes;
    ReadElf elf;
};

// Compiles test_image.c with the flags (once per flags); strip: and strips it.
const TestImage& build_image(const std::string& flags, bool strip = false);

// Typed views into an image's bytes, for patching.
class ImageBytes
{
public:
    explicit ImageBytes(std::vector<uint8>& bytes) : fBytes(bytes) {}

    Elf64_Ehdr& Header() { return *(Elf64_Ehdr*)fBytes.data(); }
    Elf64_Phdr& Program(int index);
    // The first program header of the type (and, for PT_LOAD, with PF_W set
    // or not).
    Elf64_Phdr& Program(uint32 type, bool writable = false);
    Elf64_Shdr& Section(const std::string& name);
    Elf64_Dyn& Dynamic(int64 tag);
    // The first entry of .rela.dyn of that relocation type.
    Elf64_Rela& Relocation(uint32 type);
    Elf64_Sym& DynamicSymbol(uint32 index);
    // The file offset of a link address in a loaded segment.
    uint64 FileOffset(uint64 address);

    template <typename Type>
    Type& At(uint64 offset)
    {
        return *(Type*)(fBytes.data() + offset);
    }

private:
    std::vector<uint8>& fBytes;
};

// One simulated machine for all tests: kernel-argument memory outlives a
// test. Each test starts with no kernel, no modules and no settings.
class ElfTest : public ::testing::Test
{
protected:
    static sim::Machine& Machine();

    void SetUp() override;

    // Adds a "kernel" settings text (null: none) and runs elf_init.
    void InitWithKernelSettings(const char* text);
    // Loads the bytes as a file with that inode through the VFS.
    status_t Load(const std::vector<uint8>& bytes, preloaded_elf64_image** _image, ino_t inode = 1);
    // Loads and relocates, expecting both to succeed.
    preloaded_elf64_image* LoadAndRelocate(const std::vector<uint8>& bytes);
    // The debug output since the test began, with plain line feeds.
    std::string Log();

    static uint8* LoaderAddress(uint64 kernelAddress);
    static uint64 KernelAddress(const void* address);

private:
    size_t fLogStart = 0;
};

} // namespace test

#endif
