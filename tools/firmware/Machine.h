// A simulated machine for tests and host tools: a fresh firmware, the
// platform's firmware handles pointing at it, and the platform's state as at
// power-on. One machine exists at a time; the destructor leaves no firmware
// behind (dprintf then only fills the log buffer). Whatever calls the firmware
// (the console, panic, regions) needs a machine.
#ifndef FIRMWARE_MACHINE_H
#define FIRMWARE_MACHINE_H

#include <memory>
#include <string>

#include "firmware/AcpiTables.h"
#include "firmware/AppleSetOs.h"
#include "firmware/Disks.h"
#include "firmware/Firmware.h"
#include "firmware/FreshBootState.h"
#include "firmware/Halt.h"
#include "firmware/PcHardware.h"
#include "firmware/Processor.h"

namespace sim
{

class Machine
{
public:
    explicit Machine(const MachineOptions& options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // What the loader's entry does before the boot core runs: console,
    // serial line, debug output on.
    void StartPlatform();

    // The firmware's boot manager: one boot option per drive, in order. It
    // starts the loader (efi_main) from the drive that holds it and returns
    // what the loader returns. When no drive holds it, it says so for each
    // option and goes to its shell: sim::MachineHalted.
    efi_status StartLoader();

    Firmware& GetFirmware() { return fFirmware; }
    // The firmware's block devices.
    Disks& GetDisks() { return fDisks; }
    TextConsole& Console() { return fFirmware.Console(); }
    GraphicsOutput& Graphics() { return fFirmware.Graphics(); }
    Arena& Memory() { return fFirmware.Memory(); }
    // The bytes sent on the serial line.
    const std::string& Serial() { return fFirmware.Serial().Bytes(); }
    SerialLine& SerialPort() { return fFirmware.Serial(); }
    Processor& Ports() { return processor(); }
    uint64_t ClockMicroseconds() const { return fFirmware.Clock(); }
    PcHardware& Hardware() { return pc_hardware(); }
    // The tables as installed, for tests that spoil them.
    AcpiTables& Acpi() { return fAcpi; }
    // Null unless PcOptions::set_os.
    AppleSetOs* SetOs() { return fSetOs.get(); }

private:
    Firmware fFirmware;
    Disks fDisks{fFirmware};
    AcpiTables fAcpi;
    std::unique_ptr<AppleSetOs> fSetOs;
    // Last: the loader's state is reset before the constructor's body, and
    // again after the destructor's, while the firmware is still there.
    FreshBootState fBootState;
};

} // namespace sim

#endif
