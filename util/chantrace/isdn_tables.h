/*
 * The name tables of the ISDN frame decoder: LAPD frame types and TEI
 * management messages, Q.931 message types, information elements with the
 * decoder of each element's highlight, causes, call states and the value
 * texts of the common elements, in the value-text rows of the tools.  One
 * row per value; isdn_name() looks a value up and gives nullptr when no row
 * names it, so the caller chooses the text of an undefined value.  Plain
 * constant data, used only by isdn_dump.cpp.
 */
#pragma once

#include <cstddef>

#include "mgmt_texts.h"

/* The name of `value` in `rows`, or nullptr. */
template <std::size_t N>
constexpr const char *isdn_name(const value_text (&rows)[N], unsigned value)
{
  return text_of(rows, value, nullptr);
}

/* S frames by (control >> 2) & 3. */
inline constexpr value_text isdn_s_frames[] = {
    {0, "RR"},
    {1, "RNR"},
    {2, "REJ"},
    {3, ""},
};

/* U frames by (control & 0xEC) >> 2. */
inline constexpr value_text isdn_u_frames[] = {
    {0x00, "UI"},   {0x03, "DM"},   {0x10, "DISC"}, {0x18, "UA"},
    {0x1B, "SABE"}, {0x21, "FRMR"}, {0x2B, "XID"},
};

/* TEI management message types. */
inline constexpr value_text isdn_tei_messages[] = {
    {1, "REQ"}, {2, "ASN"}, {3, "DEN"}, {4, "CRQ"}, {5, "CRS"}, {6, "REM"}, {7, "VER"},
};

/* Message types of the discriminators 0x08 and 0x41 (0x00 is named apart). */
inline constexpr value_text isdn_messages[] = {
    {0x01, "ALERTING"},
    {0x02, "CALL PROCEEDING"},
    {0x03, "PROGRESS"},
    {0x05, "SETUP"},
    {0x07, "CONNECT"},
    {0x0D, "SETUP ACKNOWLEDGE"},
    {0x0F, "CONNECT ACKNOWLEDGE"},
    {0x20, "USER INFORMATION"},
    {0x21, "SUSPEND REJECT"},
    {0x22, "RESUME REJECT"},
    {0x25, "SUSPEND"},
    {0x26, "RESUME"},
    {0x2D, "SUSPEND ACKNOWLEDGE"},
    {0x2E, "RESUME ACKNOWLEDGE"},
    {0x45, "DISCONNECT"},
    {0x46, "RESTART"},
    {0x4D, "RELEASE"},
    {0x4E, "RESTART ACKNOWLEDGE"},
    {0x5A, "RELEASE COMPLETE"},
    {0x60, "SEGMENT"},
    {0x6E, "NOTIFY"},
    {0x75, "STATUS ENQUIRY"},
    {0x79, "CONGESTION CONTROL"},
    {0x7B, "INFORMATION"},
    {0x7D, "STATUS"},
};

/* Message types of the discriminator 0x03. */
inline constexpr value_text isdn_service_messages[] = {
    {7, "SERVICE ACKNOWLEDGE"},
    {15, "SERVICE"},
};

/* How an element's highlight is made from its contents. */
enum class isdn_highlight {
  none,
  change_status,
  bearer,
  cause,
  call_state,
  channel_id,
  progress,
  notification,
  text,
  date_time,
  signal,
  calling_number,
  subaddress,
  redirecting,
};

struct isdn_element_row {
  unsigned id;
  const char *name;
  isdn_highlight highlight;
};

/* Variable-length elements of codeset 0 (0x01 only with discriminator 0x03). */
inline constexpr isdn_element_row isdn_elements[] = {
    {0x00, "SEGMENTED MESSA", isdn_highlight::none},
    {0x01, "CHANGE STATUS", isdn_highlight::change_status},
    {0x04, "BEARER CAPABIL", isdn_highlight::bearer},
    {0x08, "CAUSE", isdn_highlight::cause},
    {0x10, "CALL IDENTITY", isdn_highlight::none},
    {0x14, "CALL STATE", isdn_highlight::call_state},
    {0x18, "CHANNEL ID", isdn_highlight::channel_id},
    {0x1E, "PROGRESS INDICA", isdn_highlight::progress},
    {0x20, "NETWORK SPECIFIC", isdn_highlight::none},
    {0x27, "NOTIFICATION IN", isdn_highlight::notification},
    {0x28, "DISPLAY", isdn_highlight::text},
    {0x29, "DATE/TIME", isdn_highlight::date_time},
    {0x2C, "KEYPAD FACILITY", isdn_highlight::text},
    {0x34, "SIGNAL", isdn_highlight::signal},
    {0x40, "INFORMATION RAT", isdn_highlight::none},
    {0x42, "END-END DELAY", isdn_highlight::none},
    {0x43, "DELAY SEL/IND", isdn_highlight::none},
    {0x44, "BINARY PARAMETE", isdn_highlight::none},
    {0x45, "WINDOW SIZE", isdn_highlight::none},
    {0x46, "PACKET SIZE", isdn_highlight::none},
    {0x47, "CLOSED USER GRO", isdn_highlight::none},
    {0x4A, "REVERSE CHARGE", isdn_highlight::none},
    {0x6C, "CALLING NUMBER", isdn_highlight::calling_number},
    {0x6D, "CALLING SUBADDR", isdn_highlight::subaddress},
    {0x70, "CALLED NUMBER", isdn_highlight::subaddress},
    {0x71, "CALLED SUBADDR", isdn_highlight::subaddress},
    {0x74, "REDIRECTING NUM", isdn_highlight::redirecting},
    {0x78, "TRANSIT NET SEL", isdn_highlight::none},
    {0x79, "RESTART INDICAT", isdn_highlight::none},
    {0x7C, "LOW LAYER COMP", isdn_highlight::none},
    {0x7D, "HIGH LAYER COMP", isdn_highlight::none},
    {0x7E, "USER-USER", isdn_highlight::none},
    {0x7F, "ESCAPE EXTENTIO", isdn_highlight::none},
};

/* Information transfer capabilities of the bearer capability. */
inline constexpr value_text isdn_capabilities[] = {
    {0x00, "SPEECH"},       {0x08, "UNRESTRICTED DIGITAL"},    {0x09, "RESTRICTED DIGITAL"},
    {0x10, "3.1KHZ AUDIO"}, {0x11, "UNRESTR DIGITAL W/TONES"}, {0x18, "VIDEO"},
};

/* Information transfer rates of the digital capabilities. */
inline constexpr value_text isdn_rates[] = {
    {0x10, " 64K"},   {0x11, " 2x64K"},     {0x13, " 384K"},   {0x15, " 1536K"},
    {0x17, " 1920K"}, {0x18, " MULTIRATE"}, {0x40, " PACKET"},
};

/* Rate adaptions of the layer-1 protocols V.110 and V.120 and of audio. */
inline constexpr value_text isdn_rate_adaptions[] = {
    {0, " I.460 RA"},          {1, " 0.6K RA"},      {2, " 1.2K RA"},
    {3, " 2.4K RA"},           {4, " 3.6K RA"},      {5, " 4.8K RA"},
    {6, " 7.2K RA"},           {7, " 8K RA"},        {8, " 9.6K RA"},
    {9, " 14.4K RA"},          {10, " 16K RA"},      {11, " 19.2K RA"},
    {12, " 32K RA"},           {14, " 48K RA"},      {15, " 56K RA"},
    {0x15, " 0.1345K RA"},     {0x16, " 0.100K RA"}, {0x17, " 0.075K/1.2K RA"},
    {0x18, " 1.2K/0.075K RA"}, {0x19, " 0.05K RA"},  {0x1A, " 0.075K RA"},
    {0x1B, " 0.110K RA"},      {0x1C, " 0.150K RA"}, {0x1D, " 0.200K RA"},
    {0x1E, " 0.300K RA"},      {0x1F, " 12K RA"},
};

inline constexpr value_text isdn_causes[] = {
    {1, "UNALLOCATED NUMBER"},
    {2, "NO ROUTE TO NETWORK"},
    {3, "NO ROUTE TO DESTINATION"},
    {6, "CHANNEL UNACCEPTABLE"},
    {7, "CALL AWARDED"},
    {16, "NORMAL CALL CLEARING"},
    {17, "USER BUSY"},
    {18, "NO USER RESPONDING"},
    {19, "NO ANSWER FROM USER"},
    {21, "CALL REJECTED"},
    {22, "NUMBER CHANGED"},
    {26, "NON-SELECT USER CLR"},
    {27, "DESTINATION OUT OF ORDER"},
    {28, "INVALID NUMBER FORMAT"},
    {29, "FACILITY REJECTED"},
    {30, "RESPONSE TO STATUS ENQUIRY"},
    {31, "NORMAL UNSPECIFIED"},
    {34, "NO CIRCUIT/CHANNEL AVAILABLE"},
    {38, "NETWORK OUT OF ORDER"},
    {41, "TEMPORARY FAILURE"},
    {42, "SWITCH CONGESTION"},
    {43, "ACCESS INFO DISCARD"},
    {44, "REQ CIRCUIT/CHANNEL UNAVAIL"},
    {47, "RESOURCES UNAVAIL"},
    {49, "QUALITY OF SERVICE UNAVAIL"},
    {50, "REQ FACILITY NOT SUBSCRIBED"},
    {54, "INCOMING CALL BARRED"},
    {57, "BEARER CAP NOT AUTHORIZED"},
    {58, "BEARER CAP UNAVAILABLE"},
    {63, "SERVICE/OPTION UNAVAILABLE"},
    {65, "BEARER CAP UNIMPLEMENTED"},
    {66, "CHANNEL TYPE UNIMPLEMENTED"},
    {69, "REQ FACILITY UNIMPLEMENTED"},
    {70, "ONLY RESTRICT AVAILABLE"},
    {79, "SERVICE/OPTION UNIMPLEMENTED"},
    {81, "INVALID CALL REF VALUE"},
    {83, "SUSPEND CALL, NO ID"},
    {84, "CALL ID IN USE"},
    {85, "NO CALL SUSPENDED"},
    {88, "INCOMPATIBLE DESTINATION"},
    {91, "INVALID TRANSIT NET"},
    {95, "INVALID MESSAGE"},
    {96, "MANDITORY IE MISSING"},
    {97, "MESSAGE TYPE UNIMPLEMENTED"},
    {98, "MESS INCOMP/T_ UNIMPLEMENTED"},
    {99, "INFO ELEMENT UNIMPLEMENTED"},
    {100, "INVALID IE CONTENT"},
    {101, "MESSAGE INCOMPATIBLE"},
    {102, "RECOVERY ON TIMER EXPIRY"},
    {111, "PROTOCOL ERROR"},
    {127, "INTERNETWORKING"},
};

inline constexpr value_text isdn_call_states[] = {
    {0, "NULL"},
    {1, "CALL INITIATED"},
    {2, "OVERLAP SENDING"},
    {3, "OUTGOING CALL PROCEEDING"},
    {4, "CALL DELIVERED"},
    {6, "CALL PRESENT"},
    {7, "CALL RECEIVED"},
    {8, "CONNECT REQUEST"},
    {9, "INCOMING CALL PROCEEDING"},
    {10, "ACTIVE"},
    {11, "DISCONNECT REQUEST"},
    {12, "DISCONNECT INDICATION"},
    {15, "SUSPEND REQUEST"},
    {17, "RESUME REQUEST"},
    {19, "RELEASE REQUEST"},
    {22, "CALL ABORT"},
    {25, "OVERLAP RECEIVING"},
};

inline constexpr value_text isdn_progress[] = {
    {1, "NOT END-TO-END ISDN"},
    {2, "DESTINATION NON-ISDN"},
    {3, "ORIGINATION NON-ISDN"},
    {4, "CALL RETURNED TO ISDN"},
    {5, "INTERNETWORKING SERVICE CHARGE"},
    {8, "INFO/PATTERN NOW AVAILABLE"},
};

inline constexpr value_text isdn_notifications[] = {
    {0, "USER SUSPENDED"},
    {1, "USER RESUMED"},
    {2, "BEARER SERVICE CHANGE"},
};

inline constexpr value_text isdn_signals[] = {
    {0x00, "DIAL TONE ON"},
    {0x01, "RING BACK TONE ON"},
    {0x02, "INTERCEPT TONE ON"},
    {0x03, "NETWORK CONGESTION TONE ON"},
    {0x04, "BUSY TONE ON"},
    {0x05, "CONFIRM TONE ON"},
    {0x06, "ANSWER TONE ON"},
    {0x07, "CALL WAITING TONE"},
    {0x08, "OFF HOOK WARNING TONE"},
    {0x09, "PREEMPTION TONE ON"},
    {0x3F, "TONES OFF"},
    {0x40, "ALERTING ON PATTERN 0"},
    {0x41, "ALERTING ON PATTERN 1"},
    {0x42, "ALERTING ON PATTERN 2"},
    {0x43, "ALERTING ON PATTERN 3"},
    {0x44, "ALERTING ON PATTERN 4"},
    {0x45, "ALERTING ON PATTERN 5"},
    {0x46, "ALERTING ON PATTERN 6"},
    {0x47, "ALERTING ON PATTERN 7"},
    {0x4F, "ALERTING OFF"},
};

inline constexpr value_text isdn_redirect_reasons[] = {
    {0, "UNKNOWN"},     {1, "BUSY"},         {2, "NO REPLY"},
    {4, "DEFLECTION"},  {9, "OUT OF ORDER"}, {10, "CALL FORWARDED"},
    {15, "REDIRECTED"},
};

/* The states of the CHANGE STATUS element by its low three bits. */
inline constexpr value_text isdn_service_states[] = {
    {0, ", IN SERVICE"},
    {1, ", MAINTENANCE"},
    {2, ", OUT OF SERVICE"},
};

/* Channel types of a primary-rate channel identification. */
inline constexpr value_text isdn_channel_types[] = {
    {3, ", B-"},
    {6, ", H0-"},
    {8, ", H11-"},
    {9, ", H12-"},
};

/* The basic-rate channel selection by its low two bits. */
inline constexpr value_text isdn_bri_channels[] = {
    {0, ", NO B CHANNEL"},
    {1, ", B1"},
    {2, ", B2"},
    {3, ", ANY"},
};
