#include "PackageOptions.h"

#include <stdexcept>
#include <vector>

#include "ToolCommandLine.h"

namespace fpkg
{

namespace
{

const char* const kVersionForm = "MAJOR[.MINOR[.MICRO]][~PRE-RELEASE][-REVISION]";
const char* const kResolvableForm = "NAME[=VERSION[:COMPATIBLE VERSION]]";
const char* const kExpressionForm = "NAME[ OP VERSION] with OP one of < <= == != >= >";
const char* const kWritableFileForm = "PATH[:UPDATE_TYPE][:directory] with UPDATE_TYPE 0, 1 or 2";
const char* const kSettingsFileForm = "PATH[:TEMPLATE][:directory]";
const char* const kUserForm = "NAME[:REAL NAME[:HOME[:SHELL[:GROUP,...]]]]";

// What is wrong with one option's text.
struct Rejection {
    // References to the parser's arguments, so a Rejection must not outlive the call that made it.
    const std::string& option;
    const std::string& text;
    const char* form;

    [[noreturn]] void operator()(const std::string& problem) const
    {
        throw tool_cli::UsageError("--" + option + " \"" + text + "\": " + problem + "; expected " +
                                   form);
    }
};

// Keeps empty pieces: "a::b" gives "a", "" and "b", and an empty text gives one empty piece. The
// result therefore has at least one element, and the parsers read element 0 without a check.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string trim(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// A version inside an option's text; `reject` names the whole option.
Version version_of(const std::string& text, const Rejection& reject)
{
    Version version;
    std::string rest = text;
    // The version is taken apart from its end. "1.2.3~beta-4" first loses revision 4, then the
    // pre-release "beta", and "1.2.3" is left for the dotted parts. The last dash counts, so
    // whatever follows it must be a number: "1.0~rc-x" is refused.
    size_t dash = rest.rfind('-');
    if (dash != std::string::npos) {
        std::string revision = rest.substr(dash + 1);
        // The limit of ten digits keeps std::stoull within 64 bits, so it cannot throw. The
        // comparison then refuses values from 4294967296 up.
        if (revision.empty() || revision.size() > 10 ||
            revision.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(revision) > UINT32_MAX)
            reject("the revision after \"-\" must be a number below 2^32");
        version.revision = (uint32_t)std::stoull(revision);
        rest.resize(dash);
    }
    // The first tilde splits, so "1~a~b" has the pre-release "a~b".
    size_t tilde = rest.find('~');
    if (tilde != std::string::npos) {
        version.preRelease = rest.substr(tilde + 1);
        if (version.preRelease.empty())
            reject("the pre-release after \"~\" is empty");
        rest.resize(tilde);
    }
    std::vector<std::string> parts = split(rest, '.');
    // A fourth dotted part stays in the micro part.
    for (size_t i = 3; i < parts.size(); i++)
        parts[2] += "." + parts[i];
    parts.resize(std::min<size_t>(parts.size(), 3));
    for (const std::string& part : parts) {
        // An empty version text arrives here as one empty part, which makes the major part
        // mandatory.
        if (part.empty())
            reject("a version part is empty");
    }
    std::string* fields[] = {&version.major, &version.minor, &version.micro};
    for (size_t i = 0; i < parts.size(); i++)
        *fields[i] = parts[i];
    return version;
}

} // namespace

Version parse_version(const std::string& option, const std::string& text)
{
    return version_of(text, Rejection{option, text, kVersionForm});
}

Resolvable parse_resolvable(const std::string& option, const std::string& text)
{
    Rejection reject{option, text, kResolvableForm};
    Resolvable resolvable;
    size_t equals = text.find('=');
    // Without "=" the position is npos and substr() returns the whole text as the name.
    resolvable.name = text.substr(0, equals);
    if (resolvable.name.empty())
        reject("the name is empty");
    if (equals == std::string::npos)
        return resolvable;
    // "foo=1.2:1.0" gives version 1.2 and compatible version 1.0. "foo=" gives one empty version,
    // which version_of() refuses.
    std::vector<std::string> versions = split(text.substr(equals + 1), ':');
    if (versions.size() > 2)
        reject("more than two versions");
    resolvable.hasVersion = true;
    resolvable.version = version_of(versions[0], reject);
    if (versions.size() > 1) {
        resolvable.hasCompatible = true;
        resolvable.compatible = version_of(versions[1], reject);
    }
    return resolvable;
}

ResolvableExpression parse_expression(const std::string& option, const std::string& text)
{
    Rejection reject{option, text, kExpressionForm};
    // Two-character operators first, so that "<=" is not taken for "<".
    static const char* const kOperators[] = {"<=", ">=", "==", "!=", "<", ">"};
    static const uint32_t kCodes[] = {1, 4, 2, 3, 0, 5};
    ResolvableExpression expression;
    size_t at = text.find_first_of("<>=!");
    expression.name = trim(text.substr(0, at));
    if (expression.name.empty())
        reject("the name is empty");
    if (expression.name.find_first_of(" \t") != std::string::npos)
        reject("the name holds a space");
    if (at == std::string::npos)
        return expression;
    for (size_t i = 0; i < 6; i++) {
        std::string op = kOperators[i];
        if (text.compare(at, op.size(), op) != 0)
            continue;
        std::string version = trim(text.substr(at + op.size()));
        if (version.empty())
            reject("no version after the operator");
        if (version.find_first_of("<>=!") == 0)
            reject("unknown operator");
        if (version.find_first_of(" \t") != std::string::npos)
            reject("the version holds a space");
        expression.hasOperator = true;
        expression.op = kCodes[i];
        expression.version = version_of(version, reject);
        return expression;
    }
    reject("unknown operator");
}

WritableFile parse_writable_file(const std::string& option, const std::string& text)
{
    Rejection reject{option, text, kWritableFileForm};
    std::vector<std::string> parts = split(text, ':');
    WritableFile file;
    file.path = parts[0];
    if (file.path.empty())
        reject("the path is empty");
    for (size_t i = 1; i < parts.size(); i++) {
        // The order is fixed: one update type at most, then "directory" at most once and last.
        // "a:1:directory" is accepted, while "a:directory:1" and "a:1:2" are refused.
        if (parts[i] == "directory" && !file.isDirectory) {
            file.isDirectory = true;
        } else if (parts[i].size() == 1 && parts[i][0] >= '0' && parts[i][0] <= '2' &&
                   !file.hasUpdateType && !file.isDirectory) {
            file.hasUpdateType = true;
            file.updateType = (uint32_t)(parts[i][0] - '0');
        } else {
            reject("\"" + parts[i] + "\" is not an update type or \"directory\" in its place");
        }
    }
    return file;
}

SettingsFile parse_settings_file(const std::string& option, const std::string& text)
{
    Rejection reject{option, text, kSettingsFileForm};
    std::vector<std::string> parts = split(text, ':');
    SettingsFile file;
    file.path = parts[0];
    if (file.path.empty())
        reject("the path is empty");
    for (size_t i = 1; i < parts.size(); i++) {
        // "directory" is tested first, so a template of exactly that name cannot be given. An
        // empty template, as in "a::directory", is refused.
        if (parts[i] == "directory" && !file.isDirectory)
            file.isDirectory = true;
        else if (!parts[i].empty() && file.templatePath.empty() && !file.isDirectory)
            file.templatePath = parts[i];
        else
            reject("\"" + parts[i] + "\" is not a template or \"directory\" in its place");
    }
    return file;
}

User parse_user(const std::string& option, const std::string& text)
{
    Rejection reject{option, text, kUserForm};
    std::vector<std::string> parts = split(text, ':');
    if (parts.size() > 5)
        reject("more than five parts");
    User user;
    user.name = parts[0];
    if (user.name.empty())
        reject("the name is empty");
    // Parts that are missing or empty leave their field empty, so "bob::/home/bob" sets a home
    // without a real name.
    if (parts.size() > 1)
        user.realName = parts[1];
    if (parts.size() > 2)
        user.home = parts[2];
    if (parts.size() > 3)
        user.shell = parts[3];
    // An empty fifth part means no groups, but an empty name within the list, as in "a,,b", is
    // refused.
    if (parts.size() > 4 && !parts[4].empty()) {
        user.groups = split(parts[4], ',');
        for (const std::string& group : user.groups) {
            if (group.empty())
                reject("a group name is empty");
        }
    }
    return user;
}

} // namespace fpkg
