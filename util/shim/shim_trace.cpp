/*
 * The trace listing of shim.
 */
#include "shim_trace.h"

#include <cstdio>
#include <cstring>

#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "mgmt_records.h"
#include "mgmt_texts.h"
#include "shim_printers.h"
#include "vk_table.h"

namespace {

/* The title of the events of a range of data types: its record family. */
struct trace_title {
  dxb_uint32 first;
  dxb_uint32 last;
  const char *text;
};

constexpr trace_title TITLES[] = {
    {DS1_CONFIG, DS1_EXT_STATUS, "DS1"},       {CALL_STATUS, CALL_STATUS, "CALL STATUS"},
    {MODEM_CONFIG, MODEM_EXT_STATUS, "MODEM"}, {DCHAN_EXT_CONFIG, DCHAN_RXTX_DATA, "DCHAN"},
    {BCHAN_STATUS, BCHAN_RXTX_DATA, "BCHAN"},  {SERIAL_STATUS, SERIAL_RXTX_DATA, "SERIAL"},
};

/* An error byte that marks a trace event. */
constexpr dxb_uint8 TRACE_EVENT = 88;

constexpr dxb_uint32 PAYLOAD = offsetof(TRACE_HEADER_T, payload);

void list_event(const shim_reply &r)
{
  TRACE_HEADER_T h;
  std::memcpy(&h, r.data, sizeof h); /* the buffer is cleared before each read */
  dxb_uint32 kind = h.data_type & 0xFFF;
  const trace_title *t =
      vk_find(TITLES, [kind](const trace_title &x) { return kind >= x.first && kind <= x.last; });
  if (t != nullptr)
    std::printf("\t%s TRACE\n", t->text);
  std::printf("     Type: Channel: Port:  Length: Status: Sequence: Time Stamp\n");
  std::printf("---------- -------- -----  ------- ------- --------- ----------\n");
  std::printf("%10s    %2d      %1d     %4d   %4d     %6d    ", get_data_type(h.data_type),
              h.channel, h.port, h.length, h.status, h.sequence);
  print_time(static_cast<int>(h.time_stamp.seconds + h.time_stamp.mseconds / 1000));
  std::printf("\n");
  if (r.header.error != TRACE_EVENT && r.header.error != MGMT_UNSOLICITED) {
    std::printf("Unknown Type");
    return;
  }
  auto received = static_cast<dxb_uint32>(r.data_len);
  dxb_uint32 payload = received > PAYLOAD ? received - PAYLOAD : 0;
  if (!shim_print_event_record(h.data_type, r.data + PAYLOAD, payload))
    print_data(r.data, received);
}

} // namespace

int shim_trace_listing(shim_io &io, int fd)
{
  shim_reply r;
  for (;;) {
    std::printf("*");
    /* Everything printed, each event included, is out before the listing waits for the
     * next: on a pipe or a file standard output is fully buffered, and a listing ends
     * only when it is killed or its stream fails. */
    std::fflush(stdout);
    std::memset(r.data, 0, sizeof r.data);
    if (!shim_read(io, fd, &r, false))
      return SHIM_EXIT_READ_FAILED;
    list_event(r);
  }
}
