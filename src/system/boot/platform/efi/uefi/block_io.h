// The block I/O protocol of disks and partitions.
#ifndef PLATFORM_EFI_UEFI_BLOCK_IO_H
#define PLATFORM_EFI_UEFI_BLOCK_IO_H

#include "platform/efi/uefi/types.h"

// Lays out the firmware interface for reading and writing a device in whole logical blocks. A
// caller finds the protocol by this GUID, takes the block size and the current media id from
// Media, and hands that id back with its transfers, which lets the firmware refuse a request meant
// for a medium since replaced. The assertions stop the build if the layout drifts from the
// firmware's.
#define EFI_BLOCK_IO_PROTOCOL_GUID                                                                 \
    {                                                                                              \
        0x964e5b21, 0x6459, 0x11d2,                                                                \
        {                                                                                          \
            0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b                                         \
        }                                                                                          \
    }
// Compared with the protocol's Revision to learn which of the later media fields may be read.
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001f

struct efi_block_io_media {
    uint32_t MediaId;
    efi_boolean RemovableMedia;
    efi_boolean MediaPresent;
    efi_boolean LogicalPartition;
    efi_boolean ReadOnly;
    efi_boolean WriteCaching;
    uint32_t BlockSize;
    // Required buffer alignment in bytes; 0 and 1 both mean no requirement.
    uint32_t IoAlign;
    // The address of the last block, not a count: with 512-byte blocks and LastBlock 2047 the
    // device holds 2048 blocks, or 1 MiB.
    efi_lba LastBlock;
    // Revision 2 and later.
    efi_lba LowestAlignedLba;
    uint32_t LogicalBlocksPerPhysicalBlock;
    // Revision 3 and later.
    uint32_t OptimalTransferLengthGranularity;
};

// The id and five one-byte flags end at 9, so three bytes of padding precede BlockSize; four more
// precede LastBlock.
static_assert(offsetof(efi_block_io_media, BlockSize) == 12);
static_assert(offsetof(efi_block_io_media, LastBlock) == 24);
static_assert(sizeof(efi_block_io_media) == 48);

struct efi_block_io_protocol {
    uint64_t Revision;
    efi_block_io_media* Media;
    efi_status(EFIAPI* Reset)(efi_block_io_protocol* self, efi_boolean extendedVerification);
    // The size is in bytes and has to be a multiple of BlockSize, while lba counts blocks.
    efi_status(EFIAPI* ReadBlocks)(efi_block_io_protocol* self, uint32_t mediaId, efi_lba lba,
                                   efi_uintn bufferSize, void* buffer);
    efi_status(EFIAPI* WriteBlocks)(efi_block_io_protocol* self, uint32_t mediaId, efi_lba lba,
                                    efi_uintn bufferSize, void* buffer);
    efi_status(EFIAPI* FlushBlocks)(efi_block_io_protocol* self);
};

static_assert(offsetof(efi_block_io_protocol, ReadBlocks) == 24);
static_assert(sizeof(efi_block_io_protocol) == 48);

#endif
