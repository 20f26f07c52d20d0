#include "firmware/Machine.h"

#include <cstdio>
#include <cstring>

#include "loader/console.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/serial.h"
#include "platform/efi/start.h"

namespace sim
{

Machine::Machine(const MachineOptions& options) : fFirmware(options)
{
    processor().Reset(&fFirmware.Serial());
    pc_hardware().Reset(options.pc);
    fAcpi = install_acpi_tables(fFirmware, options.pc);
    if (options.pc.set_os)
        fSetOs = std::make_unique<AppleSetOs>(fFirmware, options.pc.set_os_version);
    kImage = fFirmware.ImageHandle();
    kSystemTable = fFirmware.SystemTable();
    kBootServices = fFirmware.BootServices();
    kRuntimeServices = fFirmware.RuntimeServices();
}

Machine::~Machine()
{
    processor().Reset(nullptr);
}

void Machine::StartPlatform()
{
    console_init();
    serial_init();
    serial_enable();
}

efi_status Machine::StartLoader()
{
    if (fFirmware.LoadedImage().DeviceHandle != nullptr)
        return efi_main(fFirmware.ImageHandle(), fFirmware.SystemTable());

    std::u16string text;
    for (size_t i = 0; i < fDisks.DriveCount(); i++) {
        char line[120];
        snprintf(line, sizeof(line),
                 "BdsDxe: failed to load Boot%04zX from PciRoot(0x0)/Pci(0x1F,0x2)/"
                 "Sata(0x%zX,0xFFFF,0x0): Not Found\r\n",
                 i + 1, i);
        text.append(line, line + strlen(line));
    }
    fFirmware.Console().OutputString(text.c_str());
    throw MachineHalted{"the firmware found no loader on its disks and went to its shell"};
}

} // namespace sim
