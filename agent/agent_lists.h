/*
 * The appended lists of the adapter-wide Get commands: the call list of
 * every line (summary and detailed form) and the serial channel summaries
 * and details.  Each issues further typed calls whose failures read as
 * zeroed records, and stops once the text is cut.  Called by the Get
 * dispatcher in user context with the adapter's info record.
 */
#pragma once

#include "agent_handlers.h"

void extend_channel_summary(const agent_target &t, const unsigned char *info, element_text &text);
void extend_channel_details(const agent_target &t, const unsigned char *info, element_text &text);
void extend_serial_summaries(const agent_target &t, const unsigned char *info, element_text &text);
void extend_serial_details(const agent_target &t, const unsigned char *info, element_text &text);
