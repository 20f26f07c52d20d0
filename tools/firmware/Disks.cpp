#include "firmware/Disks.h"

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "firmware/Firmware.h"
#include "platform/efi/uefi/device_path.h"
#include "platform/efi/uefi/loaded_image.h"

namespace sim
{

namespace
{

struct Fault {
    uint64_t block;
    bool always;
    // Failures still to come, unless always.
    unsigned left;
};

} // namespace

struct Disks::Volume {
    // First, so that the protocol pointer the caller passes back is the volume.
    efi_block_io_protocol protocol;
    efi_block_io_media media;
    std::shared_ptr<int> file;
    uint64_t firstBlock;
    bool failReads;
    uint64_t readMicrosecondsPerKiB;
    // The drive's, shared with its partitions.
    std::shared_ptr<std::vector<Fault>> faults;
    uint64_t reads = 0;
    std::vector<uint8_t> devicePath;
    efi_handle handle = nullptr;
    bool connected = true;
    // The drive a partition lies on; null marks the volume as a drive itself, which Add and
    // PartitionHandles rely on.
    Volume* drive = nullptr;
};

namespace
{

const uint8_t kMediaIdBase = 0x40;
const size_t kEndNodeSize = 4;
// Bounds the walk along the extended partition's chain, so that a chain leading back to itself
// still ends.
const uint64_t kMaxExtendedLinks = 128;

// Appends the low bytes of the value in little-endian order: put(out, 0x1234, 2) appends 0x34,
// then 0x12.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The inverse of put. It starts at the highest byte, so the bytes 0x34 0x12 become 0x12, then
// 0x1234.
uint64_t get(const uint8_t* in, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = (value << 8) | in[i];
    return value;
}

void put_node(std::vector<uint8_t>& out, uint8_t type, uint8_t subType,
              const std::vector<uint8_t>& data)
{
    out.push_back(type);
    out.push_back(subType);
    // The length field covers the four header bytes too: the hard-drive node's 38 bytes of data
    // give 42.
    put(out, 4 + data.size(), 2);
    out.insert(out.end(), data.begin(), data.end());
}

void put_end(std::vector<uint8_t>& out)
{
    put_node(out, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
}

// The PCI root, a SATA controller at 00:1f.2, and the drive on its own port.
std::vector<uint8_t> drive_path(uint16_t port)
{
    std::vector<uint8_t> path, data;
    put(data, 0x0a0341d0, 4); // PNP0A03
    put(data, 0, 4);
    put_node(path, ACPI_DEVICE_PATH, 1, data);
    put_node(path, HARDWARE_DEVICE_PATH, 1, {2, 0x1f});
    data.clear();
    put(data, port, 2);
    put(data, 0xffff, 2); // no port multiplier
    put(data, 0, 2);
    put_node(path, MESSAGING_DEVICE_PATH, 0x12, data);
    put_end(path);
    return path;
}

std::vector<uint8_t> partition_path(const std::vector<uint8_t>& drive, uint32_t number,
                                    uint64_t start, uint64_t blocks, const uint8_t* signature,
                                    size_t signatureSize, uint8_t tableType)
{
    // The drive's path has to end in its end node: that is cut off here so that the partition's
    // node follows the drive's, and a new end node closes the result.
    std::vector<uint8_t> path(drive.begin(), drive.end() - kEndNodeSize);
    std::vector<uint8_t> data;
    put(data, number, 4);
    put(data, start, 8);
    put(data, blocks, 8);
    // The field is 16 bytes for both table types. A four-byte PC map signature is followed by
    // twelve zeros; signatureSize must not exceed 16.
    uint8_t padded[16] = {};
    memcpy(padded, signature, signatureSize);
    data.insert(data.end(), padded, padded + 16);
    data.push_back(tableType); // 1: PC map, 2: GUID table
    data.push_back(tableType); // signature kind: 1 MBR, 2 GUID
    put_node(path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, data);
    put_end(path);
    return path;
}

Disks::Volume& volume_of(efi_block_io_protocol* self)
{
    return *reinterpret_cast<Disks::Volume*>(self);
}

// The checks of the UEFI block I/O protocol, in its order.
efi_status check_request(const Disks::Volume& volume, uint32_t mediaId, efi_lba lba,
                         efi_uintn bufferSize, void* buffer)
{
    const efi_block_io_media& media = volume.media;
    if (!media.MediaPresent)
        return EFI_NO_MEDIA;
    if (mediaId != media.MediaId)
        return EFI_MEDIA_CHANGED;
    if (buffer == nullptr)
        return EFI_INVALID_PARAMETER;
    // An empty request succeeds before its block number is looked at, so even one past the end is
    // accepted.
    if (bufferSize == 0)
        return EFI_SUCCESS;
    if (bufferSize % media.BlockSize != 0)
        return EFI_BAD_BUFFER_SIZE;
    uint64_t blocks = bufferSize / media.BlockSize;
    // Subtracting instead of adding lba and blocks avoids wrap-around, and the first test keeps
    // the subtraction from going below zero. With LastBlock 99 and lba 98, two blocks are left, so
    // a request for three is refused.
    if (lba > media.LastBlock || blocks > media.LastBlock + 1 - lba)
        return EFI_INVALID_PARAMETER;
    if (media.IoAlign > 1 && (uintptr_t)buffer % media.IoAlign != 0)
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

bool hits_fault(Disks::Volume& volume, efi_lba lba, uint64_t blocks)
{
    uint64_t first = volume.firstBlock + lba;
    bool hit = false;
    for (Fault& fault : *volume.faults) {
        // Unsigned: a block before the first is far out of range.
        if (fault.block - first >= blocks || (!fault.always && fault.left == 0))
            continue;
        hit = true;
        if (!fault.always)
            fault.left--;
    }
    return hit;
}

EFIAPI efi_status reset(efi_block_io_protocol* self, efi_boolean extendedVerification)
{
    note_firmware_call();
    return EFI_SUCCESS;
}

EFIAPI efi_status read_blocks(efi_block_io_protocol* self, uint32_t mediaId, efi_lba lba,
                              efi_uintn bufferSize, void* buffer)
{
    note_firmware_call();
    Disks::Volume& volume = volume_of(self);
    volume.reads++;
    efi_status status = check_request(volume, mediaId, lba, bufferSize, buffer);
    if (status != EFI_SUCCESS || bufferSize == 0)
        return status;
    if (volume.readMicrosecondsPerKiB != 0)
        Firmware::Current().Stall((bufferSize + 1023) / 1024 * volume.readMicrosecondsPerKiB);
    if (volume.failReads || hits_fault(volume, lba, bufferSize / volume.media.BlockSize))
        return EFI_DEVICE_ERROR;

    off_t offset = (volume.firstBlock + lba) * volume.media.BlockSize;
    // A trailing partial block of the image reads as zeros.
    memset(buffer, 0, bufferSize);
    ssize_t bytes = pread(*volume.file, buffer, bufferSize, offset);
    return bytes < 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// The images are the tests' and the user's: unless asked otherwise, the
// drives are read-only.
EFIAPI efi_status write_blocks(efi_block_io_protocol* self, uint32_t mediaId, efi_lba lba,
                               efi_uintn bufferSize, void* buffer)
{
    note_firmware_call();
    Disks::Volume& volume = volume_of(self);
    efi_status status = check_request(volume, mediaId, lba, bufferSize, buffer);
    if (status != EFI_SUCCESS)
        return status;
    if (volume.media.ReadOnly)
        return EFI_WRITE_PROTECTED;
    off_t offset = (volume.firstBlock + lba) * volume.media.BlockSize;
    ssize_t bytes = pwrite(*volume.file, buffer, bufferSize, offset);
    return bytes != (ssize_t)bufferSize ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFIAPI efi_status flush_blocks(efi_block_io_protocol* self)
{
    note_firmware_call();
    return volume_of(self).media.MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
}

// Reads one block for the partition parser, past failReads and the read count. The block is sized
// before any check, and with at least 512 bytes the fixed offsets of the boot record stay in
// range.
bool read_drive(const Disks::Volume& drive, uint64_t lba, std::vector<uint8_t>& block)
{
    block.assign(drive.media.BlockSize, 0);
    if (lba > drive.media.LastBlock)
        return false;
    return pread(*drive.file, block.data(), block.size(), lba * drive.media.BlockSize) >= 0;
}

struct GuidTable {
    uint64_t firstUsable;
    uint64_t lastUsable;
    uint32_t count;
    uint32_t entrySize;
    std::vector<uint8_t> entries;
};

// The GUID table of the header at `lba`, when the header is valid there and
// its entry array matches its CRC.
bool read_guid_table(const Disks::Volume& drive, uint64_t lba, GuidTable& table)
{
    std::vector<uint8_t> header;
    if (!read_drive(drive, lba, header) || memcmp(header.data(), "EFI PART", 8) != 0)
        return false;
    uint32_t headerSize = get(&header[12], 4);
    uint32_t headerSum = get(&header[16], 4);
    if (headerSize < 92 || headerSize > header.size() || get(&header[24], 8) != lba)
        return false;
    std::vector<uint8_t> copy(header.begin(), header.begin() + headerSize);
    memset(&copy[16], 0, 4);
    if (crc32(0, copy.data(), headerSize) != headerSum)
        return false;
    table.firstUsable = get(&header[40], 8);
    table.lastUsable = get(&header[48], 8);
    uint64_t entriesLba = get(&header[72], 8);
    table.count = get(&header[80], 4);
    table.entrySize = get(&header[84], 4);
    uint32_t entriesSum = get(&header[88], 4);
    if (table.entrySize < 128 || table.entrySize > 4096 || table.count > 1024 ||
        entriesLba > drive.media.LastBlock)
        return false;
    table.entries.assign((uint64_t)table.count * table.entrySize, 0);
    return pread(*drive.file, table.entries.data(), table.entries.size(),
                 entriesLba * drive.media.BlockSize) >= 0 &&
           crc32(0, table.entries.data(), table.entries.size()) == entriesSum;
}

// Whether the partition starts with a FAT boot sector: the firmware's file
// system driver, and with it the boot manager's search for the loader, sees
// nothing else.
bool holds_fat(const Disks::Volume& drive, uint64_t start)
{
    std::vector<uint8_t> sector;
    if (!read_drive(drive, start, sector) || sector.size() < 512 || sector[510] != 0x55 ||
        sector[511] != 0xaa)
        return false;
    return memcmp(&sector[54], "FAT", 3) == 0 || memcmp(&sector[82], "FAT32", 5) == 0;
}

} // namespace

Disks::Disks(Firmware& firmware) : fFirmware(firmware)
{
    fFirmware.AddDriver(
        [this](efi_handle handle, bool recursive) { return _Connect(handle, recursive); });
}

bool Disks::_Connect(efi_handle handle, bool recursive)
{
    for (Volume& volume : fVolumes) {
        if (volume.handle != handle || volume.connected)
            continue;
        fFirmware.InstallProtocol(handle, EFI_BLOCK_IO_PROTOCOL_GUID, &volume.protocol);
        volume.connected = true;
        if (recursive && volume.media.MediaPresent)
            _AddPartitions(volume);
        return true;
    }
    return false;
}

// Defined here because destroying the list needs the complete Volume, which the header only
// declares.
Disks::~Disks() = default;

uint64_t Disks::ReadCount(efi_handle handle) const
{
    for (const Volume& volume : fVolumes) {
        if (volume.handle == handle)
            return volume.reads;
    }
    throw std::runtime_error("sim: no such disk handle");
}

Disks::Volume& Disks::_AddVolume(const std::shared_ptr<int>& file, const DiskOptions& options,
                                 uint64_t firstBlock, uint64_t blocks, bool logical,
                                 std::vector<uint8_t> devicePath, Volume* drive)
{
    Volume& volume = fVolumes.emplace_back();
    memset(&volume.media, 0, sizeof(volume.media));
    volume.media.MediaId = kMediaIdBase + fVolumes.size();
    volume.media.RemovableMedia = options.removable;
    volume.media.MediaPresent = file != nullptr;
    volume.media.LogicalPartition = logical;
    volume.media.ReadOnly = !options.writable;
    volume.media.BlockSize = options.block_size;
    volume.media.IoAlign = 4;
    volume.media.LastBlock = blocks == 0 ? 0 : blocks - 1;
    volume.media.LogicalBlocksPerPhysicalBlock = 1;
    if (drive != nullptr)
        volume.media.MediaId = drive->media.MediaId;

    volume.protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3,
                       &volume.media,
                       reset,
                       read_blocks,
                       write_blocks,
                       flush_blocks};
    volume.file = file;
    volume.firstBlock = firstBlock;
    volume.failReads = options.fail_reads;
    volume.readMicrosecondsPerKiB = options.read_microseconds_per_kib;
    if (drive != nullptr) {
        volume.faults = drive->faults;
    } else {
        volume.faults = std::make_shared<std::vector<Fault>>();
        for (const DiskOptions::ReadFault& fault : options.read_faults)
            volume.faults->push_back({fault.block, fault.times == 0, fault.times});
    }
    volume.devicePath = std::move(devicePath);
    volume.drive = drive;

    volume.connected = options.connected;
    volume.handle =
        fFirmware.InstallProtocol(nullptr, EFI_DEVICE_PATH_PROTOCOL_GUID, volume.devicePath.data());
    if (volume.connected)
        fFirmware.InstallProtocol(volume.handle, EFI_BLOCK_IO_PROTOCOL_GUID, &volume.protocol);
    return volume;
}

efi_handle Disks::Add(const DiskOptions& options)
{
    uint32_t blockSize = options.block_size;
    if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0)
        throw std::runtime_error("sim: a disk's block size is a power of two of at least 512");

    std::shared_ptr<int> file;
    uint64_t blocks = 0;
    if (!options.image.empty()) {
        int fd = open(options.image.c_str(), (options.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        struct stat stat;
        if (fd < 0 || fstat(fd, &stat) != 0) {
            if (fd >= 0)
                close(fd);
            throw std::runtime_error("sim: cannot read disk image " + options.image);
        }
        file = std::shared_ptr<int>(new int(fd), [](int* fd) {
            close(*fd);
            delete fd;
        });
        blocks = ((uint64_t)stat.st_size + blockSize - 1) / blockSize;
    }

    uint16_t port = 0;
    for (const Volume& volume : fVolumes)
        port += volume.drive == nullptr;
    Volume& drive = _AddVolume(file, options, 0, blocks, false, drive_path(port), nullptr);
    if (drive.connected && drive.media.MediaPresent)
        _AddPartitions(drive);
    return drive.handle;
}

void Disks::_AddPartitions(Volume& drive)
{
    DiskOptions options;
    options.block_size = drive.media.BlockSize;
    options.removable = drive.media.RemovableMedia;
    options.fail_reads = drive.failReads;
    options.read_microseconds_per_kib = drive.readMicrosecondsPerKiB;
    options.writable = !drive.media.ReadOnly;
    uint64_t diskBlocks = drive.media.LastBlock + 1;
    auto add = [&](uint32_t number, uint64_t start, uint64_t count, const uint8_t* signature,
                   size_t signatureSize, uint8_t tableType) {
        if (count == 0 || start >= diskBlocks || count > diskBlocks - start)
            return;
        Volume& partition = _AddVolume(drive.file, options, start, count, true,
                                       partition_path(drive.devicePath, number, start, count,
                                                      signature, signatureSize, tableType),
                                       &drive);
        if (!fBootDeviceChosen && holds_fat(drive, start))
            SetBootDevice(partition.handle);
    };

    std::vector<uint8_t> mbr, header;
    if (!read_drive(drive, 0, mbr) || mbr[510] != 0x55 || mbr[511] != 0xaa)
        return;

    // A GUID table with a valid header and entry array, the backup's when
    // the primary's is not.
    GuidTable table;
    if (read_guid_table(drive, 1, table) || read_guid_table(drive, drive.media.LastBlock, table)) {
        for (uint32_t i = 0; i < table.count; i++) {
            const uint8_t* entry = &table.entries[(uint64_t)i * table.entrySize];
            static const uint8_t kUnused[16] = {};
            if (memcmp(entry, kUnused, 16) == 0)
                continue;
            // The partition driver makes no handle for an entry outside the
            // usable blocks: with the last usable block below the first, for
            // none.
            uint64_t first = get(entry + 32, 8), last = get(entry + 40, 8);
            if (first >= table.firstUsable && last <= table.lastUsable && last >= first)
                add(i + 1, first, last - first + 1, entry + 16, 16, 2);
        }
        return;
    }
    if (read_drive(drive, 1, header) && memcmp(header.data(), "EFI PART", 8) == 0)
        return;

    // A PC map: the primary partitions, then the logical ones of the first
    // extended partition, numbered from 5.
    const uint8_t* signature = &mbr[440];
    uint64_t extendedStart = 0;
    for (int i = 0; i < 4; i++) {
        const uint8_t* entry = &mbr[446 + 16 * i];
        uint8_t type = entry[4];
        uint64_t start = get(entry + 8, 4), count = get(entry + 12, 4);
        if (type == 0 || type == 0xee)
            continue;
        if (type == 0x05 || type == 0x0f || type == 0x85) {
            if (extendedStart == 0)
                extendedStart = start;
            continue;
        }
        add(i + 1, start, count, signature, 4, 1);
    }
    uint64_t link = extendedStart;
    std::vector<uint8_t> ebr;
    for (uint32_t number = 5; link != 0 && number < 5 + kMaxExtendedLinks; number++) {
        if (!read_drive(drive, link, ebr) || ebr[510] != 0x55 || ebr[511] != 0xaa)
            break;
        const uint8_t* entry = &ebr[446];
        if (entry[4] != 0)
            add(number, link + get(entry + 8, 4), get(entry + 12, 4), signature, 4, 1);
        const uint8_t* next = &ebr[446 + 16];
        uint64_t nextStart = get(next + 8, 4);
        link = next[4] == 0 || nextStart == 0 ? 0 : extendedStart + nextStart;
    }
}

// Called before any Add, this also keeps Add from choosing a partition itself.
void Disks::SetBootDevice(efi_handle handle)
{
    fFirmware.LoadedImage().DeviceHandle = handle;
    fBootDeviceChosen = true;
}

size_t Disks::DriveCount() const
{
    size_t count = 0;
    for (const Volume& volume : fVolumes)
        count += volume.drive == nullptr;
    return count;
}

std::vector<efi_handle> Disks::PartitionHandles(efi_handle drive) const
{
    std::vector<efi_handle> handles;
    for (const Volume& volume : fVolumes) {
        if (volume.drive != nullptr && volume.drive->handle == drive)
            handles.push_back(volume.handle);
    }
    return handles;
}

} // namespace sim
