// The graphics side of the EFI platform: the firmware's graphics modes, the
// video mode menu, the chosen mode's frame buffer and the boot splash.
#ifndef PLATFORM_EFI_VIDEO_H
#define PLATFORM_EFI_VIDEO_H

#include "support/SupportDefs.h"

class Menu;
class MenuItem;

// The "Select Video Mode" menu for the main menu's platform entries.
Menu* video_mode_menu();
// The action of the main menu's entry, run when its submenu closes: the
// marked mode becomes the one the boot switches to.
bool video_mode_hook(Menu* menu, MenuItem* item);

// Whether the current mode's 32-bit pixels hold red in their low byte and
// blue in the third (the firmware's red-green-blue format); else blue comes
// first. The kernel is only told the depth.
bool video_red_first();

// Copies width x height pixels at (x, y) of the frame buffer from an image
// imageWidth pixels wide, converting to the frame buffer's depth and, for
// 32 bits, to the current mode's byte order. The image has 3 bytes per
// pixel (blue, green, red), or 1 (palette indices) for an 8-bit frame
// buffer.
void video_blit_image(addr_t frameBuffer, const uint8* image, uint16 width, uint16 height,
                      uint16 imageWidth, uint16 x, uint16 y);
// 4-bit output and palettes: the mode list never holds such depths.
[[noreturn]] void platform_blit4(addr_t frameBuffer, const uint8* data, uint16 width, uint16 height,
                                 uint16 imageWidth, uint16 x, uint16 y);
[[noreturn]] void platform_set_palette(const uint8* palette);

// Takes the kernel memory for the splash's images now, as video_draw_splash
// would, which then draws into it; false forgets what was taken.
bool video_reserve_splash(bool reserve);
// Clears the frame buffer and draws the logo and the dim icon row for the
// mode in gKernelArgs; the icons stay in kernel memory as boot_splash.
status_t video_draw_splash();

#endif
