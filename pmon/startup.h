/*
 * The pieces of pmon's start-up that draw: opening the driver nodes (with the error panel
 * when none opens), the legal-notice panel and the header; and the version text.
 */
#pragma once

#include <cstddef>

/* The version text of a source revision string ("$Revision: 2.132 $") with feature
 * release `release` and base level `base`: "2.4.33" for 4 and 99. */
void make_version(char *dst, size_t room, const char *revision, int release, int base);

/* Opens "/dev/lmaadl", "/dev/lmbddl" and "/dev/VELKras/vkdxb_mgmt0"; when none opens,
 * shows the error panel and ends the program with -4 after a key. */
void open_driver_nodes();

/* The legal-notice panel until a key. */
void show_legal_notice();

/* The header with the version text, shown. */
void draw_header();
/* Its content only: the fill, the box and the two lines (again after a resize). */
void paint_header();
