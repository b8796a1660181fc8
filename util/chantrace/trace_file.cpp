/*
 * Binary trace records from D-channel trace events, and the binary trace
 * file they are appended to with -R.  The file is unbuffered: each piece of
 * a record goes out with its own write, and a write that fails or falls
 * short takes the record it belongs to back off the file.
 */
#include "trace_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "mgmt_codes.h"
#include "mgmt_records.h"

namespace {

constexpr std::size_t EVENT_DATA = offsetof(TRACE_HEADER_T, payload);

/* Pad bytes after a frame of `length` bytes: up to the next multiple of 4. */
std::size_t pad_of(std::size_t length)
{
  return length % 4 == 0 ? 0 : 4 - length % 4;
}

/* Cuts the file back to `start` after a failed write, where the file has offsets. */
void cut_back(std::FILE *file, long start)
{
  if (start < 0)
    return;
  std::clearerr(file);
  if (ftruncate(fileno(file), start) == 0)
    std::fseek(file, start, SEEK_SET);
}

/* One piece of a record; false with the message printed when it falls short. */
bool write_piece(std::FILE *file, const void *data, std::size_t length, const char *what)
{
  if (std::fwrite(data, 1, length, file) == length)
    return true;
  std::perror(what);
  return false;
}

} // namespace

trc_event_result trace_record_from_event(const std::uint8_t *event, std::size_t received,
                                         std::uint8_t *record, std::size_t *record_len)
{
  TRACE_HEADER_T h;
  if (received < EVENT_DATA)
    return TRC_EVENT_SHORT;
  std::memcpy(&h, event, EVENT_DATA);
  if (h.length > received - EVENT_DATA)
    return TRC_EVENT_SHORT;
  if (h.length > TRC_FRAME_MAX)
    return TRC_EVENT_TOO_LONG;

  std::size_t pad = pad_of(h.length);
  std::size_t total = TRC_DCH_FRAME + h.length + pad + TRC_TRAILER_LEN;
  std::uint32_t s = h.time_stamp.seconds;
  std::uint32_t hours = s / 3600;

  std::memset(record, 0, TRC_DCH_FRAME);
  trc_put32(record + TRC_REC_LENGTH, static_cast<std::uint32_t>(total));
  trc_put16(record + TRC_REC_TYPE, TRC_REC_DCHAN);
  trc_put16(record + TRC_REC_SEQUENCE, h.sequence);
  record[TRC_REC_HOURS] = static_cast<std::uint8_t>(hours);
  record[TRC_REC_MINUTES] = static_cast<std::uint8_t>(s / 60 - hours * 60);
  record[TRC_REC_SECONDS] = static_cast<std::uint8_t>(s - s / 60 * 60);
  record[TRC_REC_FRACTION] = static_cast<std::uint8_t>(h.time_stamp.mseconds / 100);
  record[TRC_REC_CHANNEL] = static_cast<std::uint8_t>(h.channel);
  record[TRC_REC_PORT] = static_cast<std::uint8_t>(h.port);
  record[TRC_DCH_TAG] = TRC_DCH_TAG_VALUE;
  record[TRC_DCH_DIRECTION] = h.data_type == DCHAN_TX_DATA ? 0 : TRC_DCH_RECEIVED;
  trc_put32(record + TRC_DCH_LENGTH, h.length);
  std::memcpy(record + TRC_DCH_FRAME, event + EVENT_DATA, h.length);
  std::memset(record + TRC_DCH_FRAME + h.length, 0, pad);
  trc_put32(record + total - TRC_TRAILER_LEN, static_cast<std::uint32_t>(total));
  *record_len = total;
  return TRC_EVENT_OK;
}

void trace_file_header(const std::tm &when, std::uint8_t out[TRC_FILE_HEADER_LEN])
{
  char text[64];
  int n = std::snprintf(
      text, sizeof text, "Velk Intl Binary Trace File %.2d/%.2d/%.2d %.2d:%.2d:%.2d\n\x1a",
      when.tm_mon + 1, when.tm_mday, when.tm_year % 100, when.tm_hour, when.tm_min, when.tm_sec);
  std::memset(out, 0, TRC_FILE_HEADER_LEN);
  std::memcpy(out, text, std::min<std::size_t>(static_cast<std::size_t>(n), TRC_FILE_TEXT_LEN - 1));
  trc_put16(out + TRC_FILE_TEXT_LEN, 256);
  trc_put16(out + TRC_FILE_TEXT_LEN + 2, 4);
}

int trace_file_write_header(std::FILE *file)
{
  std::time_t now = std::time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  std::uint8_t header[TRC_FILE_HEADER_LEN];
  trace_file_header(when, header);
  long start = std::ftell(file);
  if (write_piece(file, header, sizeof header, "fwrite header"))
    return 0;
  cut_back(file, start);
  return -1;
}

int trace_file_write_record(std::FILE *file, const std::uint8_t *record, std::size_t record_len)
{
  static const std::uint8_t zeros[4] = {};
  std::size_t frame = trc_get32(record + TRC_DCH_LENGTH);
  std::size_t pad = pad_of(frame);
  long start = std::ftell(file);

  bool ok = write_piece(file, record, TRC_DCH_FRAME, "fwrite record");
  if (ok) {
    std::size_t n = std::fwrite(record + TRC_DCH_FRAME, 1, frame, file);
    ok = n == frame;
    if (!ok)
      std::fprintf(stderr, "fwrite raw %d != %d", static_cast<int>(n), static_cast<int>(frame));
  }
  ok = ok && (pad == 0 || write_piece(file, zeros, pad, "fwrite padbytes"));
  ok = ok &&
       write_piece(file, record + record_len - TRC_TRAILER_LEN, TRC_TRAILER_LEN, "fwrite datalen");
  if (ok)
    return 0;
  cut_back(file, start);
  return -1;
}
