// Keys typed on a terminal, as the firmware's text input reports them.
#ifndef HOST_TERMINAL_KEYS_H
#define HOST_TERMINAL_KEYS_H

#include <cstddef>
#include <cstdint>

#include "platform/efi/uefi/simple_text.h"

namespace host
{

// Decodes the first key of the bytes a terminal in raw mode sent: escape
// sequences of the cursor and page keys, Enter, backspace, UTF-8 characters.
// A lone escape byte is the Escape key. Returns the number of bytes used,
// 0 when they hold no complete key.
size_t decode_terminal_key(const char* bytes, size_t length, efi_input_key* key);

} // namespace host

#endif
