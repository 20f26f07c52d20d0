#include "platform/efi/firmware_calls.h"

#include "platform/efi/efi_platform.h"
#include "platform/efi/memory_usage.h"

namespace
{

struct status_pair {
    efi_status firmware;
    status_t loader;
};

const status_pair kStatuses[] = {
    {EFI_SUCCESS, STATUS_OK},
    {EFI_INVALID_PARAMETER, STATUS_BAD_VALUE},
    {EFI_UNSUPPORTED, STATUS_UNSUPPORTED},
    {EFI_BAD_BUFFER_SIZE, STATUS_BAD_VALUE},
    {EFI_BUFFER_TOO_SMALL, STATUS_BUFFER_OVERFLOW},
    {EFI_NOT_READY, STATUS_WOULD_BLOCK},
    {EFI_DEVICE_ERROR, STATUS_IO_ERROR},
    {EFI_WRITE_PROTECTED, STATUS_READ_ONLY_DEVICE},
    {EFI_OUT_OF_RESOURCES, STATUS_NO_MEMORY},
    {EFI_VOLUME_CORRUPTED, STATUS_BAD_DATA},
    {EFI_VOLUME_FULL, STATUS_DEVICE_FULL},
    {EFI_NO_MEDIA, STATUS_DEVICE_NO_MEDIA},
    {EFI_NOT_FOUND, STATUS_ENTRY_NOT_FOUND},
    {EFI_ACCESS_DENIED, STATUS_PERMISSION_DENIED},
    {EFI_NO_RESPONSE, STATUS_TIMED_OUT},
    {EFI_TIMEOUT, STATUS_TIMED_OUT},
    {EFI_ALREADY_STARTED, STATUS_BUSY},
    {EFI_ABORTED, STATUS_CANCELED},
    {EFI_SECURITY_VIOLATION, STATUS_NOT_ALLOWED},
    {EFI_CRC_ERROR, STATUS_BAD_DATA},
};

// A handle without the protocol answers "unsupported", a search "not found".
status_t protocol_found(efi_status result, void** interface)
{
    status_t status = firmware_status(result);
    if (status == STATUS_UNSUPPORTED || (status == STATUS_OK && *interface == nullptr))
        status = STATUS_ENTRY_NOT_FOUND;
    if (status != STATUS_OK)
        *interface = nullptr;
    return status;
}

} // namespace

status_t firmware_status(efi_status status)
{
    for (const status_pair& pair : kStatuses) {
        if (pair.firmware == status)
            return pair.loader;
    }
    return STATUS_ERROR;
}

status_t firmware_read_status(efi_status status)
{
    switch (status) {
    case EFI_SUCCESS:
    case EFI_NO_MEDIA:
    case EFI_INVALID_PARAMETER:
    case EFI_BAD_BUFFER_SIZE:
        return firmware_status(status);
    default:
        return STATUS_DEVICE_READ_ERROR;
    }
}

status_t firmware_handle_protocol(efi_handle handle, const efi_guid& guid, void** interface)
{
    efi_guid protocol = guid;
    *interface = nullptr;
    return protocol_found(kBootServices->HandleProtocol(handle, &protocol, interface), interface);
}

status_t firmware_locate_protocol(const efi_guid& guid, void** interface)
{
    efi_guid protocol = guid;
    *interface = nullptr;
    return protocol_found(kBootServices->LocateProtocol(&protocol, nullptr, interface), interface);
}

FirmwareHandles::FirmwareHandles(const efi_guid* protocol)
    : fStatus(STATUS_OK), fHandles(nullptr), fCount(0)
{
    efi_guid guid = protocol != nullptr ? *protocol : efi_guid{};
    efi_uintn count = 0;
    fStatus = firmware_status(kBootServices->LocateHandleBuffer(
        protocol != nullptr ? ByProtocol : AllHandles, protocol != nullptr ? &guid : nullptr,
        nullptr, &count, &fHandles));
    if (fStatus == STATUS_OK && fHandles == nullptr)
        fStatus = STATUS_ENTRY_NOT_FOUND;
    if (fStatus == STATUS_OK)
        fCount = count;
    else
        fHandles = nullptr;
}

FirmwareHandles::FirmwareHandles(FirmwareHandles&& other)
    : fStatus(other.fStatus), fHandles(other.fHandles), fCount(other.fCount)
{
    other.fHandles = nullptr;
    other.fCount = 0;
}

FirmwareHandles::~FirmwareHandles()
{
    if (fHandles != nullptr)
        firmware_free_pool(fHandles);
}

status_t firmware_read_blocks(efi_block_io_protocol* blockIo, uint64 block, void* buffer,
                              size_t size)
{
    return firmware_read_status(
        blockIo->ReadBlocks(blockIo, blockIo->Media->MediaId, block, size, buffer));
}

status_t firmware_write_blocks(efi_block_io_protocol* blockIo, uint64 block, const void* buffer,
                               size_t size)
{
    status_t status = firmware_status(
        blockIo->WriteBlocks(blockIo, blockIo->Media->MediaId, block, size, (void*)buffer));
    if (status != STATUS_OK)
        return status;
    return firmware_status(blockIo->FlushBlocks(blockIo));
}

status_t firmware_connect_controller(efi_handle handle)
{
    return firmware_status(kBootServices->ConnectController(handle, nullptr, nullptr, true));
}

status_t firmware_allocate_pages(efi_allocate_type type, efi_memory_type memoryType, size_t pages,
                                 efi_physical_address* address)
{
    if (kBootServices->AllocatePages(type, memoryType, pages, address) != EFI_SUCCESS)
        return STATUS_NO_MEMORY;
    memory_usage_pages_taken(memoryType, pages);
    return STATUS_OK;
}

status_t firmware_free_pages(efi_physical_address address, size_t pages, efi_memory_type memoryType)
{
    status_t status = firmware_status(kBootServices->FreePages(address, pages));
    if (status == STATUS_OK)
        memory_usage_pages_given_back(memoryType, pages);
    return status;
}

status_t firmware_free_pool(void* buffer)
{
    return firmware_status(kBootServices->FreePool(buffer));
}

status_t firmware_get_memory_map(efi_uintn* size, efi_memory_descriptor* map, efi_uintn* key,
                                 efi_uintn* descriptorSize, uint32* descriptorVersion)
{
    return firmware_status(
        kBootServices->GetMemoryMap(size, map, key, descriptorSize, descriptorVersion));
}

status_t firmware_exit_boot_services(efi_uintn mapKey)
{
    return firmware_status(kBootServices->ExitBootServices(kImage, mapKey));
}

status_t firmware_set_virtual_address_map(efi_uintn size, efi_uintn descriptorSize,
                                          uint32 descriptorVersion, efi_memory_descriptor* map)
{
    return firmware_status(
        kRuntimeServices->SetVirtualAddressMap(size, descriptorSize, descriptorVersion, map));
}

void firmware_reset_system()
{
    kRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

void firmware_stall(uint64 microseconds)
{
    kBootServices->Stall(microseconds);
}

void firmware_wait_for_event(efi_event event)
{
    efi_uintn index;
    kBootServices->WaitForEvent(1, &event, &index);
}

status_t firmware_create_timer(efi_event_notify notify, efi_event* event)
{
    return firmware_status(kBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                      notify, nullptr, event));
}

status_t firmware_create_event(efi_event* event)
{
    return firmware_status(kBootServices->CreateEvent(0, 0, nullptr, nullptr, event));
}

status_t firmware_set_timer(efi_event timer, efi_timer_delay type, uint64 interval)
{
    return firmware_status(kBootServices->SetTimer(timer, type, interval));
}

void firmware_signal_event(efi_event event)
{
    kBootServices->SignalEvent(event);
}

void firmware_close_event(efi_event event)
{
    kBootServices->CloseEvent(event);
}
