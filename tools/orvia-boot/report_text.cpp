// The report of orvia-boot boot as text, in the order of the JSON document.
#include <iostream>
#include <string>

#include "hand_off_report.h"

namespace orvia_boot
{

using nlohmann::json;

namespace
{

void print_value(const std::string& indent, const std::string& name, const json& value)
{
    if (value.is_object() && value.contains("address") && value.contains("points_to")) {
        std::cout << indent << name << ": " << value["address"].get<std::string>() << " ("
                  << value["points_to"].get<std::string>() << ")\n";
    } else if (value.is_array() && !value.empty() && value[0].is_object() &&
               value[0].contains("start")) {
        std::cout << indent << name << ":\n";
        for (const json& range : value)
            std::cout << indent << "  " << range["start"].get<std::string>() << " size "
                      << range["size"].get<std::string>() << "\n";
    } else {
        std::cout << indent << name << ": "
                  << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
    }
}

void print_image(const json& image)
{
    std::cout << "  " << image["name"].get<std::string>() << ": text "
              << image["text"]["start"].get<std::string>() << " size "
              << image["text"]["size"].get<std::string>() << ", data "
              << image["data"]["start"].get<std::string>() << " size "
              << image["data"]["size"].get<std::string>() << ", entry "
              << image["entry"].get<std::string>() << ", dynamic section "
              << image["dynamic_section"]["start"].get<std::string>() << " size "
              << image["dynamic_section"]["size"].get<std::string>() << ", " << image["symbols"]
              << " symbols\n";
}

} // namespace

void print_report(const json& report)
{
    std::cout << "outcome: " << report["outcome"].get<std::string>() << "\n";
    if (report.contains("kernel_args")) {
        std::cout << "kernel_args:\n";
        for (auto& [name, value] : report["kernel_args"].items())
            print_value("  ", name, value);
        std::cout << "kernel:\n";
        if (report.contains("kernel"))
            print_image(report["kernel"]);
        std::cout << "modules:\n";
        for (const json& module : report["modules"])
            print_image(module);
        std::cout << "driver settings:\n";
        for (const json& entry : report["driver_settings"])
            std::cout << "  " << entry["name"].get<std::string>() << ":\n    "
                      << entry["text"].get<std::string>() << "\n";
        std::cout << "processors:\n";
        for (const json& cpu : report["processors"])
            std::cout << "  " << cpu["index"] << ": APIC id " << cpu["apic_id"] << ", stack "
                      << cpu["stack"]["start"].get<std::string>() << " size "
                      << cpu["stack"]["size"].get<std::string>() << "\n";
        std::cout << "entry:\n";
        for (auto& [name, value] : report["entry"].items())
            print_value("  ", name, value);
        std::cout << "checks:\n";
        for (const json& check : report["checks"])
            std::cout << "  " << check["check"].get<std::string>() << ": "
                      << (check["ok"] ? "ok: " : "FAILED: ") << check["detail"].get<std::string>()
                      << "\n";
        std::cout << "verdict: " << report["verdict"].get<std::string>() << "\n";
    }
    if (report.contains("screen"))
        std::cout << "screen:\n" << report["screen"].get<std::string>() << "\n";
    std::cout << "log:\n" << report["log"].get<std::string>();
}

} // namespace orvia_boot
