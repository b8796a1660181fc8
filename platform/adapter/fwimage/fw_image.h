/*
 * Firmware images of the simulated adapters: a 28-byte header in the adapter's byte order
 * (image kind, start page, page count, entry offset, CRC-32) followed by the image body,
 * page count × 4096 bytes in all. Used by the image tool (vkfwimage) and by tests that make
 * good and broken images. Any context.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "boards/board.h"

namespace vka {

struct ImageSpec {
  bool big_endian;  // the adapter's byte order (mxb)
  ImageKind kind;
  uint16_t start_page;  // where the image runs, in pages: 2, the load address
  uint16_t pages;       // length in pages, header included
  uint16_t entry;       // entry offset from the image start
};

/* The image with its header and a valid CRC; the body is a fixed pattern. */
std::vector<uint8_t> make_image(const ImageSpec& spec);

/* Rewrites the CRC field of `image` (after a test changed the header or body). */
void seal_image(std::span<uint8_t> image, bool big_endian);

struct FirmwareFile {
  const char* name;
  ImageSpec spec;
};

/* The files the download daemon serves: "vor2fep.bin", "mxbpost.bin", "mxb2fep.bin". */
std::span<const FirmwareFile> firmware_files();

}  // namespace vka
