/*
 * The flash loader's dialogue with one vq modem port: the port opened through its node,
 * the modem identified (chipset and revision), the loader program and the image sent
 * line by line, the modem restarted. What the user sees and answers goes through a
 * FlashScreen, so the dialogue runs the same on the loader screen and in the tests.
 * Single-threaded; paced by the modem's answers.
 */
#pragma once

#include <cstddef>
#include <string>

#include "flash_images.h"

/* What a port's load shows and asks while it runs. */
class FlashScreen {
 public:
  virtual ~FlashScreen() = default;
  /* The line of the next step. */
  virtual void step(const char *text) = 0;
  /* The count of bytes not yet sent, at the current row. */
  virtual void remain(size_t bytes) = 0;
  /* The image is not newer than the modem (`cmp` 0: the same, -1: older); true to load
   * it anyway. */
  virtual bool load_anyway(int cmp) = 0;
};

/* The loader and the chosen image of a run. */
struct FlashData {
  LineFile loader, image;
  std::string image_name, image_rev;
};

/* A port as the texts number it, from 1. */
struct PortNumbers {
  int adpt, conc, port;
};

/* Loads `data` into the modem whose node is `path`; the outcome text: loaded, refused,
 * skipped or the step that failed. */
std::string flash_port(const char *path, const FlashData &data, PortNumbers n, FlashScreen &screen);

/* A text made with printf formatting. */
std::string text_of(const char *format, ...) __attribute__((format(printf, 1, 2)));
