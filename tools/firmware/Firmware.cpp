#include "firmware/Firmware.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "firmware/Halt.h"

namespace sim
{

namespace
{

Firmware* sCurrent = nullptr;

// Pool blocks are whole pages with this header in front.
struct PoolHeader {
    // Set by AllocatePool and cleared by FreePool, so that a block freed twice is refused.
    uint64_t magic;
    // Includes the room for this header. FreePool is given just a pointer and learns the size from
    // here.
    uint64_t pages;
};
const uint64_t kPoolMagic = 0x6c6f6f702d6d6973ULL;

// Finds the machine and notes the call in one step. Services with nothing else to do call it for
// the noting alone.
Firmware& firmware()
{
    Firmware& current = Firmware::Current();
    current.NoteCall();
    return current;
}

// The counterpart for the memory services and ExitBootServices, which are noted separately from
// the rest. A new service has to go through the one that fits it.
Firmware& memory_firmware()
{
    Firmware& current = Firmware::Current();
    current.NoteMemoryCall();
    return current;
}

EFIAPI efi_tpl raise_tpl(efi_tpl newTpl)
{
    firmware();
    // Priority levels are not tracked: the previous level is reported as the application's
    // whatever was raised before, and _Signal runs notifications at once.
    return TPL_APPLICATION;
}

EFIAPI void restore_tpl(efi_tpl oldTpl)
{
    firmware();
}

EFIAPI efi_status allocate_pages(efi_allocate_type type, efi_memory_type memoryType,
                                 efi_uintn pages, efi_physical_address* memory)
{
    return memory_firmware().Memory().AllocatePages(type, memoryType, pages, memory);
}

EFIAPI efi_status free_pages(efi_physical_address memory, efi_uintn pages)
{
    return memory_firmware().Memory().FreePages(memory, pages);
}

EFIAPI efi_status get_memory_map(efi_uintn* mapSize, efi_memory_descriptor* map, efi_uintn* mapKey,
                                 efi_uintn* descriptorSize, uint32_t* descriptorVersion)
{
    return memory_firmware().GetMemoryMap(mapSize, map, mapKey, descriptorSize, descriptorVersion);
}

EFIAPI efi_status exit_boot_services(efi_handle image, efi_uintn mapKey)
{
    return memory_firmware().ExitBootServices(image, mapKey);
}

EFIAPI efi_status allocate_pool(efi_memory_type type, efi_uintn size, void** buffer)
{
    return memory_firmware().AllocatePool(type, size, buffer);
}

EFIAPI efi_status free_pool(void* buffer)
{
    return memory_firmware().FreePool(buffer);
}

EFIAPI efi_status create_event(uint32_t type, efi_tpl notifyTpl, efi_event_notify notify,
                               void* context, efi_event* event)
{
    return firmware().CreateEvent(type, notifyTpl, notify, context, event);
}

EFIAPI efi_status set_timer(efi_event event, efi_timer_delay type, uint64_t triggerTime)
{
    return firmware().SetTimer(event, type, triggerTime);
}

EFIAPI efi_status wait_for_event(efi_uintn count, efi_event* events, efi_uintn* index)
{
    return firmware().WaitForEvent(count, events, index);
}

EFIAPI efi_status signal_event(efi_event event)
{
    return firmware().SignalEvent(event);
}

EFIAPI efi_status close_event(efi_event event)
{
    return firmware().CloseEvent(event);
}

EFIAPI efi_status check_event(efi_event event)
{
    return firmware().CheckEvent(event);
}

EFIAPI efi_status handle_protocol(efi_handle handle, efi_guid* protocol, void** interface)
{
    return firmware().HandleProtocol(handle, protocol, interface);
}

EFIAPI efi_status locate_handle(efi_locate_search_type type, efi_guid* protocol, void* searchKey,
                                efi_uintn* bufferSize, efi_handle* buffer)
{
    // The search key goes no further; handles are selected by search type and protocol alone.
    return firmware().LocateHandle(type, protocol, bufferSize, buffer);
}

EFIAPI efi_status open_protocol(efi_handle handle, efi_guid* protocol, void** interface,
                                efi_handle agent, efi_handle controller, uint32_t attributes)
{
    return firmware().OpenProtocol(handle, protocol, interface, agent, controller, attributes);
}

EFIAPI efi_status close_protocol(efi_handle handle, efi_guid* protocol, efi_handle agent,
                                 efi_handle controller)
{
    return firmware().CloseProtocol(handle, protocol, agent, controller);
}

EFIAPI efi_status locate_handle_buffer(efi_locate_search_type type, efi_guid* protocol,
                                       void* searchKey, efi_uintn* count, efi_handle** buffer)
{
    return firmware().LocateHandleBuffer(type, protocol, count, buffer);
}

EFIAPI efi_status locate_protocol(efi_guid* protocol, void* registration, void** interface)
{
    return firmware().LocateProtocol(protocol, interface);
}

EFIAPI efi_status connect_controller(efi_handle controller, efi_handle* drivers,
                                     efi_device_path_protocol* remainingPath, efi_boolean recursive)
{
    // Drivers named by the caller and a remaining path are not simulated:
    // every driver is offered the whole controller.
    if (drivers != nullptr || remainingPath != nullptr)
        throw std::logic_error("sim: ConnectController with drivers or a path is not simulated");
    return firmware().ConnectController(controller, recursive);
}

EFIAPI efi_status install_configuration_table(efi_guid* guid, void* table)
{
    return firmware().InstallConfigurationTable(guid, table);
}

EFIAPI efi_status stall(efi_uintn microseconds)
{
    // Not firmware(): stalling does not reset the stall budget.
    Firmware& current = Firmware::Current();
    current.CheckBootService(false);
    return current.Stall(microseconds);
}

EFIAPI efi_status set_watchdog_timer(efi_uintn timeout, uint64_t code, efi_uintn dataSize,
                                     char16_t* data)
{
    // The watchdog is accepted but not armed, so the timeout has no effect.
    firmware();
    return EFI_SUCCESS;
}

EFIAPI void copy_mem(void* destination, void* source, efi_uintn length)
{
    firmware();
    // CopyMem allows its buffers to overlap, which memcpy would not.
    memmove(destination, source, length);
}

EFIAPI void set_mem(void* buffer, efi_uintn size, uint8_t value)
{
    firmware();
    memset(buffer, value, size);
}

// Runtime services work before and after ExitBootServices.
EFIAPI efi_status set_virtual_address_map(efi_uintn mapSize, efi_uintn descriptorSize,
                                          uint32_t descriptorVersion, efi_memory_descriptor* map)
{
    return Firmware::Current().SetVirtualAddressMap(mapSize, descriptorSize, descriptorVersion,
                                                    map);
}

// The loader expects no return from a reset, so the exception unwinds through its frames. Type 1
// gives "reset: warm"; the unsigned comparison sends negative values to "unknown" along with those
// above 3.
EFIAPI void reset_system(efi_reset_type type, efi_status status, efi_uintn dataSize, void* data)
{
    static const char* const kKinds[] = {"cold", "warm", "shutdown", "platform specific"};
    throw MachineHalted{std::string("reset: ") + ((uint32_t)type < 4 ? kKinds[type] : "unknown")};
}

// An explicit list of modes wins, and columns and rows are then ignored; otherwise they make up
// the single mode.
std::vector<TextMode> text_modes(const MachineOptions& options)
{
    if (!options.text_modes.empty())
        return options.text_modes;
    return {{options.columns, options.rows, true}};
}

} // namespace

// Lets protocols implemented elsewhere, such as the disks' block I/O, note their calls as the
// service tables do.
void note_firmware_call()
{
    Firmware::Current().NoteCall();
}

Firmware::Firmware(const MachineOptions& options)
    : fArena(options.memory_size), fSerial(options.serial_to_stderr),
      fDescriptorSize(options.descriptor_size), fMemoryAbove4G(options.memory_above_4g),
      fExtraDescriptors(options.extra_descriptors), fExitMapChanges(options.exit_map_changes)
{
    if (fDescriptorSize < sizeof(efi_memory_descriptor) || fDescriptorSize % 8 != 0)
        throw std::invalid_argument("sim: memory descriptor size out of range");
    if (sCurrent != nullptr)
        throw std::logic_error("sim: only one simulated machine may run at a time");
    sCurrent = this;

    fConsole = std::make_unique<TextConsole>(*this, text_modes(options));

    memset(&fBootServices, 0, sizeof(fBootServices));
    fBootServices.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(fBootServices), 0, 0};
    fBootServices.RaiseTPL = raise_tpl;
    fBootServices.RestoreTPL = restore_tpl;
    fBootServices.AllocatePages = allocate_pages;
    fBootServices.FreePages = free_pages;
    fBootServices.GetMemoryMap = get_memory_map;
    fBootServices.ExitBootServices = exit_boot_services;
    fBootServices.AllocatePool = allocate_pool;
    fBootServices.FreePool = free_pool;
    fBootServices.CreateEvent = create_event;
    fBootServices.SetTimer = set_timer;
    fBootServices.WaitForEvent = wait_for_event;
    fBootServices.SignalEvent = signal_event;
    fBootServices.CloseEvent = close_event;
    fBootServices.CheckEvent = check_event;
    fBootServices.HandleProtocol = handle_protocol;
    fBootServices.LocateHandle = locate_handle;
    fBootServices.Stall = stall;
    fBootServices.InstallConfigurationTable = install_configuration_table;
    fBootServices.SetWatchdogTimer = set_watchdog_timer;
    fBootServices.OpenProtocol = open_protocol;
    fBootServices.CloseProtocol = close_protocol;
    fBootServices.LocateHandleBuffer = locate_handle_buffer;
    fBootServices.LocateProtocol = locate_protocol;
    fBootServices.ConnectController = connect_controller;
    fBootServices.CopyMem = copy_mem;
    fBootServices.SetMem = set_mem;

    memset(&fRuntimeServices, 0, sizeof(fRuntimeServices));
    fRuntimeServices.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046, sizeof(fRuntimeServices), 0,
                            0};
    fRuntimeServices.SetVirtualAddressMap = set_virtual_address_map;
    fRuntimeServices.ResetSystem = reset_system;

    static char16_t kVendor[] = u"Orvia simulated firmware";
    memset(&fSystemTable, 0, sizeof(fSystemTable));
    fSystemTable.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(fSystemTable), 0, 0};
    fSystemTable.FirmwareVendor = kVendor;
    fSystemTable.FirmwareRevision = 0x00010000;
    // The firmware's own image: the agent under which HandleProtocol opens.
    fCoreImageHandle = _InstallImage(fCoreImage, EfiBootServicesCode, EfiBootServicesData);

    fSystemTable.ConsoleInHandle =
        InstallProtocol(nullptr, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, fConsole->Input());
    InstallProtocol(fSystemTable.ConsoleInHandle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                    fConsole->Output());
    fSystemTable.ConIn = fConsole->Input();
    fSystemTable.ConsoleOutHandle = fSystemTable.ConsoleInHandle;
    fSystemTable.ConOut = fConsole->Output();
    fSystemTable.StandardErrorHandle = fSystemTable.ConsoleInHandle;
    fSystemTable.StdErr = fConsole->Output();
    fSystemTable.RuntimeServices = &fRuntimeServices;
    fSystemTable.BootServices = &fBootServices;

    if (options.serial) {
        InstallProtocol(nullptr, EFI_SERIAL_IO_PROTOCOL_GUID, fSerial.Protocol());
    }

    fImageHandle = _InstallImage(fLoadedImage, EfiLoaderCode, EfiLoaderData);
    // The loader's code and data are the host program's; the image's pages
    // stand for them in the memory map and take what the kernel is pointed
    // at in the loader's data.
    efi_physical_address image = 0;
    if (fArena.AllocatePages(AllocateAnyPages, EfiLoaderCode, kImagePages, &image) != EFI_SUCCESS)
        throw std::runtime_error("sim: no memory for the loader's image");
    fLoadedImage.ImageBase = (void*)(uintptr_t)image;
    fLoadedImage.ImageSize = kImagePages * EFI_PAGE_SIZE;

    if (!options.graphics_modes.empty()) {
        fGraphics =
            std::make_unique<GraphicsOutput>(options.graphics_modes, options.graphics_initial_mode);
        InstallProtocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, fGraphics->Protocol());
    }
}

// Fills the caller's structure in place and installs its address, so it must live as long as the
// machine. The system table is likewise stored by address and may be completed afterwards.
efi_handle Firmware::_InstallImage(efi_loaded_image_protocol& image, efi_memory_type codeType,
                                   efi_memory_type dataType)
{
    memset(&image, 0, sizeof(image));
    image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    image.SystemTable = &fSystemTable;
    image.ImageCodeType = codeType;
    image.ImageDataType = dataType;
    return InstallProtocol(nullptr, EFI_LOADED_IMAGE_PROTOCOL_GUID, &image);
}

GraphicsOutput& Firmware::Graphics()
{
    if (fGraphics == nullptr)
        throw std::logic_error("sim: the machine has no graphics output");
    return *fGraphics;
}

Firmware::~Firmware()
{
    // Makes room for the next machine; until there is one, Current() throws.
    sCurrent = nullptr;
}

Firmware& Firmware::Current()
{
    if (sCurrent == nullptr)
        throw std::logic_error("sim: firmware call without a simulated machine");
    return *sCurrent;
}

efi_status Firmware::AllocatePool(efi_memory_type type, efi_uintn size, void** buffer)
{
    if (buffer == nullptr)
        return EFI_INVALID_PARAMETER;
    // Also keeps the page count below from wrapping around.
    if (size > fArena.Size())
        return EFI_OUT_OF_RESOURCES;
    // Rounds up to whole pages, the 16-byte header included: 4080 bytes fit in one page, 4081 take
    // two.
    uint64_t pages = (size + sizeof(PoolHeader) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    efi_physical_address address;
    efi_status status = fArena.AllocatePages(AllocateAnyPages, type, pages, &address);
    if (status != EFI_SUCCESS)
        return status;
    // Arena addresses are usable as host pointers. The caller gets the address just behind the
    // header, 16 bytes into the page, which is the form FreePool checks for.
    PoolHeader* header = (PoolHeader*)address;
    *header = {kPoolMagic, pages};
    *buffer = header + 1;
    return EFI_SUCCESS;
}

efi_status Firmware::FreePool(void* buffer)
{
    uint64_t address = (uint64_t)buffer;
    // All of this is tested before the header is read, so that a stray pointer is not followed.
    // 0x5010 has the right offset in its page, 0x5000 has not; the first test keeps the
    // subtraction from wrapping.
    if (address < sizeof(PoolHeader) || address % EFI_PAGE_SIZE != sizeof(PoolHeader) ||
        !fArena.Contains(address - sizeof(PoolHeader), EFI_PAGE_SIZE))
        return EFI_INVALID_PARAMETER;
    PoolHeader* header = (PoolHeader*)buffer - 1;
    if (header->magic != kPoolMagic)
        return EFI_INVALID_PARAMETER;
    // Cleared while the pages are still allocated.
    header->magic = 0;
    return fArena.FreePages((uint64_t)header, header->pages);
}

// An event's handle is its address in the list. The addresses are compared without following the
// handle, so an unknown one gives null instead of a bad access.
Firmware::Event* Firmware::_FindEvent(efi_event event)
{
    for (Event& existing : fEvents) {
        if (&existing == event)
            return &existing;
    }
    return nullptr;
}

// Makes an event for the simulator's own devices. Its readiness is asked of the ready function and
// not taken from a signal; idle may do work that brings it nearer, and haltReason is reported when
// a wait on it can no longer end.
efi_event Firmware::CreateConditionEvent(std::function<bool()> ready, std::function<bool()> idle,
                                         const char* haltReason)
{
    Event& event = fEvents.emplace_back();
    event.type = EVT_NOTIFY_WAIT;
    event.notify = nullptr;
    event.context = nullptr;
    event.ready = std::move(ready);
    event.idle = std::move(idle);
    event.haltReason = haltReason;
    return &event;
}

efi_status Firmware::CreateEvent(uint32_t type, efi_tpl notifyTpl, efi_event_notify notify,
                                 void* context, efi_event* event)
{
    // Both notification types need a function to call. A refused request adds no event and leaves
    // the output alone.
    if (event == nullptr ||
        ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 && notify == nullptr))
        return EFI_INVALID_PARAMETER;
    Event& created = fEvents.emplace_back();
    created.type = type;
    created.notify = notify;
    created.context = context;
    *event = &created;
    return EFI_SUCCESS;
}

efi_status Firmware::SetTimer(efi_event handle, efi_timer_delay type, uint64_t triggerTime)
{
    Event* event = _FindEvent(handle);
    if (event == nullptr || (event->type & EVT_TIMER) == 0)
        return EFI_INVALID_PARAMETER;
    // Trigger times are in units of 100 ns.
    uint64_t delay = triggerTime / 10;
    // The clock runs in microseconds: 10,000,000 units make a delay of one second, and fewer than
    // 10 round down to 0, which is due as soon as the clock is next advanced.
    switch (type) {
    case TimerCancel:
        // Stops later firings; a signal already given stays until it is consumed.
        event->armed = false;
        return EFI_SUCCESS;
    case TimerPeriodic:
        // A period of 0 means one-shot, so the shortest periodic timer gets 1 microsecond.
        event->period = delay != 0 ? delay : 1;
        break;
    case TimerRelative:
        event->period = 0;
        break;
    default:
        return EFI_INVALID_PARAMETER;
    }
    // Setting an armed timer again replaces its deadline.
    event->armed = true;
    event->deadline = fClock + delay;
    return EFI_SUCCESS;
}

// Signals do not add up: two before a wait count as one. The notification runs inside this call
// and may itself create, set or close events.
void Firmware::_Signal(Event& event)
{
    event.signaled = true;
    if ((event.type & EVT_NOTIFY_SIGNAL) != 0 && event.notify != nullptr)
        event.notify(&event, event.context);
}

void Firmware::_Advance(uint64_t microseconds)
{
    uint64_t target = fClock + microseconds;
    // Fire timers in deadline order, each at its own time.
    while (true) {
        // The search starts over after each firing because a notification may have changed the
        // list. On equal deadlines the event created first wins.
        Event* next = nullptr;
        for (Event& event : fEvents) {
            if (event.armed && event.deadline <= target &&
                (next == nullptr || event.deadline < next->deadline))
                next = &event;
        }
        if (next == nullptr)
            break;
        // An overdue timer fires at the present time, so the clock is not turned back.
        fClock = std::max(fClock, next->deadline);
        // Rearmed before signalling, so that a notification can cancel its own timer, and the
        // event is not touched once it may have been closed. Advancing from 0 by 250 with a period
        // of 100 fires at 100 and 200 and leaves the deadline at 300.
        if (next->period != 0)
            next->deadline += next->period;
        else
            next->armed = false;
        _Signal(*next);
    }
    fClock = target;
}

bool Firmware::_IsReady(Event& event)
{
    // With a ready function, signaled is ignored.
    if (event.ready)
        return event.ready();
    return event.signaled;
}

efi_status Firmware::WaitForEvent(efi_uintn count, efi_event* events, efi_uintn* index)
{
    if (count == 0 || events == nullptr || index == nullptr)
        return EFI_INVALID_PARAMETER;
    std::vector<Event*> waited;
    for (efi_uintn i = 0; i < count; i++) {
        Event* event = _FindEvent(events[i]);
        // The whole list is checked before any waiting starts, and the index tells the caller
        // which entry was refused. An event that notifies on signal cannot be waited for.
        if (event == nullptr || (event->type & EVT_NOTIFY_SIGNAL) != 0) {
            *index = i;
            return EFI_INVALID_PARAMETER;
        }
        waited.push_back(event);
    }

    while (true) {
        for (efi_uintn i = 0; i < count; i++) {
            // The lowest ready index wins and has its signal consumed; other signaled events keep
            // theirs for the next wait.
            if (_IsReady(*waited[i])) {
                waited[i]->signaled = false;
                *index = i;
                return EFI_SUCCESS;
            }
        }

        bool progress = false;
        for (Event* event : waited) {
            // One hook reporting progress is enough to test all events again before any time
            // passes.
            if (event->idle && event->idle()) {
                progress = true;
                break;
            }
        }
        if (progress)
            continue;

        // Let time pass until the next timer fires, if any will.
        Event* next = nullptr;
        // Looks at all events, not just those waited for, since another timer's notification may
        // signal one of them.
        for (Event& event : fEvents) {
            if (event.armed && (next == nullptr || event.deadline < next->deadline))
                next = &event;
        }
        // With no timer armed and no progress made, nothing is left that could end the wait. The
        // first event waited for supplies the reason.
        if (next == nullptr)
            throw MachineHalted{waited[0]->haltReason};
        // Goes just as far as the next deadline and then tests again: from 500 to a deadline of
        // 800 it advances by 300. An overdue timer fires with an advance of 0.
        _Advance(next->deadline > fClock ? next->deadline - fClock : 0);
    }
}

efi_status Firmware::SignalEvent(efi_event handle)
{
    Event* event = _FindEvent(handle);
    if (event == nullptr)
        return EFI_INVALID_PARAMETER;
    _Signal(*event);
    return EFI_SUCCESS;
}

efi_status Firmware::CloseEvent(efi_event handle)
{
    for (auto it = fEvents.begin(); it != fEvents.end(); it++) {
        if (&*it == handle) {
            // Erasing from a list leaves the other events where they are, so their handles remain
            // valid.
            fEvents.erase(it);
            return EFI_SUCCESS;
        }
    }
    return EFI_INVALID_PARAMETER;
}

efi_status Firmware::CheckEvent(efi_event handle)
{
    Event* event = _FindEvent(handle);
    if (event == nullptr || (event->type & EVT_NOTIFY_SIGNAL) != 0)
        return EFI_INVALID_PARAMETER;
    if (!_IsReady(*event))
        return EFI_NOT_READY;
    // A successful check consumes the signal, so a second one reports not ready until the event is
    // signaled again. Checking does not itself advance the clock here.
    event->signaled = false;
    return EFI_SUCCESS;
}

efi_status Firmware::InstallConfigurationTable(const efi_guid* guid, void* table)
{
    if (guid == nullptr)
        return EFI_INVALID_PARAMETER;
    auto existing = std::find_if(
        fConfigurationTables.begin(), fConfigurationTables.end(),
        [&](const efi_configuration_table& entry) { return entry.VendorGuid == *guid; });
    // A null table removes the entry, an existing GUID has its table replaced, and a new one is
    // appended.
    if (table == nullptr) {
        if (existing == fConfigurationTables.end())
            return EFI_NOT_FOUND;
        fConfigurationTables.erase(existing);
    } else if (existing != fConfigurationTables.end())
        existing->VendorTable = table;
    else
        fConfigurationTables.push_back({*guid, table});
    // Adding may move the array and removing changes its length, so both fields are refreshed on
    // each success. A caller has to read the pointer again after installing a table.
    fSystemTable.NumberOfTableEntries = fConfigurationTables.size();
    fSystemTable.ConfigurationTable =
        fConfigurationTables.empty() ? nullptr : fConfigurationTables.data();
    return EFI_SUCCESS;
}

efi_status Firmware::Stall(efi_uintn microseconds)
{
    // Sums up successive stalls, so a loop of short ones reaches the limit as well. Exactly
    // kStallLimit still passes; beyond it the machine halts without advancing the clock.
    fStalled += microseconds;
    if (fStalled > kStallLimit)
        throw MachineHalted{"stalled"};
    _Advance(microseconds);
    return EFI_SUCCESS;
}

} // namespace sim
