/*
 * The revision rules of the modem flash loader: the revision of an image file (from the
 * text record on its 4th line), the modem's revision and chipset from its version
 * answer, and the comparison of two revision texts. Pure functions.
 */
#pragma once

#include <string>

/* The revision of an image whose 4th line is `line4`: "XX.YY" (2 to 4 characters after
 * the dot), "00.00" when the record carries none, "Invalid" when it is not one. */
std::string image_revision(const std::string &line4);

/* 1 when revision `b` is newer than `a`, -1 when older, 0 when equal. */
int compare_revs(const std::string &a, const std::string &b);

/* The chipset row of a modem's version answer; nullptr for an unidentifiable modem. */
struct Chipset {
  const char *answer;      // the answer begins with it
  const char *image;       // the image name must begin with it
  const char *refusal;     // report text (image, adapter, conc, port)
  bool revision_in_answer; // the modem's revision follows in the answer
};
const Chipset *identify_chipset(const std::string &answer);

/* The modem's revision from its version answer. */
std::string modem_revision(const std::string &answer);
