// The processor's microcode update, read from the boot volume for the kernel
// to apply; only Intel processors have files of their own.
#include <stdio.h>
#include <string.h>

#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/open_maybe_packaged.h"
#include "loader/platform.h"
#include "loader/vfs.h"
#include "platform/efi/arch/x86_64/cpu.h"

namespace
{

// CPUID leaf 0 gives the vendor name in the order EBX, EDX, ECX, four characters each: "Genu",
// "ineI", "ntel". The twelve bytes have no terminator, hence memcmp rather than a string
// comparison.
bool is_intel()
{
    cpuid_registers registers;
    arch_cpu_cpuid(0, &registers);
    char vendor[12];
    memcpy(vendor, &registers.ebx, 4);
    memcpy(vendor + 4, &registers.edx, 4);
    memcpy(vendor + 8, &registers.ecx, 4);
    return memcmp(vendor, "GenuineIntel", 12) == 0;
}

void read_microcode(int fd)
{
    struct stat stat;
    if (boot::fstat(fd, &stat) != 0 || stat.st_size < 0) {
        dprintf("ucode_load: couldn't stat microcode file\n");
        return;
    }

    size_t size = (size_t)stat.st_size;
    void* buffer = kernel_args_malloc(size, 16);
    if (buffer == nullptr || boot::read(fd, buffer, size) != (ssize_t)size) {
        dprintf("ucode_load: couldn't read microcode file\n");
        if (buffer != nullptr)
            kernel_args_free(buffer);
        return;
    }

    gKernelArgs.microcode = buffer;
    gKernelArgs.microcode_size = (uint32)size;
    dprintf("ucode_load: microcode file read in memory\n");
}

} // namespace

void platform_load_ucode(BootVolume& volume)
{
    if (!is_intel())
        return;

    // Leaf 1 packs the signature into EAX. For 0x000906ea the family is 6, the model 0xe and the
    // stepping 0xa; the extended model 9 then makes the model 0x9e, and the file name is 06-9e-0a.
    cpuid_registers registers;
    arch_cpu_cpuid(1, &registers);
    uint32 family = (registers.eax >> 8) & 0xf;
    uint32 model = (registers.eax >> 4) & 0xf;
    uint32 stepping = registers.eax & 0xf;
    if (family == 6 || family == 15) {
        family += (registers.eax >> 20) & 0xff;
        model += ((registers.eax >> 16) & 0xf) << 4;
    }

    char path[64];
    // The fixed part takes 33 characters and the numbers with their dashes at most 9, so 64 bytes
    // hold the path and its terminator.
    snprintf(path, sizeof(path), "system/data/firmware/intel-ucode/%02x-%02x-%02x", family, model,
             stepping);
    dprintf("ucode_load: %s\n", path);

    int fd = open_maybe_packaged(volume, path, O_RDONLY);
    // A missing file only means that no update is passed on; the boot continues.
    if (fd < 0) {
        dprintf("ucode_load: couldn't find microcode\n");
        return;
    }
    read_microcode(fd);
    boot::close(fd);
}
