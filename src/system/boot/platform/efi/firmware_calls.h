// The platform's one way into the firmware's boot and runtime services and
// its block reads: every call returns the loader's own status, so that a
// firmware failure keeps its cause (a read error, no media, not found, out of
// resources) on the way to the messages.
#ifndef PLATFORM_EFI_FIRMWARE_CALLS_H
#define PLATFORM_EFI_FIRMWARE_CALLS_H

#include "platform/efi/uefi/apple_set_os.h"
#include "platform/efi/uefi/block_io.h"
#include "platform/efi/uefi/device_path.h"
#include "platform/efi/uefi/graphics_output.h"
#include "platform/efi/uefi/loaded_image.h"
#include "platform/efi/uefi/serial_io.h"
#include "platform/efi/uefi/system_table.h"
#include "support/Errors.h"

// A firmware status as the loader's; codes without a counterpart are
// STATUS_ERROR.
status_t firmware_status(efi_status status);
// A failed block read: the device could not be read, unless the medium is
// gone or the request itself was wrong.
status_t firmware_read_status(efi_status status);

// The GUID of each protocol the platform looks up, by its interface type.
template <typename Protocol>
struct firmware_protocol;

#define FIRMWARE_PROTOCOL(type, guid)                                                              \
    template <>                                                                                    \
    struct firmware_protocol<type> {                                                               \
        static constexpr efi_guid kGuid = guid;                                                    \
    }
FIRMWARE_PROTOCOL(efi_block_io_protocol, EFI_BLOCK_IO_PROTOCOL_GUID);
FIRMWARE_PROTOCOL(efi_device_path_protocol, EFI_DEVICE_PATH_PROTOCOL_GUID);
FIRMWARE_PROTOCOL(efi_loaded_image_protocol, EFI_LOADED_IMAGE_PROTOCOL_GUID);
FIRMWARE_PROTOCOL(efi_serial_io_protocol, EFI_SERIAL_IO_PROTOCOL_GUID);
FIRMWARE_PROTOCOL(efi_graphics_output_protocol, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
FIRMWARE_PROTOCOL(efi_apple_set_os_protocol, EFI_APPLE_SET_OS_PROTOCOL_GUID);
#undef FIRMWARE_PROTOCOL

// The interface of a protocol on a handle, or of the first handle that has
// it; a missing or null interface is STATUS_ENTRY_NOT_FOUND, and leaves
// *interface null.
status_t firmware_handle_protocol(efi_handle handle, const efi_guid& guid, void** interface);
status_t firmware_locate_protocol(const efi_guid& guid, void** interface);

template <typename Protocol>
status_t firmware_handle_protocol(efi_handle handle, Protocol** interface)
{
    return firmware_handle_protocol(handle, firmware_protocol<Protocol>::kGuid, (void**)interface);
}

template <typename Protocol>
status_t firmware_locate_protocol(Protocol** interface)
{
    return firmware_locate_protocol(firmware_protocol<Protocol>::kGuid, (void**)interface);
}

// The handles that carry a protocol (or all handles), in the firmware's
// order; the firmware's buffer goes back to it with this object.
class FirmwareHandles
{
public:
    template <typename Protocol>
    static FirmwareHandles With()
    {
        return FirmwareHandles(&firmware_protocol<Protocol>::kGuid);
    }
    static FirmwareHandles All() { return FirmwareHandles(nullptr); }

    FirmwareHandles(FirmwareHandles&& other);
    ~FirmwareHandles();
    FirmwareHandles(const FirmwareHandles&) = delete;
    FirmwareHandles& operator=(const FirmwareHandles&) = delete;

    // STATUS_ENTRY_NOT_FOUND when no handle has the protocol.
    status_t InitCheck() const { return fStatus; }
    size_t Count() const { return fCount; }
    efi_handle operator[](size_t index) const { return fHandles[index]; }

private:
    explicit FirmwareHandles(const efi_guid* protocol);

    status_t fStatus;
    efi_handle* fHandles;
    size_t fCount;
};

// Reads whole blocks from block `block` on; `size` is a multiple of the
// block size and `buffer` is aligned as the media asks.
status_t firmware_read_blocks(efi_block_io_protocol* blockIo, uint64 block, void* buffer,
                              size_t size);
// Writes whole blocks as firmware_read_blocks reads them, then flushes them
// to the medium.
status_t firmware_write_blocks(efi_block_io_protocol* blockIo, uint64 block, const void* buffer,
                               size_t size);
// Lets every driver that can manage the handle start on it, and on the
// children it makes.
status_t firmware_connect_controller(efi_handle handle);

// A failed allocation is STATUS_NO_MEMORY, whatever the firmware's reason.
// Both count the pages the loader holds (memory_usage.h), by the type they
// were allocated with.
status_t firmware_allocate_pages(efi_allocate_type type, efi_memory_type memoryType, size_t pages,
                                 efi_physical_address* address);
status_t firmware_free_pages(efi_physical_address address, size_t pages,
                             efi_memory_type memoryType);
status_t firmware_free_pool(void* buffer);

// STATUS_BUFFER_OVERFLOW, with the size needed, when the map does not fit.
status_t firmware_get_memory_map(efi_uintn* size, efi_memory_descriptor* map, efi_uintn* key,
                                 efi_uintn* descriptorSize, uint32* descriptorVersion);
status_t firmware_exit_boot_services(efi_uintn mapKey);
status_t firmware_set_virtual_address_map(efi_uintn size, efi_uintn descriptorSize,
                                          uint32 descriptorVersion, efi_memory_descriptor* map);
// A cold reset; returns only when the firmware refuses it.
void firmware_reset_system();

void firmware_stall(uint64 microseconds);
void firmware_wait_for_event(efi_event event);

// A timer whose notification runs at TPL_CALLBACK, and a plain event to wait
// for; both are closed with firmware_close_event.
status_t firmware_create_timer(efi_event_notify notify, efi_event* event);
status_t firmware_create_event(efi_event* event);
status_t firmware_set_timer(efi_event timer, efi_timer_delay type, uint64 interval);
void firmware_signal_event(efi_event event);
void firmware_close_event(efi_event event);

#endif
