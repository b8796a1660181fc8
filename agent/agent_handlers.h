/*
 * The agent's command handlers: one Get handler per command number that
 * writes the element text of a record, one Set handler per settable command
 * number that reads NAME="value" elements and sends the set record.  Called
 * by the request dispatcher in user context; the handlers reach the adapters
 * only through the typed management calls.
 */
#pragma once

#include "element_text.h"

/* The sub-identifiers of a request's object identifier after the prefix. */
struct agent_target {
  unsigned command;
  unsigned adapter; /* board number counted from 1 */
  unsigned port;    /* line counted from 1 */
  unsigned channel; /* flat channel index counted from 0 */
};

/* Writes the Get text of the target's command; false for an unknown command.
 * A failed management call shows in the text as the error form. */
bool agent_get(const agent_target &target, element_text &text);

/* Result of a Set handler. */
enum class agent_set_result { done, failed, unknown_command };

/* Carries out the Set of the target's command with the request's value text. */
agent_set_result agent_set(const agent_target &target, const char *value);

/*
 * The number of the element NAME="..." in text (the name whole: at the start
 * or after a blank, a comma or the opening bracket): decimal with an optional
 * sign, read up to the first other character.  false when the element is
 * missing, has no digits, or its number lies outside -2^31 .. 2^32-1.  A
 * negative number is taken modulo 2^32.
 */
bool parse_uint32(const char *text, const char *name, unsigned *value);
/* As parse_uint32, keeping the low byte. */
bool parse_uint8(const char *text, const char *name, unsigned char *value);
