/*
 * The firmware image format the boot library checks: a 28-byte header at the start of every
 * image file, multi-byte fields in the adapter's byte order, and the CRC-32 that covers the
 * image as it lies in adapter RAM.
 *
 * Used by the boot library, by the tool that makes the image files and by the simulated
 * adapters that check an image before they run it. Any context; no state.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define TRIBL_IMAGE_HEADER 28
#define TRIBL_PAGE 4096

/* Header fields, byte offsets. */
#define TRIBL_IMG_START_PAGE 8  /* u16: the image's place in RAM, in pages */
#define TRIBL_IMG_PAGE_COUNT 10 /* u16: the image's length in pages, header included */
#define TRIBL_IMG_ENTRY 12      /* u16: entry offset from the image start */
#define TRIBL_IMG_CRC 24        /* u32: CRC-32 of the image */
#define TRIBL_IMG_CRC_END 24    /* the CRC covers bytes 0-23 ... */
#define TRIBL_IMG_BODY 28       /* ... and 28 to the end of the last page */

/*
 * CRC-32/MPEG-2 (polynomial 0x04C11DB7, most significant bit first, no reflection, no
 * final inversion): continues `crc` over `length` bytes. Start with TRIBL_CRC_INIT.
 */
#define TRIBL_CRC_INIT 0xFFFFFFFFu
uint32_t crc32(uint32_t crc, const uint8_t *bytes, uint32_t length);

/* The image CRC over `image`, `pages` pages long: bytes 0-23, then 28 to the end. */
uint32_t tribl_image_crc(const uint8_t *image, uint32_t pages);
