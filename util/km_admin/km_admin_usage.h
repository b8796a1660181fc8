/*
 * km_admin's fixed texts, written to the stream given (standard output).
 */
#pragma once

#include <cstdio>

namespace km {

void usage(std::FILE *out);
void long_usage(std::FILE *out);
/* "km_admin - $Revision: 1.13 $" and a newline. */
void print_revision(std::FILE *out);
/* -N: the modem nationalities of every model, in the order of the model table. */
void display_cc(std::FILE *out);

} // namespace km
