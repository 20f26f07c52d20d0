// A start-up check that the compression libraries the loader needs work.
#ifndef LOADER_DECOMPRESSION_CHECK_H
#define LOADER_DECOMPRESSION_CHECK_H

#include "support/SupportDefs.h"

// Inflates a small built-in zlib stream and decompresses a small built-in
// zstd frame of the same text, and logs whether both gave that text back.
// STATUS_OK when they did, STATUS_BAD_DATA otherwise.
status_t check_decompression();

#endif
