// Subcommands of orvia-boot register themselves here, one file per command.
#ifndef ORVIA_BOOT_COMMAND_H
#define ORVIA_BOOT_COMMAND_H

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace orvia_boot
{

// Adds a subcommand to the application; called once at start-up.
using CommandRegistrar = std::function<void(CLI::App& app)>;

std::vector<CommandRegistrar>& command_registrars();

// Ends the command with exit status 1 after "orvia-boot: MESSAGE" on
// standard error; the two-part form says "WHAT: PROBLEM".
[[noreturn]] void fail(const std::string& message);
[[noreturn]] void fail(const std::string& what, const std::string& problem);

struct RegisterCommand {
    explicit RegisterCommand(CommandRegistrar registrar)
    {
        command_registrars().push_back(std::move(registrar));
    }
};

} // namespace orvia_boot

#endif
