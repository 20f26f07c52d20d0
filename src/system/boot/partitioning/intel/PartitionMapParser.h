// Reads a PC partition map and its extended chains from a device range.
#ifndef PARTITIONING_INTEL_PARTITION_MAP_PARSER_H
#define PARTITIONING_INTEL_PARTITION_MAP_PARSER_H

#include "partitioning/intel/PartitionMap.h"

class PartitionMapParser
{
public:
    // The parser sees the bytes [sessionOffset, sessionOffset + sessionSize)
    // of the device behind `fd`.
    PartitionMapParser(int fd, off_t sessionOffset, off_t sessionSize, uint32 blockSize);
    ~PartitionMapParser();

    // Parses the given first sector, or the device's when `block` is null.
    status_t Parse(const uint8* block, PartitionMap* map);

    uint32 BlockSize() const { return fBlockSize; }
    // The last parse stopped an extended chain at its record limit.
    bool ChainCut() const { return fChainCut; }
    // Why the last parse ended an extended chain at a bad record, whose
    // logical partitions and those after it were left out; null when no
    // chain was broken. The record's offset is in ChainBreakOffset().
    const char* ChainBreak() const { return fChainBreak; }
    off_t ChainBreakOffset() const { return fChainBreakOffset; }

private:
    status_t _ParseWithBlockSize(const partition_table* table, uint32 blockSize, bool* _fitted);
    status_t _ParsePrimary(const partition_table* table, bool* _fitted);
    status_t _ParseExtended(PrimaryPartition* primary, off_t offset);
    const char* _RecordFault(const PrimaryPartition* primary, off_t offset) const;
    const char* _LogicalFault(const PrimaryPartition* primary, const Partition& logical) const;
    bool _IsRecordInside(off_t offset, off_t size) const;
    bool _OverlapsPartition(off_t offset, off_t size) const;
    void _BreakChain(off_t offset, const char* fault);
    status_t _ReadPartitionTable(off_t offset, partition_table* table = nullptr);

    int fDeviceFD;
    uint32 fBlockSize;
    off_t fSessionOffset;
    off_t fSessionSize;
    partition_table* fPartitionTable;
    // Offsets of the extended records read so far, of every chain.
    off_t* fRecords;
    int32 fRecordCount;
    PartitionMap* fMap;
    bool fChainCut;
    const char* fChainBreak;
    off_t fChainBreakOffset;
};

#endif
