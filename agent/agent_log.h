/*
 * The agent's messages: formatted into a 2048-byte buffer (longer text is
 * cut) and written to standard error as they are.  Callers include the
 * "[ BXMA ] " prefix in the format.  Any context of the agent's one thread.
 */
#pragma once

[[gnu::format(printf, 1, 2)]] void agent_log(const char *format, ...);
