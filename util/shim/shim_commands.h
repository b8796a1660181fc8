/*
 * shim's command table: the 73 command values it knows, each with the code
 * it sends, its request and expected response lengths, the request it builds
 * (address words from the settings, then fixed or given settings fields, or
 * for a trace switch the fields whose changes are to be reported) and the
 * text it echoes before the device is opened; and the check of a command
 * against the adapter type.  Constant data; single-threaded use.
 */
#pragma once

#include "mgmt_records.h"
#include "shim_settings.h"

/* Largest request payload: SET_BRI_CONFIG's envelope. */
inline constexpr size_t SHIM_MAX_REQUEST = sizeof(getset_bri_config_t);

/* The address words a request starts with. */
enum class shim_address : unsigned char {
  none,
  port,          /* port */
  channel,       /* channel */
  port_channel1, /* port, then channel + 1 */
};

/* What a row prints before the device is opened, with its echo text. */
enum class shim_echo : unsigned char {
  none,       /* no text */
  code,       /* the text with the code sent */
  plain,      /* the text as it stands */
  port,       /* the text with the port */
  dchan_mode, /* "TE mode", "NT mode" or "Normal mode" by the mode sent */
  hint,       /* the text, then the run ends with status 1 */
};

struct shim_command {
  dxb_uint16 value; /* given with -k */
  dxb_uint16 code;  /* sent */
  dxb_uint16 req_len;
  dxb_uint16 rsp_len;
  shim_address address;
  /* Fields of the request's envelope stored by name: comma-separated paths,
	 * each with "=value", or for the trace switches without, as 1 (a nested
	 * record then sets all its fields). */
  const mgmt_record_desc *envelope;
  const char *fields;
  /* Writes: stores the settings fields of the request after its address. */
  void (*fill)(const shim_settings &s, unsigned char *payload);
  shim_echo echo;
  const char *echo_text;
  const char *echo_size_text; /* a second echo line, with the request length */
};

/* The row of a command value, or nullptr. */
const shim_command *shim_command_find(dxb_uint32 value);

/* Every row, in table order. */
const shim_command *shim_commands_begin();
const shim_command *shim_commands_end();

/* Builds the request payload of `cmd` into `payload` (SHIM_MAX_REQUEST bytes,
 * zero-filled first). */
void shim_build_request(const shim_command &cmd, const shim_settings &s, unsigned char *payload);

/* Prints the row's echo text; false when the row only refers the user to
 * another command (the run then ends with status 1). */
bool shim_echo_command(const shim_command &cmd, const shim_settings &s);

/* Whether an adapter of `board_type` takes the code. */
bool shim_board_allows(dxb_uint32 board_type, dxb_uint32 code);
