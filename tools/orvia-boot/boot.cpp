// orvia-boot boot: the whole loader on the simulated machine, the images as
// its firmware's disks, from the entry point to the kernel's entry; then what
// the kernel is handed, and the test kernel's checks over it.
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "firmware/Arena.h"
#include "firmware/Machine.h"
#include "hand_off_report.h"
#include "host/ByteCount.h"
#include "host/HostSearchObservers.h"
#include "host/HostUserMenu.h"
#include "host/TerminalConsole.h"
#include "images.h"
#include "json_text.h"
#include "loader/kernel_args.h"
#include "loader/load_kernel.h"
#include "loader/platform.h"
#include "loader/read_errors.h"
#include "loader/user_menu.h"
#include "menu_terminal.h"

namespace
{

using json = orvia_boot::report_json;

struct BootOptions {
    std::vector<std::string> images;
    uint32 blockSize = 512;
    bool json = false;
    unsigned cpus = 1;
    std::string memory = "256M";
    std::string keys;
    bool menu = false;
    // Blocks of the first image whose reads fail: always, or once.
    std::vector<uint64_t> badBlocks;
    std::vector<uint64_t> flakyBlocks;
    bool write = false;
};

// The loader's lines on the package state it took and why: those of the
// store of package-state choices, and its fallback line.
json state_choice_lines(const std::string& log)
{
    json lines = json::array();
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.rfind("state store: ", 0) == 0 || line.rfind("booting state \"", 0) == 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

const char kMenu[] = "the boot menu";
sim::TextConsole* sConsole = nullptr;

// The kernel file the loader opened last, read whole through its descriptor.
orvia_boot::LoadedKernel sKernel;

void observe_kernel_load(const char* path, int fd, status_t status)
{
    // The kernel loaded ahead of the boot keys, given up for the menu.
    if (path == nullptr) {
        sKernel = {};
        return;
    }
    sKernel = {true, path, {}, status};
    uint8 buffer[1 << 16];
    ssize_t bytes;
    for (off_t offset = 0; (bytes = boot::read_pos(fd, offset, buffer, sizeof(buffer))) > 0;
         offset += bytes)
        sKernel.file.insert(sKernel.file.end(), buffer, buffer + bytes);
}

// Why the last kernel did not load: the status by its text, and what the
// loader logged between "load kernel" and its failure.
std::string kernel_failure(const std::string& log)
{
    std::string text =
        "the kernel " + sKernel.path + " did not load: " + boot::strerror(sKernel.status);
    size_t start = log.rfind("load kernel ");
    if (start == std::string::npos)
        return text;
    std::istringstream lines(log.substr(start));
    std::string line, details;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("loading kernel failed", 0) != 0 &&
           line.rfind("relocating kernel failed", 0) != 0)
        details += (details.empty() ? "" : "; ") + line;
    return details.empty() ? text : text + " (" + details + ")";
}

// The boot menu is where a person would take over: the boot ends there, once
// the menu is drawn (the report shows the screen) and waits for a key.
status_t stop_at_menu(BootVolume& bootVolume, PathBlocklist& blocklist)
{
    std::string reason = std::string(kMenu) + (bootVolume.IsValid() ? ", with a boot volume"
                                                                    : ", without a boot volume");
    sConsole->OnKeyWait([reason] { throw sim::MachineHalted{reason}; });
    host::set_user_menu_hook(nullptr);
    return user_menu(bootVolume, blocklist);
}

json run_boot(const BootOptions& options)
{
    uint64_t memory = 0;
    if (!parse_byte_count(options.memory, memory))
        throw CLI::ValidationError("--memory", options.memory +
                                                   " is not a size (a number of "
                                                   "bytes, or with a K, M or G suffix)");
    if (memory < (64ULL << 20))
        throw CLI::ValidationError("--memory", options.memory + " is less than the 64M the "
                                                                "simulated machine needs");
    sim::MachineOptions machineOptions;
    std::optional<orvia_boot::MenuTerminal> terminal;
    if (options.menu) {
        terminal = orvia_boot::menu_terminal();
        orvia_boot::fit_console(*terminal, machineOptions);
    }
    // The simulated firmware's memory is host memory below AddressSanitizer's
    // shadow: what does not fit is memory above 4 GiB, as on a PC.
    machineOptions.memory_size = std::min(memory, sim::Arena::kMaxSize);
    machineOptions.memory_above_4g = memory - machineOptions.memory_size;
    machineOptions.pc.processors.clear();
    for (unsigned cpu = 0; cpu < options.cpus; cpu++)
        machineOptions.pc.processors.push_back({(uint8_t)cpu});
    sim::Machine machine(machineOptions);
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    for (const std::string& image : options.images) {
        sim::DiskOptions disk{image, options.blockSize};
        disk.writable = options.write;
        if (image == options.images.front()) {
            for (uint64_t block : options.badBlocks)
                disk.read_faults.push_back({block, 0});
            for (uint64_t block : options.flakyBlocks)
                disk.read_faults.push_back({block, 1});
        }
        machine.GetDisks().Add(disk);
    }
    // The boot menu on the terminal: as if the space bar were held at start.
    for (char key : options.menu ? std::string("s") : options.keys) {
        if (key == 'e')
            machine.Console().PushScanCode(SCAN_ESC);
        else if (key == 's')
            machine.Console().PushKey(u' ');
    }

    sConsole = &machine.Console();
    host::set_user_menu_hook(options.menu ? nullptr : stop_at_menu);
    sKernel = {};
    host::set_kernel_load_observer(observe_kernel_load);

    json report;
    std::optional<host::TerminalConsole> screen;
    if (terminal)
        screen.emplace(machine.Console(), terminal->input, terminal->output);
    try {
        machine.StartLoader();
        report["outcome"] = "the loader returned to the firmware";
    } catch (const sim::KernelEntered& entered) {
        report["outcome"] = "the kernel was entered";
        report.update(orvia_boot::describe_hand_off(machine, entered.boot_cpu, sKernel));
    } catch (const host::TerminalClosed& closed) {
        report["outcome"] = std::string("the boot ended in ") + kMenu + ": " + closed.reason;
    } catch (const sim::MachineHalted& halted) {
        bool menu = halted.reason.rfind(kMenu, 0) == 0;
        report["outcome"] = (menu ? "the boot ended in " : "the machine stopped: ") + halted.reason;
    }
    host::set_kernel_load_observer(nullptr);
    screen.reset();
    size_t logSize = 0;
    const char* logBuffer = platform_debug_get_log_buffer(&logSize);
    std::string log =
        logBuffer != nullptr ? std::string(logBuffer, strnlen(logBuffer, logSize)) : "";
    if (!report.contains("verdict")) {
        if (sKernel.opened && sKernel.status < STATUS_OK)
            report["outcome"] = report["outcome"].get<std::string>() + ": " + kernel_failure(log);
        report["screen"] = machine.Console().Text();
    }
    report["memory"] = orvia_boot::describe_memory(memory, machineOptions.memory_size,
                                                   machineOptions.memory_above_4g);
    report["peak_memory"] = orvia_boot::describe_peak_memory();
    report["boot_phases"] = orvia_boot::describe_boot_phases();
    const char* readError = read_errors_text();
    report["disk_reads"] = {{"failed", read_errors_errors()},
                            {"retried", read_errors_retries()},
                            {"read_error", readError != nullptr ? json(readError) : json(nullptr)}};
    report["package_state"] = state_choice_lines(log);
    report["log"] = log;
    return report;
}

const orvia_boot::RegisterCommand kRegistration([](CLI::App& app) {
    auto options = std::make_shared<BootOptions>();
    CLI::App* command = app.add_subcommand(
        "boot", "Boot the images on the simulated machine and show what the kernel is handed");
    command
        ->add_option("IMAGE", options->images,
                     "disk images; the first is the disk the firmware booted from")
        ->required()
        ->check(CLI::ExistingFile);
    orvia_boot::add_block_size_option(command, options->blockSize);
    command->add_flag("--json", options->json, "the report as one JSON document");
    command->add_flag("--write", options->write,
                      "let the loader write the images, as on a machine (the package-state "
                      "store's tries and one-shot boot); without it the disks are "
                      "write-protected");
    command->add_option("--cpus", options->cpus, "processors (1 to 64)")->check(CLI::Range(1, 64));
    command->add_option("--memory", options->memory,
                        "memory size (K, M, G suffixes); what the simulated machine cannot back "
                        "(beyond 960M) is described in the memory map above 4 GiB");
    command->add_option("--bad-block", options->badBlocks,
                        "a block of the first image whose reads always fail (repeatable)");
    command->add_option("--flaky-block", options->flakyBlocks,
                        "a block of the first image whose first read fails (repeatable)");
    CLI::Option* keys = command
                            ->add_option("--keys", options->keys,
                                         "keys held at start: s for the space bar, e for Escape")
                            ->check(
                                [](const std::string& keys) {
                                    size_t unknown = keys.find_first_not_of("se");
                                    return unknown == std::string::npos
                                               ? std::string()
                                               : "unknown key '" + keys.substr(unknown, 1) +
                                                     "' (s for the space bar, e for Escape)";
                                },
                                "KEYS");
    command
        ->add_flag("--menu", options->menu,
                   "the loader's boot menu on this terminal, as if the space bar were held")
        ->excludes(keys);
    command->footer(
        "Exit status: 0 when the kernel was entered with a hand-off that holds "
        "(verdict PASS: every check that applies to the kernel read from the disk "
        "passed), 1 when it was not entered or a check failed, 2 when the command line is "
        "refused.");
    command->callback([options]() {
        json report;
        try {
            report = run_boot(*options);
        } catch (const CLI::Error&) {
            throw;
        } catch (const std::exception& error) {
            // Caught here so that the terminal is given back on the way.
            std::cerr << "orvia-boot: " << error.what() << "\n";
            _exit(1);
        }
        if (options->json)
            std::cout << orvia_boot::json_text(report, 2) << "\n";
        else if (options->menu && !report.contains("verdict"))
            // The screen was seen; what ended the boot is the news.
            std::cout << "outcome: " << report["outcome"].get<std::string>() << "\n";
        else
            orvia_boot::print_report(report);
        bool passed = report.contains("verdict") && report["verdict"] == "PASS";
        std::cout.flush();
        _exit(passed ? 0 : 1);
    });
});

} // namespace
