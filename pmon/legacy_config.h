/*
 * The configuration of the older multi-concentrator adapters (Zentrix NQ and JNQ), read
 * from the configuration block in board memory: the hexadecimal text, the port counts of
 * each line's concentrators, the link descriptions, the concentrator states and the vq
 * modem modules. Every index read from the block is checked against its table; what
 * does not fit is not stored. Single-threaded; works on the adapter table's globals.
 */
#pragma once

#include <string>
#include <vector>

inline constexpr int MAX_CONCS = 16;
inline constexpr int MAX_LINE_CODES = 20;
inline constexpr int LINK_CODES = 75; // link codes 0x00 to 0x4A

extern char config_list[MAX_CONCS][80]; // link descriptions (cons_tbl: settings.h)

/* The text of link code `code`; "Reserved" beyond the table. */
const char *link_speed_text(int code);

/* Two hexadecimal characters, '0'-'9' then '0'-'9' or 'a'-'f'; anything else gives 0. */
int hex2int(const std::string &text);

/* The codes of line 1 and line 2 of the configuration text; port counts into
 * nports_conc[i][0] and the count of each line into line1conc, line2conc. */
std::string line1conf(int board, const std::string &text);
std::string line2conf(int board, const std::string &text);

/* The link descriptions of one line into config_list from entry `first`; the number of
 * concentrators on the line. */
int parse_nq(int board, const std::vector<std::string> &codes, int first);
int parse_jn(int board, const std::vector<std::string> &codes, int n, int first);

/* The line's text cut into its two-character codes, at most MAX_LINE_CODES. */
std::vector<std::string> line_codes(const std::string &line);

/* Reads and parses the configuration block of adapter `board`; kind 16 NQ, 24 JNQ. */
void get_config(int board, int kind);
/* Reads the concentrator states of adapter `board` into cons_tbl. */
void get_status(int board);
