// The small text forms of the package attribute options of "create". Each
// parser throws std::invalid_argument with a message that names the option,
// the text given and the accepted form, and accepts only what the reader
// reads back as it was given.
#ifndef ORVIA_FPKG_PACKAGE_OPTIONS_H
#define ORVIA_FPKG_PACKAGE_OPTIONS_H

#include <string>

#include "PackageWriter.h"

namespace fpkg
{

// "1.2.3~beta-4": major, minor, micro, pre-release after "~", revision after "-".
Version parse_version(const std::string& option, const std::string& text);
// "name", "name=1.2" or "name=1.2:1.0" (compatible version after ':').
Resolvable parse_resolvable(const std::string& option, const std::string& text);
// "name" or "name OP version" with OP one of < <= == != >= >.
ResolvableExpression parse_expression(const std::string& option, const std::string& text);
// "path[:update type 0, 1 or 2][:directory]".
WritableFile parse_writable_file(const std::string& option, const std::string& text);
// "path[:template][:directory]".
SettingsFile parse_settings_file(const std::string& option, const std::string& text);
// "name[:real name[:home[:shell[:group,group...]]]]".
User parse_user(const std::string& option, const std::string& text);

} // namespace fpkg

#endif
