// The boot splash's pictures, generated at build time by render_images.py:
// each zlib-compressed, in a 24-bit form (blue, green, red per pixel) and an
// 8-bit form of indices into kSplashPalette (red, green, blue per entry).
#ifndef PLATFORM_EFI_SPLASH_SPLASH_IMAGES_H
#define PLATFORM_EFI_SPLASH_SPLASH_IMAGES_H

#include <stddef.h>

#include "support/SupportDefs.h"

static const uint32 kSplashLogoWidth = 372;
static const uint32 kSplashLogoHeight = 96;
// Two rows of icons: lit above, dim below; the loader shows the dim row and
// the kernel lights icons from the row above as it boots.
static const uint32 kSplashIconsWidth = 308;
static const uint32 kSplashIconsHeight = 80;
static const uint32 kSplashIconRowHeight = 40;

extern const uint8 kSplashLogoImage[];
extern const size_t kSplashLogoImageSize;
extern const uint8 kSplashLogo8BitImage[];
extern const size_t kSplashLogo8BitImageSize;
extern const uint8 kSplashIconsImage[];
extern const size_t kSplashIconsImageSize;
extern const uint8 kSplashIcons8BitImage[];
extern const size_t kSplashIcons8BitImageSize;
extern const uint8 kSplashPalette[];
extern const size_t kSplashPaletteSize;

#endif
