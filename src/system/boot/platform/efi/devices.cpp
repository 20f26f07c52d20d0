#include "platform/efi/devices.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "loader/BootVolumeMessage.h"
#include "loader/debug.h"
#include "loader/platform.h"
#include "platform/efi/EfiDevice.h"
#include "platform/efi/boot_partitions.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/timer.h"

namespace
{

// Larger blocks than this are not disks the loader can read.
const uint32 kMaxBlockSize = 8192;
const uint32 kSampleSize = 512;
const int kSampleCount = 5;

// What the kernel compares against the disks it finds, to know which one the
// loader booted from.
struct disk_identifier {
    uint32 bus_type;
    uint32 device_type;
    uint8 reserved[3];
    uint64 device_size;
    struct sample {
        uint64 offset;
        uint32 sum;
    } __attribute__((packed)) samples[kSampleCount];
} __attribute__((packed));

static_assert(offsetof(disk_identifier, device_size) == 11);
static_assert(offsetof(disk_identifier, samples) == 19);
static_assert(sizeof(disk_identifier) == 79);

// The bytes of a device path before its end node; 0 for a path with a node
// shorter than a node header.
size_t device_path_length(const efi_device_path_protocol* path)
{
    const uint8* start = (const uint8*)path;
    const uint8* node = start;
    while (((const efi_device_path_protocol*)node)->Type != END_DEVICE_PATH_TYPE) {
        const efi_device_path_protocol* header = (const efi_device_path_protocol*)node;
        size_t length = header->Length[0] | (header->Length[1] << 8);
        if (length < sizeof(efi_device_path_protocol))
            return 0;
        node += length;
    }
    return node - start;
}

efi_device_path_protocol* device_path_of(efi_handle handle)
{
    efi_device_path_protocol* path;
    firmware_handle_protocol(handle, &path);
    return path;
}

// The device path of the partition (or disk) the loader was started from.
efi_device_path_protocol* loaded_image_device_path()
{
    efi_loaded_image_protocol* image;
    if (firmware_handle_protocol(kImage, &image) != STATUS_OK || image->DeviceHandle == nullptr)
        return nullptr;
    return device_path_of(image->DeviceHandle);
}

// A disk holds the image when its path is the image device's path, or that
// path's start followed by a media node (the partition).
bool holds_image(efi_handle disk, const efi_device_path_protocol* imagePath)
{
    efi_device_path_protocol* diskPath = device_path_of(disk);
    if (diskPath == nullptr || imagePath == nullptr)
        return false;
    size_t diskLength = device_path_length(diskPath);
    size_t imageLength = device_path_length(imagePath);
    if (diskLength == 0 || diskLength > imageLength || memcmp(diskPath, imagePath, diskLength) != 0)
        return false;
    const efi_device_path_protocol* next =
        (const efi_device_path_protocol*)((const uint8*)imagePath + diskLength);
    return diskLength == imageLength || next->Type == MEDIA_DEVICE_PATH;
}

bool is_usable_disk(const efi_block_io_media* media)
{
    // A block size of 0 would divide every read by zero.
    return media->MediaPresent && !media->LogicalPartition && media->BlockSize != 0 &&
           media->BlockSize <= kMaxBlockSize;
}

uint32 sample_sum(Node* device, uint64 offset)
{
    uint8 buffer[kSampleSize];
    memset(buffer, 0, sizeof(buffer));
    ssize_t bytes = device->ReadAt(nullptr, offset, buffer, sizeof(buffer));
    if (bytes < 0)
        return 0;

    uint32 sum = 0;
    for (size_t i = 0; i < ((size_t)bytes + 3) / 4; i++) {
        uint32 word;
        memcpy(&word, buffer + i * 4, 4);
        sum += word;
    }
    return sum;
}

// Every node on the list is one of this platform's disks.
bool is_listed(const NodeList* devices, const efi_block_io_protocol* blockIo)
{
    for (Node* node = devices->First(); node != nullptr; node = NodeList::GetNext(node)) {
        if (static_cast<EfiDevice*>(node)->BlockIo() == blockIo)
            return true;
    }
    return false;
}

// Appends a node for every usable whole disk that is not on the list yet,
// numbered on from those that are.
status_t add_disks(NodeList* devices)
{
    FirmwareHandles handles = FirmwareHandles::With<efi_block_io_protocol>();
    if (handles.InitCheck() != STATUS_OK) {
        dprintf("no block devices: %s\n", boot::strerror(handles.InitCheck()));
        return handles.InitCheck();
    }

    // The disk the loader came from goes first, so that its partitions are
    // searched before those of other disks.
    const efi_device_path_protocol* imagePath = loaded_image_device_path();
    Node* firstAdded = nullptr;
    uint32 number = (uint32)devices->Count();
    for (size_t i = 0; i < handles.Count(); i++) {
        efi_block_io_protocol* blockIo;
        status_t status = firmware_handle_protocol(handles[i], &blockIo);
        if (status != STATUS_OK) {
            dprintf("block device %zu: no block I/O: %s\n", i, boot::strerror(status));
            continue;
        }
        if (!is_usable_disk(blockIo->Media) || is_listed(devices, blockIo))
            continue;

        EfiDevice* device = new (std::nothrow) EfiDevice(blockIo, number++);
        if (device == nullptr)
            return STATUS_NO_MEMORY;
        if (firstAdded != nullptr && holds_image(handles[i], imagePath)) {
            devices->InsertBefore(firstAdded, device);
            firstAdded = device;
        } else {
            devices->Add(device);
            if (firstAdded == nullptr)
                firstAdded = device;
        }
    }
    return STATUS_OK;
}

} // namespace

status_t efi_add_boot_device(NodeList* devices)
{
    status_t status = add_disks(devices);
    if (status != STATUS_OK)
        return status;
    return devices->IsEmpty() ? STATUS_ENTRY_NOT_FOUND : STATUS_OK;
}

status_t efi_connect_boot_devices(NodeList* devices)
{
    bigtime_t start = system_time();
    FirmwareHandles handles = FirmwareHandles::All();
    if (handles.InitCheck() != STATUS_OK)
        return handles.InitCheck();
    size_t started = 0;
    for (size_t i = 0; i < handles.Count(); i++)
        started += firmware_connect_controller(handles[i]) == STATUS_OK;

    uint32 known = (uint32)devices->Count();
    status_t status = add_disks(devices);
    uint32 added = (uint32)devices->Count() - known;
    dprintf("connecting %zu handles started drivers on %zu, %u disks more, in %lld us\n",
            handles.Count(), started, (unsigned)added, (long long)(system_time() - start));
    if (status != STATUS_OK)
        return status;
    return added > 0 ? STATUS_OK : STATUS_ENTRY_NOT_FOUND;
}

status_t efi_register_boot_device(Node* device, bigtime_t now)
{
    disk_identifier identifier;
    memset(&identifier, 0, sizeof(identifier));
    uint64 size = device->Size();
    identifier.device_size = size;

    identifier.samples[0].offset = 0;
    identifier.samples[1].offset = 512;
    for (int i = 2; i < 4; i++)
        identifier.samples[i].offset = i * 2048 + size / 1024;
    // A disk smaller than one sample has no other place for the last one.
    uint64 sectors = size / 512;
    identifier.samples[4].offset = sectors == 0 ? 0 : ((uint64)now + 4) % sectors * 512;

    for (int i = 0; i < kSampleCount; i++)
        identifier.samples[i].sum = sample_sum(device, identifier.samples[i].offset);

    gBootVolume.SetInt32("boot method", 0);
    gBootVolume.SetData("disk identifier", KMESSAGE_TYPE_RAW, &identifier, sizeof(identifier));
    return STATUS_OK;
}

void platform_cleanup_devices() {}
