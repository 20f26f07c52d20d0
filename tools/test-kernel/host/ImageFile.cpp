#include "host/ImageFile.h"

#include <string.h>

#include <fstream>
#include <iterator>

#include "checks/TestImages.h"
#include "loader/elf_types.h"

namespace test_kernel
{

namespace
{

// An upper limit: a text segment with fewer bytes in the file gives only those.
constexpr uint32 kTextBytes = 64;

template <typename Type>
bool read_at(const std::vector<uint8>& file, uint64 offset, Type* value)
{
    // Subtracts instead of adding, so an offset near the top of 64 bits, taken from a damaged
    // header, cannot wrap and pass.
    if (offset > file.size() || file.size() - offset < sizeof(Type))
        return false;
    memcpy(value, file.data() + offset, sizeof(Type));
    return true;
}

// The whole file, or false when it cannot be read.
bool read_file(const std::string& path, std::vector<uint8>* file)
{
    std::ifstream stream(path, std::ios::binary);
    file->assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return stream.is_open() && (stream.good() || stream.eof());
}

} // namespace

bool ImageFile::Read(const std::string& path, std::string* error)
{
    std::vector<uint8> file;
    if (!read_file(path, &file)) {
        *error = path + ": cannot be read";
        return false;
    }
    return Read(file, path, error);
}

bool ImageFile::Read(const std::vector<uint8>& file, const std::string& path, std::string* error)
{
    Elf64_Ehdr header;
    if (!read_at(file, 0, &header) ||
        memcmp(header.e_ident,
               "\x7f"
               "ELF",
               4) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
        *error = path + ": not an ELF64 image";
        return false;
    }
    fFacts = {};
    bool text = false, data = false, dynamic = false;
    for (uint32 i = 0; i < header.e_phnum; i++) {
        Elf64_Phdr phdr;
        if (!read_at(file, header.e_phoff + (uint64)i * sizeof(phdr), &phdr)) {
            *error = path + ": program headers outside the file";
            return false;
        }
        if (phdr.p_type == PT_LOAD && (phdr.p_flags & PF_W) != 0 && !data) {
            fFacts.dataAddress = phdr.p_vaddr;
            fFacts.dataSize = phdr.p_memsz;
            data = true;
        } else if (phdr.p_type == PT_LOAD && (phdr.p_flags & PF_X) != 0 && !text) {
            fFacts.textAddress = phdr.p_vaddr;
            fFacts.textSize = phdr.p_memsz;
            uint64 size = phdr.p_filesz < kTextBytes ? phdr.p_filesz : kTextBytes;
            if (phdr.p_offset > file.size() || file.size() - phdr.p_offset < size) {
                *error = path + ": text segment outside the file";
                return false;
            }
            fTextBytes.assign(file.begin() + phdr.p_offset, file.begin() + phdr.p_offset + size);
            text = true;
        } else if (phdr.p_type == PT_DYNAMIC) {
            fFacts.dynamicAddress = phdr.p_vaddr;
            fFacts.dynamicSize = phdr.p_memsz;
            dynamic = true;
        }
    }
    if (!text || !data || !dynamic) {
        *error = path + ": no text segment, data segment and dynamic section";
        return false;
    }
    fFacts.entry = header.e_entry;
    return true;
}

ImageFacts ImageFile::Facts(const char* name, const char* entrySymbol, uint32 relocationTypes) const
{
    ImageFacts facts = fFacts;
    facts.name = name;
    facts.entrySymbol = entrySymbol;
    facts.relocationTypes = relocationTypes;
    // Points into fTextBytes without copying, so this ImageFile must outlive the facts and not be
    // read again while they are in use.
    facts.textBytes = fTextBytes.data();
    facts.textBytesSize = (uint32)fTextBytes.size();
    return facts;
}

bool test_kernel_expectations(const std::string& binaryDir, ImageFile* kernel,
                              HandOffExpectations* expected, std::string* error)
{
    // The caller supplies the ImageFile because expected keeps pointing to its bytes after this
    // returns. On failure expected is left untouched.
    if (!kernel->Read(binaryDir + "/test-kernel/" + kKernelName, error))
        return false;
    *expected = {};
    expected->kernel = kernel->Facts(kKernelName, kKernelEntrySymbol, kKernelRelocationTypes);
    expected->moduleNames = kTestModuleNames;
    expected->moduleNameCount = kTestModuleCount;
    expected->packaged = PACKAGED_UNKNOWN;
    return true;
}

bool loaded_kernel_expectations(const std::string& binaryDir, const std::string& name,
                                const std::vector<uint8>& file, ImageFile* kernel,
                                HandOffExpectations* expected, bool* isTestKernel,
                                std::string* error)
{
    if (!kernel->Read(file, "the kernel " + name, error))
        return false;
    std::vector<uint8> testKernel;
    *isTestKernel = name == kKernelName &&
                    read_file(binaryDir + "/test-kernel/" + kKernelName, &testKernel) &&
                    testKernel == file;
    *expected = {};
    expected->packaged = PACKAGED_UNKNOWN;
    if (!*isTestKernel) {
        expected->kernel = kernel->Facts(name.c_str(), nullptr, 0);
        return true;
    }
    expected->kernel = kernel->Facts(kKernelName, kKernelEntrySymbol, kKernelRelocationTypes);
    expected->moduleNames = kTestModuleNames;
    expected->moduleNameCount = kTestModuleCount;
    return true;
}

} // namespace test_kernel
