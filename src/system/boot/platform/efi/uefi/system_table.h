// The system table and the boot and runtime services tables. Every slot is
// declared in its published order, so the offsets match real firmware.
#ifndef PLATFORM_EFI_UEFI_SYSTEM_TABLE_H
#define PLATFORM_EFI_UEFI_SYSTEM_TABLE_H

#include "platform/efi/uefi/memory.h"
#include "platform/efi/uefi/simple_text.h"
#include "platform/efi/uefi/types.h"

// Each table begins with an efi_table_header, and its Signature field holds one of these values.
// Comparing them shows which table a pointer leads to before a slot is called through it.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL

// A larger number is a higher priority. An event's notify function waits while the processor runs
// at its level or above, so long work at TPL_NOTIFY holds back callbacks registered at 8 and 16.
#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

#define EVT_TIMER 0x80000000U
#define EVT_RUNTIME 0x40000000U
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U
// This value and the next are complete types, not flags to combine with others. 0x201 already
// contains EVT_NOTIFY_SIGNAL (0x200), and 0x60000202 contains both that bit and EVT_RUNTIME
// (0x40000000).
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201U
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

// The firmware calls this with the notifyContext given at CreateEvent. A handler must be declared
// EFIAPI too, or it looks for its two arguments in the wrong registers.
typedef void(EFIAPI* efi_event_notify)(efi_event event, void* context);

enum efi_timer_delay {
    TimerCancel = 0,
    TimerPeriodic = 1,
    TimerRelative = 2,
};

enum efi_interface_type {
    EFI_NATIVE_INTERFACE = 0,
};

// The search type decides which other arguments of LocateHandle count: AllHandles uses neither,
// ByRegisterNotify reads searchKey, and ByProtocol reads protocol.
enum efi_locate_search_type {
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

enum efi_reset_type {
    EfiResetCold = 0,
    EfiResetWarm = 1,
    EfiResetShutdown = 2,
    EfiResetPlatformSpecific = 3,
};

// These are bits for the attributes of OpenProtocol. A driver may combine BY_DRIVER with
// EXCLUSIVE, giving 0x30.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x01
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x02
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x04
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x08
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x10
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x20

// The tables handle device paths through pointers alone, so an incomplete type is enough here.
struct efi_device_path_protocol;

struct efi_open_protocol_information_entry {
    efi_handle AgentHandle;
    efi_handle ControllerHandle;
    uint32_t Attributes;
    uint32_t OpenCount;
};

struct efi_time {
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    // Fills the eighth byte, so that Nanosecond starts at offset 8 on its natural alignment.
    uint8_t Pad1;
    uint32_t Nanosecond;
    // Minutes relative to UTC, which is why the field is signed; 2047 means that no zone is given.
    int16_t TimeZone;
    uint8_t Daylight;
    uint8_t Pad2;
};

struct efi_time_capabilities {
    uint32_t Resolution;
    uint32_t Accuracy;
    efi_boolean SetsToZero;
};

struct efi_capsule_header {
    efi_guid CapsuleGuid;
    // Gives the distance from the start of the header to the capsule's data. It can exceed the
    // size of this struct, so the data must be found through it and not through sizeof.
    uint32_t HeaderSize;
    uint32_t Flags;
    uint32_t CapsuleImageSize;
};

// Callers reach a service by its offset, so a slot may not be moved, dropped or inserted between
// others. The table is usable until ExitBootServices succeeds.
struct efi_boot_services {
    efi_table_header Hdr;

    // Returns the level that was in force, which the caller hands to RestoreTPL. Calls nest, so
    // levels are restored in reverse order.
    efi_tpl(EFIAPI* RaiseTPL)(efi_tpl newTpl);
    void(EFIAPI* RestoreTPL)(efi_tpl oldTpl);

    // Counts pages of 4 KiB, so 10000 bytes need 3. Depending on type, memory brings in an address
    // or a limit, and on success it receives the base address.
    efi_status(EFIAPI* AllocatePages)(efi_allocate_type type, efi_memory_type memoryType,
                                      efi_uintn pages, efi_physical_address* memory);
    efi_status(EFIAPI* FreePages)(efi_physical_address memory, efi_uintn pages);
    // With too small a buffer this returns EFI_BUFFER_TOO_SMALL and stores the needed size in
    // memoryMapSize. Allocating that buffer can itself add descriptors, so leave spare room. Walk
    // the result in steps of descriptorSize, which may be larger than the struct.
    efi_status(EFIAPI* GetMemoryMap)(efi_uintn* memoryMapSize, efi_memory_descriptor* memoryMap,
                                     efi_uintn* mapKey, efi_uintn* descriptorSize,
                                     uint32_t* descriptorVersion);
    efi_status(EFIAPI* AllocatePool)(efi_memory_type poolType, efi_uintn size, void** buffer);
    // Also releases buffers that the firmware allocated for the caller, such as the mode
    // information platform_init_video gets from QueryMode.
    efi_status(EFIAPI* FreePool)(void* buffer);

    efi_status(EFIAPI* CreateEvent)(uint32_t type, efi_tpl notifyTpl,
                                    efi_event_notify notifyFunction, void* notifyContext,
                                    efi_event* event);
    // triggerTime counts units of 100 ns: 10000000 is one second.
    efi_status(EFIAPI* SetTimer)(efi_event event, efi_timer_delay type, uint64_t triggerTime);
    // Blocks until one event is signaled and stores its position in index. It works at
    // TPL_APPLICATION alone; CheckEvent is the form that doesn't wait and answers EFI_NOT_READY.
    efi_status(EFIAPI* WaitForEvent)(efi_uintn numberOfEvents, efi_event* event, efi_uintn* index);
    efi_status(EFIAPI* SignalEvent)(efi_event event);
    efi_status(EFIAPI* CloseEvent)(efi_event event);
    efi_status(EFIAPI* CheckEvent)(efi_event event);

    efi_status(EFIAPI* InstallProtocolInterface)(efi_handle* handle, efi_guid* protocol,
                                                 efi_interface_type interfaceType, void* interface);
    efi_status(EFIAPI* ReinstallProtocolInterface)(efi_handle handle, efi_guid* protocol,
                                                   void* oldInterface, void* newInterface);
    efi_status(EFIAPI* UninstallProtocolInterface)(efi_handle handle, efi_guid* protocol,
                                                   void* interface);
    efi_status(EFIAPI* HandleProtocol)(efi_handle handle, efi_guid* protocol, void** interface);
    // Holds a place in the layout: HandleProtocol is at 152, this slot at 160, and without it
    // LocateHandle would no longer land on 176.
    void* Reserved;
    // The value stored in registration is what LocateHandle takes as searchKey for
    // ByRegisterNotify, and what LocateProtocol takes as registration.
    efi_status(EFIAPI* RegisterProtocolNotify)(efi_guid* protocol, efi_event event,
                                               void** registration);
    // bufferSize is in bytes, not handles: 24 means three handles. Too small a buffer yields
    // EFI_BUFFER_TOO_SMALL and the needed size.
    efi_status(EFIAPI* LocateHandle)(efi_locate_search_type searchType, efi_guid* protocol,
                                     void* searchKey, efi_uintn* bufferSize, efi_handle* buffer);
    // On success devicePath is moved forward to the part of the path that the found device did not
    // match, so pass a copy of the pointer if the start is still needed.
    efi_status(EFIAPI* LocateDevicePath)(efi_guid* protocol, efi_device_path_protocol** devicePath,
                                         efi_handle* device);
    efi_status(EFIAPI* InstallConfigurationTable)(efi_guid* guid, void* table);

    efi_status(EFIAPI* LoadImage)(efi_boolean bootPolicy, efi_handle parentImageHandle,
                                  efi_device_path_protocol* devicePath, void* sourceBuffer,
                                  efi_uintn sourceSize, efi_handle* imageHandle);
    // Returns when the image exits. Any exitData it hands back belongs to the caller, who releases
    // it with FreePool.
    efi_status(EFIAPI* StartImage)(efi_handle imageHandle, efi_uintn* exitDataSize,
                                   char16_t** exitData);
    efi_status(EFIAPI* Exit)(efi_handle imageHandle, efi_status exitStatus, efi_uintn exitDataSize,
                             char16_t* exitData);
    efi_status(EFIAPI* UnloadImage)(efi_handle imageHandle);
    // mapKey must come from the latest GetMemoryMap. A change to the map in between makes the key
    // stale and the call fails with EFI_INVALID_PARAMETER; the caller then fetches the map again
    // and retries.
    efi_status(EFIAPI* ExitBootServices)(efi_handle imageHandle, efi_uintn mapKey);

    efi_status(EFIAPI* GetNextMonotonicCount)(uint64_t* count);
    efi_status(EFIAPI* Stall)(efi_uintn microseconds);
    // The timeout is in seconds, and zero turns the watchdog off.
    efi_status(EFIAPI* SetWatchdogTimer)(efi_uintn timeout, uint64_t watchdogCode,
                                         efi_uintn dataSize, char16_t* watchdogData);

    // driverImageHandle is a list ended by a null handle, not a single handle.
    efi_status(EFIAPI* ConnectController)(efi_handle controllerHandle,
                                          efi_handle* driverImageHandle,
                                          efi_device_path_protocol* remainingDevicePath,
                                          efi_boolean recursive);
    efi_status(EFIAPI* DisconnectController)(efi_handle controllerHandle,
                                             efi_handle driverImageHandle, efi_handle childHandle);

    // The agent and controller handles record who uses the interface; CloseProtocol needs the same
    // pair to find that record again.
    efi_status(EFIAPI* OpenProtocol)(efi_handle handle, efi_guid* protocol, void** interface,
                                     efi_handle agentHandle, efi_handle controllerHandle,
                                     uint32_t attributes);
    efi_status(EFIAPI* CloseProtocol)(efi_handle handle, efi_guid* protocol, efi_handle agentHandle,
                                      efi_handle controllerHandle);
    efi_status(EFIAPI* OpenProtocolInformation)(efi_handle handle, efi_guid* protocol,
                                                efi_open_protocol_information_entry** entryBuffer,
                                                efi_uintn* entryCount);

    efi_status(EFIAPI* ProtocolsPerHandle)(efi_handle handle, efi_guid*** protocolBuffer,
                                           efi_uintn* protocolBufferCount);
    // Unlike LocateHandle it allocates the array itself and reports a count of handles. The caller
    // releases the array with FreePool.
    efi_status(EFIAPI* LocateHandleBuffer)(efi_locate_search_type searchType, efi_guid* protocol,
                                           void* searchKey, efi_uintn* noHandles,
                                           efi_handle** buffer);
    // Yields the first matching interface. A null registration searches all handles, as
    // platform_init_video does for the graphics protocol.
    efi_status(EFIAPI* LocateProtocol)(efi_guid* protocol, void* registration, void** interface);
    // The variable arguments are pairs of GUID pointer and interface pointer, closed by a null
    // pointer. That terminator must be pointer-sized, since a plain integer 0 may leave the upper
    // half of its slot undefined.
    efi_status(EFIAPI* InstallMultipleProtocolInterfaces)(efi_handle* handle, ...);
    efi_status(EFIAPI* UninstallMultipleProtocolInterfaces)(efi_handle handle, ...);

    efi_status(EFIAPI* CalculateCrc32)(void* data, efi_uintn dataSize, uint32_t* crc32);
    void(EFIAPI* CopyMem)(void* destination, void* source, efi_uintn length);
    // The size comes before the value, the reverse of memset.
    void(EFIAPI* SetMem)(void* buffer, efi_uintn size, uint8_t value);
    efi_status(EFIAPI* CreateEventEx)(uint32_t type, efi_tpl notifyTpl,
                                      efi_event_notify notifyFunction, const void* notifyContext,
                                      const efi_guid* eventGroup, efi_event* event);
};

// Offsets are the 24-byte header plus 8 for each slot before the member. AllocatePages follows two
// slots: 24 + 2 * 8 = 40.
static_assert(offsetof(efi_boot_services, AllocatePages) == 40);
static_assert(offsetof(efi_boot_services, FreePages) == 48);
static_assert(offsetof(efi_boot_services, GetMemoryMap) == 56);
static_assert(offsetof(efi_boot_services, AllocatePool) == 64);
static_assert(offsetof(efi_boot_services, FreePool) == 72);
static_assert(offsetof(efi_boot_services, CreateEvent) == 80);
static_assert(offsetof(efi_boot_services, SetTimer) == 88);
static_assert(offsetof(efi_boot_services, WaitForEvent) == 96);
static_assert(offsetof(efi_boot_services, CheckEvent) == 120);
static_assert(offsetof(efi_boot_services, HandleProtocol) == 152);
static_assert(offsetof(efi_boot_services, LocateHandle) == 176);
static_assert(offsetof(efi_boot_services, ExitBootServices) == 232);
static_assert(offsetof(efi_boot_services, Stall) == 248);
static_assert(offsetof(efi_boot_services, OpenProtocol) == 280);
static_assert(offsetof(efi_boot_services, LocateHandleBuffer) == 312);
static_assert(offsetof(efi_boot_services, LocateProtocol) == 320);
static_assert(offsetof(efi_boot_services, CreateEventEx) == 368);
// 24 + 44 * 8 = 376, so a slot added or lost anywhere changes the size even if it is not checked
// by name.
static_assert(sizeof(efi_boot_services) == 376);

// Unlike the boot services, these stay callable after ExitBootServices.
struct efi_runtime_services {
    efi_table_header Hdr;

    efi_status(EFIAPI* GetTime)(efi_time* time, efi_time_capabilities* capabilities);
    efi_status(EFIAPI* SetTime)(efi_time* time);
    efi_status(EFIAPI* GetWakeupTime)(efi_boolean* enabled, efi_boolean* pending, efi_time* time);
    efi_status(EFIAPI* SetWakeupTime)(efi_boolean enable, efi_time* time);

    // Works once, after ExitBootServices, with the virtual addresses already filled in. From then
    // on the services are entered through their new addresses.
    efi_status(EFIAPI* SetVirtualAddressMap)(efi_uintn memoryMapSize, efi_uintn descriptorSize,
                                             uint32_t descriptorVersion,
                                             efi_memory_descriptor* virtualMap);
    efi_status(EFIAPI* ConvertPointer)(efi_uintn debugDisposition, void** address);

    // dataSize carries the buffer's size in and the variable's size out, also when
    // EFI_BUFFER_TOO_SMALL is returned.
    efi_status(EFIAPI* GetVariable)(char16_t* variableName, efi_guid* vendorGuid,
                                    uint32_t* attributes, efi_uintn* dataSize, void* data);
    // Start with an empty name, then pass back the name and GUID just received. EFI_NOT_FOUND
    // marks the end of the list.
    efi_status(EFIAPI* GetNextVariableName)(efi_uintn* variableNameSize, char16_t* variableName,
                                            efi_guid* vendorGuid);
    efi_status(EFIAPI* SetVariable)(char16_t* variableName, efi_guid* vendorGuid,
                                    uint32_t attributes, efi_uintn dataSize, void* data);

    efi_status(EFIAPI* GetNextHighMonotonicCount)(uint32_t* highCount);
    // Has no status because it does not come back to the caller.
    void(EFIAPI* ResetSystem)(efi_reset_type resetType, efi_status resetStatus, efi_uintn dataSize,
                              void* resetData);

    efi_status(EFIAPI* UpdateCapsule)(efi_capsule_header** capsuleHeaderArray,
                                      efi_uintn capsuleCount,
                                      efi_physical_address scatterGatherList);
    efi_status(EFIAPI* QueryCapsuleCapabilities)(efi_capsule_header** capsuleHeaderArray,
                                                 efi_uintn capsuleCount,
                                                 uint64_t* maximumCapsuleSize,
                                                 efi_reset_type* resetType);
    efi_status(EFIAPI* QueryVariableInfo)(uint32_t attributes, uint64_t* maximumVariableStorageSize,
                                          uint64_t* remainingVariableStorageSize,
                                          uint64_t* maximumVariableSize);
};

static_assert(offsetof(efi_runtime_services, SetVirtualAddressMap) == 56);
static_assert(offsetof(efi_runtime_services, ResetSystem) == 104);
static_assert(sizeof(efi_runtime_services) == 136);

// An array element of NumberOfTableEntries; a table is found by comparing VendorGuid, and the type
// behind VendorTable follows from that GUID.
struct efi_configuration_table {
    efi_guid VendorGuid;
    void* VendorTable;
};

static_assert(sizeof(efi_configuration_table) == 24);

struct efi_system_table {
    efi_table_header Hdr;
    char16_t* FirmwareVendor;
    // Ends at offset 36; four bytes of padding bring the next handle to 40 and ConIn to 48.
    uint32_t FirmwareRevision;
    efi_handle ConsoleInHandle;
    efi_simple_text_input_protocol* ConIn;
    efi_handle ConsoleOutHandle;
    efi_simple_text_output_protocol* ConOut;
    efi_handle StandardErrorHandle;
    efi_simple_text_output_protocol* StdErr;
    efi_runtime_services* RuntimeServices;
    // Must not be used once ExitBootServices has succeeded, and neither may the console pointers
    // above, while RuntimeServices remains valid.
    efi_boot_services* BootServices;
    efi_uintn NumberOfTableEntries;
    efi_configuration_table* ConfigurationTable;
};

static_assert(offsetof(efi_system_table, ConIn) == 48);
static_assert(offsetof(efi_system_table, ConOut) == 64);
static_assert(offsetof(efi_system_table, RuntimeServices) == 88);
static_assert(offsetof(efi_system_table, BootServices) == 96);
static_assert(offsetof(efi_system_table, ConfigurationTable) == 112);
static_assert(sizeof(efi_system_table) == 120);

#endif
