// orvia-boot: the loader's storage and boot code on a Linux host, against disk
// images.
#include <cstdio>

#include "ToolCommandLine.h"
#include "command.h"

namespace orvia_boot
{

void fail(const std::string& message)
{
    fprintf(stderr, "orvia-boot: %s\n", message.c_str());
    throw CLI::RuntimeError(1);
}

void fail(const std::string& what, const std::string& problem)
{
    fail(what + ": " + problem);
}

std::vector<CommandRegistrar>& command_registrars()
{
    static std::vector<CommandRegistrar> registrars;
    return registrars;
}

} // namespace orvia_boot

int main(int argc, char** argv)
{
    CLI::App app{"orvia-boot: run the boot loader's code on disk images"};
    app.require_subcommand(1);
    for (auto& registrar : orvia_boot::command_registrars())
        registrar(app);
    tool_cli::set_up(app, "orvia-boot");
    return tool_cli::parse(app, "orvia-boot", argc, argv).value_or(tool_cli::kExitSuccess);
}
