/*
 * shim's record printers: one printer per record type, each a table of
 * output lines over the fields of the shared record definition (a field is
 * named by its path in the record), with the value names of the record's
 * enumerated fields; the reply dispatch by command code, the printers of the
 * trace events by data type, the time formatter and the hex dump of trace
 * payloads.  Everything goes to standard output.  Printers keep no state.
 */
#pragma once

#include "mgmt_records.h"

struct shim_printer;

/* The printer of a record type by its name ("ds1_config_t"), or nullptr. */
const shim_printer *shim_printer_find(const char *record);

/* Prints `record` (the bare payload record, at least the printer's record
 * size) with `printer`. */
void shim_print(const shim_printer &printer, const unsigned char *record);

/* The record size a reply to `command` must hold for its printer (0 when its
 * printer shows no record, or there is none). */
dxb_uint32 shim_reply_record_size(dxb_uint32 command);

/* Prints the reply to `command` (its data part and error byte) by the reply
 * dispatch; a command without a printer prints nothing. */
void shim_print_reply(dxb_uint32 command, const unsigned char *record, dxb_uint8 error);

/* Prints a trace event's payload record by the event's data type.  False
 * when the data type has no record printer. */
bool shim_print_event_record(dxb_uint32 data_type, const unsigned char *payload, dxb_uint32 bytes);

/* "%02d:%02d:%02d\n" of a count of seconds; the hours wrap once past 23. */
void print_time(int seconds);

/* The hex dump of a trace event's payload: as many bytes as the event's
 * length field gives, but never more than the `received` bytes of the event
 * hold after its 32 header bytes. */
void print_data(const unsigned char *event, dxb_uint32 received);

/* The nationality line of a modem_nationality_t. */
void print_modem_nationality(const modem_nationality_t *record);
