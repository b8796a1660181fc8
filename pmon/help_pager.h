/*
 * The help pager: shows a help text of the help directory 16 lines a page.
 */
#pragma once

/* Pages through help_dir + `name` under `title` (nullptr: " PMON HELP ") until Q, q or
 * ESC (or any key when the text fits one page). A missing file is reported in a message
 * box. */
void info_screen(const char *name, const char *title);
