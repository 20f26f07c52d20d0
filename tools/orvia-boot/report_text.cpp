// The report of orvia-boot boot as text, in the order of the JSON document.
#include <stdio.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "hand_off_report.h"
#include "json_text.h"

namespace orvia_boot
{

using json = report_json;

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
                  << (value.is_string() ? value.get<std::string>() : json_text(value)) << "\n";
    }
}

// Serves the kernel and the modules alike. Addresses and sizes are JSON strings and go through
// get, as streaming them directly would print their quotes; the symbol count is streamed as it is.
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

// One value of a message field: integers also in hexadecimal, strings quoted,
// raw bytes with their size; a nested message follows on its own lines.
std::string message_value_text(const json& value)
{
    if (value.is_number_integer()) {
        int64_t number = value.get<int64_t>();
        std::string text = std::to_string(number);
        if (number < 0 || number > 9)
            text += " (" + hex((uint64)number) + ")";
        return text;
    }
    if (value.is_boolean() || value.is_string())
        return json_text(value);
    if (value.contains("message"))
        return "message";
    return std::to_string(value["size"].get<size_t>()) +
           " bytes: " + value["hex"].get<std::string>();
}

// Every line of a settings text indented under its entry's name.
void print_settings_text(const std::string& text)
{
    // Without a further line break, find returns npos and min cuts it to the text's size. "a\nb"
    // gives the ranges 0 to 1 and 2 to 3, then start is 4 and the loop ends. A final line break
    // adds no blank line, and an empty text prints nothing.
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::cout << "    " << text.substr(start, end - start) << "\n";
        start = end + 1;
    }
}

// Goes over the values twice: first all of them on the field's own line, then the nested messages
// below it, indented two more spaces by recursion. Nesting in a single pass would break up the
// line.
void print_message_fields(const std::string& indent, const json& fields)
{
    for (const json& field : fields) {
        std::cout << indent << field["name"].get<std::string>() << " ("
                  << field["type"].get<std::string>() << "):";
        const char* separator = " ";
        for (const json& value : field["values"]) {
            std::cout << separator << message_value_text(value);
            separator = ", ";
        }
        // With 3 values and a count of 100 this adds "(the first 3 of 100 elements)"; without
        // "count" the values stand alone.
        if (field.contains("count"))
            std::cout << " (the first " << field["values"].size() << " of " << field["count"]
                      << " elements)";
        std::cout << "\n";
        for (const json& value : field["values"]) {
            if (value.is_object() && value.contains("message"))
                print_message_fields(indent + "  ", value["message"]);
        }
    }
}

void print_boot_volume_message(const json& message)
{
    std::cout << "boot volume message: " << message["size"] << " bytes at "
              << message["address"].get<std::string>();
    // Ends the line here, because "what" and "fields" are not to be read from a message with an
    // error: operator[] on a const JSON object requires the key to exist.
    if (message.contains("error")) {
        std::cout << ", " << message["error"].get<std::string>() << "\n";
        return;
    }
    std::cout << ", what " << message["what"].get<std::string>() << "\n";
    print_message_fields("  ", message["fields"]);
}

void print_page_tables(const json& ranges)
{
    std::cout << "page tables:\n";
    for (const json& range : ranges) {
        std::cout << "  " << range["virtual"].get<std::string>() << " -> "
                  << range["physical"].get<std::string>() << " size "
                  << range["size"].get<std::string>() << ", "
                  << range["page_size"].get<std::string>() << " pages,";
        for (const json& flag : range["flags"])
            std::cout << " " << flag.get<std::string>();
        std::cout << "\n";
    }
}

// Whole multiples of 1048576 are shown in MiB and others in bytes, so nothing is rounded:
// 536870912 is "512 MiB", 1000000 is "1000000 bytes" and 0 is "0 MiB".
std::string mebibytes(const json& bytes)
{
    uint64_t value = bytes.get<uint64_t>();
    return value % (1 << 20) == 0 ? std::to_string(value >> 20) + " MiB"
                                  : std::to_string(value) + " bytes";
}

void print_memory(const json& memory)
{
    std::cout << "memory: " << mebibytes(memory["requested"]) << ", " << mebibytes(memory["backed"])
              << " backed by the simulated machine";
    if (memory["described_above_4g"].get<uint64_t>() != 0)
        std::cout << ", " << mebibytes(memory["described_above_4g"])
                  << " only described in the memory map, from 4 GiB on";
    std::cout << "\n";
}

void print_peak_memory(const json& peak)
{
    std::cout << "peak memory: heap high-water mark " << peak["heap_high_water_mark"] << " of "
              << peak["heap_size"] << " bytes, firmware pages at most "
              << peak["firmware_pages_at_most"] << " at once\n";
    for (const json& type : peak["firmware_pages"])
        std::cout << "  " << type["type"].get<std::string>() << ": at most " << type["at_most"]
                  << " pages, " << type["held_at_end"] << " held at the end\n";
}

// As the log's "boot time:" lines show them.
std::string milliseconds(const json& value)
{
    // Three decimals at all times, so 1.5 becomes "1.500 ms". snprintf cuts a longer text at 31
    // characters instead of overrunning the buffer.
    char text[32];
    snprintf(text, sizeof(text), "%.3f ms", value.get<double>());
    return text;
}

void print_boot_phases(const json& phases)
{
    std::cout << "boot phases:\n";
    for (const json& phase : phases)
        std::cout << "  " << phase["phase"].get<std::string>() << ": " << milliseconds(phase["ms"])
                  << ", at " << milliseconds(phase["at_ms"]) << "\n";
}

// Failed reads, those of them tried again, and the one that failed for good.
void print_disk_reads(const json& reads)
{
    std::cout << "disk reads: " << reads["failed"] << " failed, " << reads["retried"]
              << " tried again\n";
    if (!reads["read_error"].is_null())
        std::cout << "  " << reads["read_error"].get<std::string>() << "\n";
}

} // namespace

void print_report(const json& report)
{
    std::cout << "outcome: " << report["outcome"].get<std::string>() << "\n";
    print_memory(report["memory"]);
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
        for (const json& entry : report["driver_settings"]) {
            std::cout << "  " << entry["name"].get<std::string>() << ":\n";
            print_settings_text(entry["text"].get<std::string>());
        }
        std::cout << "processors:\n";
        for (const json& cpu : report["processors"])
            std::cout << "  " << cpu["index"] << ": APIC id " << cpu["apic_id"] << ", stack "
                      << cpu["stack"]["start"].get<std::string>() << " size "
                      << cpu["stack"]["size"].get<std::string>() << "\n";
        print_boot_volume_message(report["boot_volume_message"]);
        print_page_tables(report["page_tables"]);
        std::cout << "entry:\n";
        for (auto& [name, value] : report["entry"].items())
            print_value("  ", name, value);
        const json& file = report["kernel_file"];
        std::cout << "kernel file: " << file["path"].get<std::string>() << ", " << file["size"]
                  << " bytes, "
                  << (file["test_kernel"] ? "the test kernel of this build"
                                          : "not the test kernel of this build: its entry "
                                            "symbol, relocation types and modules are not "
                                            "checked")
                  << "\n";
        std::cout << "checks:\n";
        for (const json& check : report["checks"])
            std::cout << "  " << check["check"].get<std::string>() << ": "
                      << (check["ok"] ? "ok: " : "FAILED: ") << check["detail"].get<std::string>()
                      << "\n";
        std::cout << "verdict: " << report["verdict"].get<std::string>() << "\n";
    }
    print_peak_memory(report["peak_memory"]);
    print_boot_phases(report["boot_phases"]);
    print_disk_reads(report["disk_reads"]);
    if (!report["package_state"].empty()) {
        std::cout << "package state:\n";
        for (const json& line : report["package_state"])
            std::cout << "  " << line.get<std::string>() << "\n";
    }
    if (report.contains("screen"))
        std::cout << "screen:\n" << report["screen"].get<std::string>() << "\n";
    std::cout << "log:\n" << report["log"].get<std::string>();
}

} // namespace orvia_boot
