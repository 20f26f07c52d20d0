#include "partitioning/intel/PartitionMapParser.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/debug.h"
#include "loader/vfs.h"
#include "partitioning/efi_gpt/gpt_disk.h"

// Bounds an extended chain.
static const int32 kMaxExtendedRecords = 128;
static const int32 kPrimaryCount = 4;

PartitionMapParser::PartitionMapParser(int fd, off_t sessionOffset, off_t sessionSize,
                                       uint32 blockSize)
    : fDeviceFD(fd), fBlockSize(blockSize), fSessionOffset(sessionOffset),
      fSessionSize(sessionSize), fPartitionTable(nullptr), fRecords(nullptr), fRecordCount(0),
      fMap(nullptr), fChainCut(false), fChainBreak(nullptr), fChainBreakOffset(0)
{
}

PartitionMapParser::~PartitionMapParser()
{
    delete fPartitionTable;
    free(fRecords);
}

// Reads exactly `size` bytes at a session offset.
static status_t read_exactly(int fd, off_t position, void* buffer, size_t size)
{
    ssize_t bytesRead = boot::read_pos(fd, position, buffer, size);
    if (bytesRead == (ssize_t)size)
        return STATUS_OK;
    return bytesRead < 0 ? (status_t)errno : STATUS_IO_ERROR;
}

status_t PartitionMapParser::_ReadPartitionTable(off_t offset, partition_table* table)
{
    // Subtracting from the session size keeps a huge offset from overflowing. The cast keeps the
    // difference signed, so a session shorter than 512 bytes gives a negative limit and refuses
    // every offset.
    if (offset < 0 || offset > fSessionSize - (off_t)sizeof(partition_table))
        return STATUS_BAD_VALUE;
    if (table == nullptr)
        table = fPartitionTable;

    status_t status =
        read_exactly(fDeviceFD, fSessionOffset + offset, table, sizeof(partition_table));
    if (status != STATUS_OK)
        return status;

    char signature[sizeof(EFI_PARTITION_SIGNATURE) - 1];
    status = read_exactly(fDeviceFD, fSessionOffset + offset + sizeof(partition_table), signature,
                          sizeof(signature));
    if (status != STATUS_OK)
        return status;
    if (memcmp(signature, EFI_PARTITION_SIGNATURE, sizeof(signature)) == 0) {
        dprintf("intel: Found GPT signature, ignoring.\n");
        return STATUS_BAD_DATA;
    }
    return STATUS_OK;
}

status_t PartitionMapParser::_ParsePrimary(const partition_table* table, bool* _fitted)
{
    if (table == nullptr)
        return STATUS_BAD_VALUE;
    if (table->signature != PARTITION_TABLE_SIGNATURE)
        return STATUS_BAD_DATA;

    for (int32 i = 0; i < 4; i++) {
        PrimaryPartition* primary = fMap->PrimaryPartitionAt(i);
        primary->SetTo(table->table[i], 0, 0, fBlockSize);
        if (primary->FitSizeToSession(fSessionSize))
            *_fitted = true;
        if (!primary->CheckLocation(fSessionSize)) {
            // Dropped at the device end: as suspicious as one cut to it.
            if (!primary->IsEmpty())
                *_fitted = true;
            primary->Unset();
        }
    }

    fPartitionTable = new (std::nothrow) partition_table;
    fRecords = (off_t*)malloc(sizeof(off_t) * kPrimaryCount * kMaxExtendedRecords);
    fRecordCount = 0;
    status_t status =
        fPartitionTable != nullptr && fRecords != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
    for (int32 i = 0; i < kPrimaryCount && status == STATUS_OK; i++) {
        PrimaryPartition* primary = fMap->PrimaryPartitionAt(i);
        if (primary->IsExtended())
            status = _ParseExtended(primary, primary->Offset());
    }
    // A broken chain is as suspicious as a partition cut to the device.
    if (fChainBreak != nullptr)
        *_fitted = true;

    delete fPartitionTable;
    fPartitionTable = nullptr;
    free(fRecords);
    fRecords = nullptr;
    return status;
}

// Sets the entry from a descriptor of an extended record and checks that it
// lies in the session.
static bool set_chain_entry(Partition& entry, const partition_descriptor& descriptor,
                            off_t tableOffset, off_t baseOffset, uint32 blockSize,
                            off_t sessionSize)
{
    entry.SetTo(descriptor, tableOffset, baseOffset, blockSize);
    entry.FitSizeToSession(sessionSize);
    return entry.CheckLocation(sessionSize);
}

static bool ranges_overlap(off_t offset, off_t size, const Partition& partition)
{
    return offset < partition.Offset() + partition.Size() && partition.Offset() < offset + size;
}

static bool lies_inside(off_t offset, off_t size, const Partition& partition)
{
    return offset >= partition.Offset() && size <= partition.Size() &&
           offset - partition.Offset() <= partition.Size() - size;
}

// Whether the range overlaps a primary that is no extended partition, or a
// logical partition found so far.
bool PartitionMapParser::_OverlapsPartition(off_t offset, off_t size) const
{
    for (int32 i = 0; i < kPrimaryCount; i++) {
        PrimaryPartition* primary = fMap->PrimaryPartitionAt(i);
        if (!primary->IsEmpty() && !primary->IsExtended() && ranges_overlap(offset, size, *primary))
            return true;
        for (LogicalPartition* logical = primary->FirstLogical(); logical != nullptr;
             logical = PrimaryPartition::NextLogical(logical)) {
            if (ranges_overlap(offset, size, *logical))
                return true;
        }
    }
    return false;
}

// Whether a record read so far, or the master boot record, lies in the range.
bool PartitionMapParser::_IsRecordInside(off_t offset, off_t size) const
{
    if (offset == 0)
        return true;
    for (int32 i = 0; i < fRecordCount; i++) {
        if (fRecords[i] >= offset && fRecords[i] - offset < size)
            return true;
    }
    return false;
}

// Why an extended record at `offset` cannot belong to the primary's chain;
// null when it can.
const char* PartitionMapParser::_RecordFault(const PrimaryPartition* primary, off_t offset) const
{
    if (offset == 0)
        return "is the master boot record";
    if (_IsRecordInside(offset, 1))
        return "was read before";
    if (!lies_inside(offset, sizeof(partition_table), *primary))
        return "lies outside its extended partition";
    if (_OverlapsPartition(offset, sizeof(partition_table)))
        return "lies inside a partition";
    return nullptr;
}

// Why a logical partition cannot be kept; null when it can.
const char* PartitionMapParser::_LogicalFault(const PrimaryPartition* primary,
                                              const Partition& logical) const
{
    if (!lies_inside(logical.Offset(), logical.Size(), *primary))
        return "has a partition outside its extended partition";
    if (_OverlapsPartition(logical.Offset(), logical.Size()))
        return "has a partition that overlaps another";
    if (_IsRecordInside(logical.Offset(), logical.Size()))
        return "has a partition over a partition table";
    return nullptr;
}

void PartitionMapParser::_BreakChain(off_t offset, const char* fault)
{
    dprintf("intel: extended record at %lld %s: its logical partitions from there on are left "
            "out\n",
            (long long)offset, fault);
    if (fChainBreak == nullptr) {
        fChainBreak = fault;
        fChainBreakOffset = offset;
    }
}

// A bad record ends the chain: what came before it, and the primaries, stay.
status_t PartitionMapParser::_ParseExtended(PrimaryPartition* primary, off_t offset)
{
    for (int32 record = 0; record < kMaxExtendedRecords; record++) {
        if (const char* fault = _RecordFault(primary, offset)) {
            _BreakChain(offset, fault);
            return STATUS_OK;
        }
        if (_ReadPartitionTable(offset) != STATUS_OK ||
            fPartitionTable->signature != PARTITION_TABLE_SIGNATURE)
            return STATUS_OK;
        fRecords[fRecordCount++] = offset;

        Partition link;
        Partition logical;
        bool haveLink = false;
        bool haveLogical = false;
        const char* fault = nullptr;
        for (const partition_descriptor& descriptor : fPartitionTable->table) {
            if (descriptor.type == 0 || fault != nullptr)
                continue;
            bool extended = is_extended_type(descriptor.type);
            bool& seen = extended ? haveLink : haveLogical;
            if (seen) {
                fault = extended ? "holds two link entries" : "holds two partition entries";
                continue;
            }
            seen = true;
            // Links count from the extended partition, partitions from
            // their own record.
            if (!set_chain_entry(extended ? link : logical, descriptor, offset,
                                 extended ? primary->Offset() : offset, primary->BlockSize(),
                                 fSessionSize))
                fault = "has an entry beyond the disk";
        }
        if (fault == nullptr && haveLogical)
            fault = _LogicalFault(primary, logical);
        if (fault != nullptr) {
            _BreakChain(offset, fault);
            return STATUS_OK;
        }

        if (haveLogical) {
            LogicalPartition* copy = new (std::nothrow) LogicalPartition(logical, primary);
            if (copy == nullptr)
                return STATUS_NO_MEMORY;
            primary->AddLogical(copy);
        }
        if (!haveLink)
            return STATUS_OK;
        offset = link.Offset();
    }
    dprintf("intel: extended chain longer than %d records, stopped\n", (int)kMaxExtendedRecords);
    fChainCut = true;
    return STATUS_OK;
}

status_t PartitionMapParser::_ParseWithBlockSize(const partition_table* table, uint32 blockSize,
                                                 bool* _fitted)
{
    fBlockSize = blockSize;
    fMap->Unset();
    fChainCut = false;
    fChainBreak = nullptr;
    *_fitted = false;
    return _ParsePrimary(table, _fitted);
}

status_t PartitionMapParser::Parse(const uint8* block, PartitionMap* map)
{
    if (map == nullptr)
        return STATUS_BAD_VALUE;
    fMap = map;
    fMap->Unset();
    fChainCut = false;
    fChainBreak = nullptr;
    bool fitted = false;

    if (block != nullptr) {
        status_t status = _ParsePrimary((const partition_table*)block, &fitted);
        if (status != STATUS_OK)
            return status;
        return fMap->Check(fSessionSize) ? STATUS_OK : STATUS_BAD_DATA;
    }

    partition_table table;
    status_t status = _ReadPartitionTable(0, &table);
    if (status != STATUS_OK)
        return status;

    if (fBlockSize == 512) {
        status = _ParsePrimary(&table, &fitted);
        return status == STATUS_OK && fMap->Check(fSessionSize) ? STATUS_OK : STATUS_BAD_DATA;
    }

    // Maps are often written for 512-byte sectors whatever the device's
    // block size is. A map that only fits the device when cut to it, that
    // loses a partition beyond its end or breaks an extended chain, is
    // suspected of that too.
    uint32 deviceBlockSize = fBlockSize;
    status = _ParseWithBlockSize(&table, deviceBlockSize, &fitted);
    if (fMap->Check(fSessionSize) && !fitted)
        return status;

    int32 nonEmpty = fMap->CountNonEmptyPartitions();
    status = _ParseWithBlockSize(&table, 512, &fitted);
    if (status == STATUS_OK && fMap->CountNonEmptyPartitions() >= nonEmpty &&
        fMap->Check(fSessionSize))
        return STATUS_OK;

    status = _ParseWithBlockSize(&table, deviceBlockSize, &fitted);
    if (status != STATUS_OK)
        return status;
    return fMap->Check(fSessionSize) ? STATUS_OK : STATUS_BAD_DATA;
}
