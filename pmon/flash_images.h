/*
 * The images of the modem flash loader: the list of image files of the modem directory
 * with their revisions (from the text record on each file's 4th line), the files read
 * whole as lines, the modem's revision and chipset from its version answer, and the
 * comparison of two revision texts.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr int FLASHROM_MAX = 8; // image files listed
inline constexpr char FLASHROM_LOADER[] = "flashrom.loader";

/* An image file of the list: its name and its revision text, or "Invalid". */
struct FlashImage {
  std::string name;
  std::string rev;
};

/* The image files of `dir` (names ending in ".flrom", in sorted order, the first
 * FLASHROM_MAX) with their revisions; false when `dir` cannot be listed or holds none. */
bool list_images(const std::string &dir, std::vector<FlashImage> *out);

/* The revision of the image file at `path`: "Invalid" when it cannot be read or has
 * fewer than 4 lines, else that of its 4th line. */
std::string file_revision(const std::string &path);

/* A file read whole, every newline made a NUL, so a sequence of NUL-terminated lines (a
 * last line without a newline gets its NUL too); the size counts every byte. */
struct LineFile {
  std::vector<char> bytes;
  bool read(const std::string &path);
  size_t size() const { return bytes.size(); }
  /* The line that begins at `pos` (a position at a line's start). */
  const char *line(size_t pos) const { return bytes.data() + pos; }
};

/* The revision of an image whose 4th line is `line4`: "XX.YY" (2 to 4 characters after
 * the dot), "00.00" when the record carries none, "Invalid" when it is not one. */
std::string image_revision(const std::string &line4);

/* 1 when revision `b` is newer than `a`, -1 when older, 0 when equal. */
int compare_revs(const std::string &a, const std::string &b);

/* The chipset row of a modem's version answer; nullptr for an unidentifiable modem. */
struct Chipset {
  const char *answer;      // the answer begins with it
  const char *image;       // the image name must begin with it
  const char *modem;       // the modem's name in the report's refusal
  const char *chip;        // the chipset's name in the debug notes
  bool revision_in_answer; // the modem's revision follows in the answer
};
const Chipset *identify_chipset(const std::string &answer);

/* The modem's revision from its version answer. */
std::string modem_revision(const std::string &answer);
