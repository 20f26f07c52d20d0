#include "loader/safemode.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "loader/debug.h"
#include "loader/driver_settings.h"
#include "loader/kernel_args.h"
#include "loader/vfs.h"

// Has no leading slash, because open_from would then start at gRoot instead of the volume.
static const char* const kDriverSettingsPath = "home/config/settings/kernel/drivers";

// Puts a settings text in kernel memory at the head of the kernel's list.
static status_t add_settings_entry(const char* name, char* text, size_t size)
{
    driver_settings_entry* entry =
        (driver_settings_entry*)kernel_args_malloc(sizeof(driver_settings_entry), 1);
    if (entry == nullptr)
        return STATUS_NO_MEMORY;
    memset((void*)entry, 0, sizeof(*entry));
    // A name that does not fit is cut but still terminated.
    strlcpy(entry->name, name, sizeof(entry->name));
    // The text is linked, not copied. After success it belongs to the entry; after a failure the
    // caller still has to free it.
    entry->buffer = text;
    // Counts the text without its terminator.
    entry->size = (uint32)size;
    entry->next = gKernelArgs.driver_settings_list;
    gKernelArgs.driver_settings_list = entry;
    return STATUS_OK;
}

status_t add_safe_mode_settings(const char* text)
{
    // Null or empty text counts as success and adds no entry.
    if (text == nullptr || text[0] == '\0')
        return STATUS_OK;
    size_t length = strlen(text);
    char* copy = (char*)kernel_args_malloc(length + 1, 1);
    if (copy == nullptr)
        return STATUS_NO_MEMORY;
    memcpy(copy, text, length + 1);
    status_t status = add_settings_entry(SAFEMODE_SETTINGS_NAME, copy, length);
    if (status != STATUS_OK)
        kernel_args_free(copy);
    return status;
}

status_t add_stage2_driver_settings(stage2_args* args)
{
    // The arguments end at the count or at the first null pointer, whichever comes first.
    for (int32 i = 0; i < args->arguments_count && args->arguments != nullptr; i++) {
        const char* argument = args->arguments[i];
        if (argument == nullptr)
            break;
        // The result is dropped, so one argument that cannot be stored does not keep the later
        // ones out.
        add_safe_mode_settings(argument);
    }
    return STATUS_OK;
}

// Loads one settings file of the drivers directory into the kernel's list.
static status_t load_settings_file(Directory* directory, const char* name)
{
    int fd = boot::open_from(directory, name, O_RDONLY);
    if (fd < 0)
        return fd;
    status_t status = STATUS_OK;
    char* text = nullptr;
    struct stat stat;
    if (boot::fstat(fd, &stat) < 0) {
        // A failure that names no error is skipped silently.
        status = errno < 0 ? (status_t)errno : STATUS_OK;
    } else if ((text = (char*)kernel_args_malloc((size_t)stat.st_size + 1, 1)) == nullptr) {
        status = STATUS_NO_MEMORY;
    } else if (boot::read(fd, text, (size_t)stat.st_size) != stat.st_size) {
        // A short read counts as an error, so a partly read file never reaches the list.
        status = STATUS_IO_ERROR;
    } else {
        // The extra byte allocated above holds this terminator.
        text[stat.st_size] = '\0';
        status = add_settings_entry(name, text, (size_t)stat.st_size);
    }
    if (status != STATUS_OK && text != nullptr)
        kernel_args_free(text);
    boot::close(fd);
    return status;
}

status_t load_driver_settings(stage2_args* args, Directory* volume)
{
    int fd = boot::open_from(volume, kDriverSettingsPath, O_RDONLY);
    if (fd < 0)
        return fd;
    if (boot::get_node_from(fd) == nullptr) {
        boot::close(fd);
        return STATUS_ENTRY_NOT_FOUND;
    }

    boot::DIR* dir = boot::open_directory(volume, kDriverSettingsPath);
    if (dir != nullptr) {
        Directory* directory = boot::directory_from(dir);
        while (boot::dirent* entry = boot::readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            status_t status = load_settings_file(directory, entry->d_name);
            if (status != STATUS_OK) {
                dprintf("Could not load \"%s\" error %x\n", entry->d_name, (unsigned)status);
                dprintf("settings file %s not loaded: %s\n", entry->d_name, boot::strerror(status));
            }
        }
        boot::closedir(dir);
    }
    boot::close(fd);
    return STATUS_OK;
}

status_t apply_boot_settings()
{
    void* kernelSettings = load_driver_settings("kernel");
    void* safemodeSettings = load_driver_settings(SAFEMODE_SETTINGS_NAME);
    // Either text can switch the limit on, and neither can cancel it when the other asks for it.
    if (get_driver_boolean_parameter(kernelSettings, "4gb_memory_limit", false, false) ||
        get_driver_boolean_parameter(safemodeSettings, "4gb_memory_limit", false, false))
        ignore_physical_memory_ranges_beyond_4gb();
    unload_driver_settings(kernelSettings);
    unload_driver_settings(safemodeSettings);
    return STATUS_OK;
}

// `*bufferSize` is the capacity on entry. On success it becomes the full length of the value
// without terminator, so a result not below the capacity means the value was cut. On failure it
// stays unchanged.
status_t get_safemode_option(const char* name, char* buffer, size_t* bufferSize)
{
    void* handle = load_driver_settings(SAFEMODE_SETTINGS_NAME);
    const char* value = get_driver_parameter(handle, name, nullptr, nullptr);
    status_t status = STATUS_OK;
    if (value == nullptr) {
        // The first handle is given up before the variable is reused, so that just one handle is
        // left to unload at the end.
        unload_driver_settings(handle);
        handle = load_driver_settings("kernel");
        if (handle == nullptr)
            return STATUS_ENTRY_NOT_FOUND;
        value = get_driver_parameter(handle, name, nullptr, nullptr);
        if (value == nullptr)
            status = STATUS_NAME_NOT_FOUND;
    }
    if (value != nullptr)
        *bufferSize = strlcpy(buffer, value, *bufferSize);
    // Comes after the copy, so `value` is no longer needed once the handle is gone.
    unload_driver_settings(handle);
    return status;
}

// The default applies only if the option is not found. An option with some other value, such as
// "off", gives false even when the default is true. Values over 15 characters are cut, which
// cannot turn them into one of the accepted words.
bool get_safemode_boolean(const char* name, bool defaultValue)
{
    char value[16];
    size_t size = sizeof(value);
    if (get_safemode_option(name, value, &size) != STATUS_OK)
        return defaultValue;
    return strcasecmp(value, "on") == 0 || strcasecmp(value, "true") == 0 ||
           strcasecmp(value, "yes") == 0 || strcasecmp(value, "enabled") == 0 ||
           strcmp(value, "1") == 0;
}
