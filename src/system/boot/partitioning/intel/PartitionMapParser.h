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

private:
    status_t _ParseWithBlockSize(const partition_table* table, uint32 blockSize, bool* _fitted);
    status_t _ParsePrimary(const partition_table* table, bool* _fitted);
    status_t _ParseExtended(PrimaryPartition* primary, off_t offset);
    status_t _ReadPartitionTable(off_t offset, partition_table* table = nullptr);

    int fDeviceFD;
    uint32 fBlockSize;
    off_t fSessionOffset;
    off_t fSessionSize;
    partition_table* fPartitionTable;
    PartitionMap* fMap;
    bool fChainCut;
};

#endif
