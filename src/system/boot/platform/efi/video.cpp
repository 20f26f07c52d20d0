// The firmware's graphics modes, the video mode menu and the switch to the
// chosen mode.
#include "platform/efi/video.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/driver_settings.h"
#include "loader/kernel_args.h"
#include "loader/menu.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"

namespace
{

struct video_mode {
    uint32 mode;
    uint32 width;
    uint32 height;
    uint32 depth;
    uint32 bytes_per_row;
};

efi_graphics_output_protocol* sGraphicsOutput = nullptr;
// Usable modes, ascending by width, height, depth; no two alike.
video_mode* sModes = nullptr;
uint32 sModeCount = 0;
uint32 sGraphicsMode = 0;
// Whether there is a mode to switch to. The kernel's frame_buffer_enabled is
// only set once the switch is done: before, the frame-buffer fields are
// empty, and a boot on the text console never fills them.
bool sGraphicsEnabled = false;
bool sModeChosen = false;
bool sSettingsLoaded = false;
// Whether the mode switched to keeps red in the low byte of its 32-bit
// pixels (the firmware's red-green-blue format) rather than blue.
bool sRedFirst = false;

// The depth a mode is drawn in, or 0 when the loader cannot draw it.
uint32 depth_of(const efi_graphics_output_mode_information& info)
{
    switch (info.PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
    case PixelBlueGreenRedReserved8BitPerColor:
        return 32;
    case PixelBitMask: {
        const efi_pixel_bitmask& masks = info.PixelInformation;
        if (masks.RedMask == 0xff0000 && masks.GreenMask == 0xff00 && masks.BlueMask == 0xff &&
            masks.ReservedMask == 0)
            return 24;
        return 0;
    }
    default:
        return 0;
    }
}

int compare_modes(const video_mode& a, const video_mode& b)
{
    if (a.width != b.width)
        return a.width < b.width ? -1 : 1;
    if (a.height != b.height)
        return a.height < b.height ? -1 : 1;
    if (a.depth != b.depth)
        return a.depth < b.depth ? -1 : 1;
    return 0;
}

void insert_mode(const video_mode& mode)
{
    uint32 index = 0;
    while (index < sModeCount && compare_modes(sModes[index], mode) < 0)
        index++;
    if (index < sModeCount && compare_modes(sModes[index], mode) == 0)
        return;
    memmove(&sModes[index + 1], &sModes[index], (sModeCount - index) * sizeof(video_mode));
    sModes[index] = mode;
    sModeCount++;
}

void disable_graphics()
{
    sGraphicsEnabled = false;
    gKernelArgs.frame_buffer_enabled = 0;
}

void forget_modes()
{
    free(sModes);
    sModes = nullptr;
    sModeCount = 0;
}

// The mode of the "vesa" settings' "mode" parameter (width, height, depth),
// or the nearest one not wider than it; the current mode when there is
// none.
void apply_mode_settings()
{
    void* handle = load_driver_settings("vesa");
    if (handle == nullptr)
        return;

    const driver_parameter* wanted = nullptr;
    const driver_settings* settings = get_driver_settings(handle);
    for (int32 i = 0; settings != nullptr && i < settings->parameter_count; i++) {
        const driver_parameter& parameter = settings->parameters[i];
        if (strcmp(parameter.name, "mode") == 0 && parameter.value_count >= 3)
            wanted = &parameter;
    }
    if (wanted != nullptr) {
        uint32 width = strtoul(wanted->values[0], nullptr, 0);
        uint32 height = strtoul(wanted->values[1], nullptr, 0);
        uint32 depth = strtoul(wanted->values[2], nullptr, 0);
        // Every mode not wider than wanted is looked at: the list is sorted
        // by width first, so a taller mode of one width can come before a
        // nearer mode of the next.
        uint64 bestDistance = 0;
        const video_mode* best = nullptr;
        for (uint32 i = 0; i < sModeCount && sModes[i].width <= width; i++) {
            const video_mode& mode = sModes[i];
            uint64 distance =
                (uint64)(mode.height > height ? mode.height - height : height - mode.height) +
                2 * (uint64)(width - mode.width) +
                (mode.depth > depth ? mode.depth - depth : depth - mode.depth);
            if (best == nullptr || distance < bestDistance) {
                best = &mode;
                bestDistance = distance;
            }
        }
        if (best != nullptr)
            sGraphicsMode = best->mode;
    }
    unload_driver_settings(handle);
}

} // namespace

status_t platform_init_video()
{
    gKernelArgs.frame_buffer_start = 0;
    gKernelArgs.frame_buffer_size = 0;
    gKernelArgs.frame_buffer_bytes_per_row = 0;
    gKernelArgs.frame_buffer_width = 0;
    gKernelArgs.frame_buffer_height = 0;
    gKernelArgs.frame_buffer_depth = 0;
    gKernelArgs.frame_buffer_enabled = 0;
    gKernelArgs.video_table = nullptr;
    gKernelArgs.video_table_count = 0;
    gKernelArgs.video_info = nullptr;
    forget_modes();

    if (firmware_locate_protocol(&sGraphicsOutput) != STATUS_OK) {
        dprintf("GOP protocol not found\n");
        disable_graphics();
        return STATUS_ERROR;
    }

    uint32 maxMode = sGraphicsOutput->Mode->MaxMode;
    sModes = (video_mode*)malloc((maxMode > 0 ? maxMode : 1) * sizeof(video_mode));
    if (sModes == nullptr) {
        disable_graphics();
        return STATUS_NO_MEMORY;
    }

    uint64 bestProduct = 0;
    for (uint32 number = 0; number < maxMode; number++) {
        efi_uintn size;
        efi_graphics_output_mode_information* info;
        if (sGraphicsOutput->QueryMode(sGraphicsOutput, number, &size, &info) != EFI_SUCCESS)
            continue;
        video_mode mode = {number, info->HorizontalResolution, info->VerticalResolution,
                           depth_of(*info), 0};
        mode.bytes_per_row = info->PixelsPerScanLine * mode.depth / 8;
        firmware_free_pool(info);
        if (mode.depth == 0)
            continue;

        insert_mode(mode);
        // On equal products the later mode wins.
        uint64 product = (uint64)mode.width * mode.height * mode.depth;
        if (product >= bestProduct) {
            bestProduct = product;
            sGraphicsMode = number;
        }
    }

    if (sModeCount == 0) {
        forget_modes();
        disable_graphics();
        return STATUS_ERROR;
    }
    sGraphicsEnabled = true;
    sModeChosen = false;
    sSettingsLoaded = false;
    return STATUS_OK;
}

Menu* video_mode_menu()
{
    Menu* menu = new (std::nothrow) Menu(MENU_CHOICE, "Select Video Mode");
    if (menu == nullptr)
        return nullptr;

    for (uint32 i = 0; i < sModeCount; i++) {
        char label[64];
        snprintf(label, sizeof(label), "%lux%lu %lu bit", (unsigned long)sModes[i].width,
                 (unsigned long)sModes[i].height, (unsigned long)sModes[i].depth);
        MenuItem* item = new (std::nothrow) MenuItem(label);
        if (item == nullptr)
            break;
        menu->AddItem(item);
        item->SetData((const void*)(addr_t)sModes[i].mode);
        if (sModes[i].mode == sGraphicsMode) {
            item->SetMarked(true);
            item->Select(true);
        }
    }

    menu->AddSeparatorItem();
    MenuItem* back = new (std::nothrow) MenuItem("Return to main menu");
    if (back != nullptr) {
        back->SetType(ITEM_NO_CHOICE);
        menu->AddItem(back);
    }
    return menu;
}

bool video_mode_hook(Menu* menu, MenuItem* item)
{
    // Called for the main menu's entry once its submenu closed, or for an
    // item of the mode menu itself.
    Menu* modes = item != nullptr && item->Submenu() != nullptr ? item->Submenu() : menu;
    MenuItem* marked = modes != nullptr ? modes->FindMarked() : nullptr;
    if (marked != nullptr) {
        sGraphicsMode = (uint32)(addr_t)marked->Data();
        sModeChosen = true;
    }
    return true;
}

status_t platform_switch_to_logo()
{
    if (sGraphicsOutput == nullptr)
        return STATUS_OK;
    if (!sGraphicsEnabled)
        return STATUS_NO_INIT;

    if (!sModeChosen && !sSettingsLoaded) {
        sSettingsLoaded = true;
        apply_mode_settings();
    }

    if (sGraphicsOutput->SetMode(sGraphicsOutput, sGraphicsMode) != EFI_SUCCESS) {
        dprintf("video: could not set graphics mode %lu\n", (unsigned long)sGraphicsMode);
        disable_graphics();
        return STATUS_ERROR;
    }
    const efi_graphics_output_protocol_mode* mode = sGraphicsOutput->Mode;
    const efi_graphics_output_mode_information* info = mode->Info;
    gKernelArgs.frame_buffer_start = mode->FrameBufferBase;
    gKernelArgs.frame_buffer_size = mode->FrameBufferSize;
    gKernelArgs.frame_buffer_width = info->HorizontalResolution;
    gKernelArgs.frame_buffer_height = info->VerticalResolution;
    gKernelArgs.frame_buffer_depth = info->PixelFormat == PixelBitMask ? 24 : 32;
    gKernelArgs.frame_buffer_bytes_per_row =
        gKernelArgs.frame_buffer_depth * info->PixelsPerScanLine / 8;
    gKernelArgs.frame_buffer_enabled = 1;
    sRedFirst = info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;

    status_t status = video_draw_splash();
    if (status == STATUS_OK)
        dprintf("video: splash drawn in mode %lu, %lux%lu %lu bit\n", (unsigned long)sGraphicsMode,
                (unsigned long)gKernelArgs.frame_buffer_width,
                (unsigned long)gKernelArgs.frame_buffer_height,
                (unsigned long)gKernelArgs.frame_buffer_depth);
    return status;
}

bool platform_reserve_logo_memory(bool reserve)
{
    return video_reserve_splash(reserve && sGraphicsOutput != nullptr && sGraphicsEnabled);
}

bool video_red_first()
{
    return sRedFirst;
}

namespace
{

void reset_state()
{
    forget_modes();
    sGraphicsOutput = nullptr;
    sGraphicsMode = 0;
    sGraphicsEnabled = false;
    sModeChosen = false;
    sSettingsLoaded = false;
    sRedFirst = false;
}

BootStateReset sStateReset(reset_state);

} // namespace
