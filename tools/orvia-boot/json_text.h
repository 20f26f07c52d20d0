// JSON as the tool prints it, in documents and in the text reports.
#ifndef ORVIA_BOOT_JSON_TEXT_H
#define ORVIA_BOOT_JSON_TEXT_H

#include <string>

namespace orvia_boot
{

// Text from a disk (volume names, settings files, the log) need not be
// UTF-8: a byte that is not is printed as U+FFFD, so that the output is
// whole and valid JSON whatever the disk holds. indent < 0: one line.
template <typename Json>
std::string json_text(const Json& value, int indent = -1)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace orvia_boot

#endif
