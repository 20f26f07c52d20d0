// The simulated UEFI firmware: system table, boot and runtime services backed
// by host memory. One firmware exists at a time (see Machine.h).
#ifndef FIRMWARE_FIRMWARE_H
#define FIRMWARE_FIRMWARE_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "firmware/Arena.h"
#include "firmware/GraphicsOutput.h"
#include "firmware/PcOptions.h"
#include "firmware/SerialLine.h"
#include "firmware/TextConsole.h"
#include "platform/efi/uefi/loaded_image.h"
#include "platform/efi/uefi/system_table.h"

namespace sim
{

struct MachineOptions {
    // The text modes of the console; empty means one mode of columns x rows.
    std::vector<TextMode> text_modes;
    uint32_t columns = 80;
    uint32_t rows = 25;
    // Whether the firmware offers a serial I/O protocol.
    bool serial = true;
    // Copies every byte sent on the serial line to the host's standard error.
    bool serial_to_stderr = false;
    size_t memory_size = 256 << 20;
    // The size of one descriptor in GetMemoryMap: larger than the structure,
    // as on real firmware, so that code must step by the reported size.
    size_t descriptor_size = 48;
    // Conventional memory at 4 GiB, in the map only: the arena does not back
    // it and never hands it out.
    uint64_t memory_above_4g = 0;
    // Further descriptors appended to the map as they stand (unbacked).
    std::vector<efi_memory_descriptor> extra_descriptors;
    // How many calls of ExitBootServices find that the firmware changed the
    // map since the caller fetched it.
    unsigned exit_map_changes = 0;
    // The processors, timers and ACPI tables.
    PcOptions pc;
    // The graphics card's modes; empty means the firmware has no graphics
    // output protocol. It starts in the mode of that index.
    std::vector<GraphicsMode> graphics_modes;
    uint32_t graphics_initial_mode = 0;
};

class Firmware
{
public:
    // Stalling longer than this without any other firmware call in between
    // means the program waits forever (the loader's panic does).
    static constexpr uint64_t kStallLimit = 60 * 1000000ULL;

    explicit Firmware(const MachineOptions& options);
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // The firmware of the running machine; throws std::logic_error if none.
    static Firmware& Current();

    // The loader's image handle, with its loaded image protocol.
    efi_handle ImageHandle() { return fImageHandle; }
    // The firmware's own image handle, the agent of HandleProtocol's opens.
    efi_handle CoreImageHandle() { return fCoreImageHandle; }
    efi_loaded_image_protocol& LoadedImage() { return fLoadedImage; }
    // The pages of the loader's image in the arena.
    static constexpr uint64_t kImagePages = 1;
    efi_system_table* SystemTable() { return &fSystemTable; }
    efi_boot_services* BootServices() { return &fBootServices; }
    efi_runtime_services* RuntimeServices() { return &fRuntimeServices; }

    Arena& Memory() { return fArena; }
    TextConsole& Console() { return *fConsole; }
    SerialLine& Serial() { return fSerial; }
    // Throws std::logic_error when the machine has no graphics.
    GraphicsOutput& Graphics();

    // Simulated time in microseconds; only Stall and waiting advance it.
    uint64_t Clock() const { return fClock; }

    // Adds a protocol interface (which may be null) to a handle (a new handle
    // when handle is null) and returns the handle.
    efi_handle InstallProtocol(efi_handle handle, const efi_guid& protocol, void* interface);

    // A driver that ConnectController offers a handle to; it answers whether
    // it started on the handle (and, when recursive, on the children it made).
    using ControllerDriver = std::function<bool(efi_handle controller, bool recursive)>;
    void AddDriver(ControllerDriver driver);
    // Calls of ConnectController so far.
    uint64_t ConnectCount() const { return fConnectCount; }

    // An event that is signalled while ready() holds. When a wait finds no
    // event ready, idle() of a waited event may make progress; it returns
    // whether it did. A wait that can never end halts with haltReason.
    efi_event CreateConditionEvent(std::function<bool()> ready, std::function<bool()> idle,
                                   const char* haltReason);

    // Resets the stall budget: the program did something else than stall.
    void NoteCall()
    {
        CheckBootService(false);
        fStalled = 0;
    }
    // The memory allocation services stay usable once ExitBootServices was
    // tried and failed.
    void NoteMemoryCall()
    {
        CheckBootService(true);
        fStalled = 0;
    }
    // Throws std::logic_error for a boot service the program may no longer
    // call: none after ExitBootServices succeeded, only the memory services
    // after it failed (firmware may have shut the rest down).
    void CheckBootService(bool memoryService) const;

    // The services, called through the tables.
    efi_status AllocatePool(efi_memory_type type, efi_uintn size, void** buffer);
    efi_status FreePool(void* buffer);
    efi_status GetMemoryMap(efi_uintn* mapSize, efi_memory_descriptor* map, efi_uintn* mapKey,
                            efi_uintn* descriptorSize, uint32_t* descriptorVersion);
    efi_status CreateEvent(uint32_t type, efi_tpl notifyTpl, efi_event_notify notify, void* context,
                           efi_event* event);
    efi_status SetTimer(efi_event event, efi_timer_delay type, uint64_t triggerTime);
    efi_status WaitForEvent(efi_uintn count, efi_event* events, efi_uintn* index);
    efi_status SignalEvent(efi_event event);
    efi_status CloseEvent(efi_event event);
    efi_status CheckEvent(efi_event event);
    efi_status HandleProtocol(efi_handle handle, const efi_guid* protocol, void** interface);
    efi_status OpenProtocol(efi_handle handle, const efi_guid* protocol, void** interface,
                            efi_handle agent, efi_handle controller, uint32_t attributes);
    efi_status CloseProtocol(efi_handle handle, const efi_guid* protocol, efi_handle agent,
                             efi_handle controller);
    efi_status LocateHandle(efi_locate_search_type type, const efi_guid* protocol,
                            efi_uintn* bufferSize, efi_handle* buffer);
    efi_status LocateHandleBuffer(efi_locate_search_type type, const efi_guid* protocol,
                                  efi_uintn* count, efi_handle** buffer);
    efi_status LocateProtocol(const efi_guid* protocol, void** interface);
    efi_status ConnectController(efi_handle handle, bool recursive);
    efi_status Stall(efi_uintn microseconds);
    efi_status ExitBootServices(efi_handle image, efi_uintn mapKey);
    efi_status SetVirtualAddressMap(efi_uintn mapSize, efi_uintn descriptorSize,
                                    uint32_t descriptorVersion, efi_memory_descriptor* map);
    // Adds, replaces or (table null) removes an entry of the configuration table.
    efi_status InstallConfigurationTable(const efi_guid* guid, void* table);

    // The whole memory map, as GetMemoryMap describes it.
    std::vector<efi_memory_descriptor> MemoryMap() const;
    bool BootServicesExited() const { return fBootServicesExited; }
    // The runtime regions as SetVirtualAddressMap received them (with their
    // new virtual starts); empty until it was called.
    const std::vector<efi_memory_descriptor>& VirtualMap() const { return fVirtualMap; }

private:
    struct Event {
        uint32_t type;
        efi_event_notify notify;
        void* context;
        bool signaled = false;
        std::function<bool()> ready;
        std::function<bool()> idle;
        const char* haltReason = "waiting for an event that never comes";
        uint64_t deadline = 0;
        uint64_t period = 0;
        bool armed = false;
    };
    // Who opened an interface, as OpenProtocol records it.
    struct OpenRecord {
        efi_handle agent;
        efi_handle controller;
        uint32_t attributes;
        uint32_t count;
    };
    struct Interface {
        efi_guid protocol;
        void* interface;
        std::vector<OpenRecord> opens;
    };
    struct Handle {
        std::vector<Interface> interfaces;
    };

    Event* _FindEvent(efi_event event);
    bool _IsReady(Event& event);
    void _Advance(uint64_t microseconds);
    void _Signal(Event& event);
    // A loaded image protocol for an image of this firmware, on a new handle.
    efi_handle _InstallImage(efi_loaded_image_protocol& image, efi_memory_type codeType,
                             efi_memory_type dataType);
    Handle* _FindHandle(efi_handle handle);
    static Interface* _FindInterface(Handle& handle, const efi_guid& protocol);
    std::vector<efi_handle> _HandlesWith(efi_locate_search_type type, const efi_guid* protocol);

    Arena fArena;
    SerialLine fSerial;
    std::unique_ptr<TextConsole> fConsole;
    std::unique_ptr<GraphicsOutput> fGraphics;
    efi_system_table fSystemTable;
    efi_boot_services fBootServices;
    efi_runtime_services fRuntimeServices;
    std::list<Event> fEvents;
    std::list<Handle> fHandles;
    efi_loaded_image_protocol fLoadedImage;
    efi_handle fImageHandle;
    efi_loaded_image_protocol fCoreImage;
    efi_handle fCoreImageHandle;
    std::vector<efi_configuration_table> fConfigurationTables;
    std::vector<ControllerDriver> fDrivers;
    uint64_t fConnectCount = 0;
    uint64_t fClock = 0;
    uint64_t fStalled = 0;
    size_t fDescriptorSize;
    uint64_t fMemoryAbove4G;
    std::vector<efi_memory_descriptor> fExtraDescriptors;
    unsigned fExitMapChanges;
    bool fExitBootServicesTried = false;
    bool fBootServicesExited = false;
    std::vector<efi_memory_descriptor> fVirtualMap;
};

// Every boot-service entry notes the call (see Firmware::NoteCall); once the
// boot services are left, a call is a fault of the program and throws
// std::logic_error.
void note_firmware_call();

} // namespace sim

#endif
