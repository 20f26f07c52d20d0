// Where a volume written into an existing image may lie.
#ifndef ORVIA_MKOFS_TARGET_EXTENT_H
#define ORVIA_MKOFS_TARGET_EXTENT_H

#include <cstdint>
#include <string>

namespace mkofs
{

// The size of the volume at byte `offset` of `image`, `size` bytes or, when
// that is 0, as much as there is room for. On an image with a partition table
// (read as the loader reads it, in blocks of 512 or of 4096 bytes) the offset
// must be where a partition starts, and the volume is kept inside that
// partition; elsewhere it must be a multiple of 512 and the volume ends with
// the image. Throws std::runtime_error saying what does not fit.
uint64_t target_extent(const std::string& image, uint64_t offset, uint64_t size);

} // namespace mkofs

#endif
