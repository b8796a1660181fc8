/*
 * The board-memory loopback test and the port reset (see legacy_loopback.h).
 */
#include "legacy_loopback.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "adapters.h"
#include "attribs.h"
#include "board_memory.h"
#include "dialogs.h"
#include "keyhint.h"
#include "legacy_channel.h"
#include "legacy_config.h"
#include "loopback.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

// Loops a fixed pattern through one port by working directly on its transmit and receive rings in
// board memory. loop_back drives the steps: test_busy refreshes the shared channel record and must
// find the port idle, the receive index is saved, test_send fills the transmit ring, and test_recv
// collects what arrived after the saved index. A failure ends the test, while a pass without a key
// press starts the next one. The memory helpers address the adapter in the global slot, so slot
// and channel must not change during a pass.
constexpr int kTestLen = 128;

/* One write of `len` bytes at `addr` of the adapter's memory; the request's result. */
int write_memory(uint32_t addr, const void *data, int len)
{
  // The request is built locally, and rw_target is called for the board number it leaves in the
  // shared rw record. There is no length check here; the callers in this file pass at most
  // kTestLen bytes.
  Rwreq_t req{};
  req.rw_req = RW_WRITE;
  rw_target(slot, 0, RW_WRITE);
  req.rw_board = rw.rw_board;
  req.rw_addr = addr;
  req.rw_size = uint16_t(len);
  std::memcpy(req.rw_data, data, size_t(len));
  return dev_request(&req);
}

int read_memory(uint32_t addr, char *out, int len)
{
  Rwreq_t req{};
  req.rw_req = RW_READ;
  rw_target(slot, 0, RW_READ);
  req.rw_board = rw.rw_board;
  req.rw_addr = addr;
  req.rw_size = uint16_t(len);
  int rc = dev_request(&req);
  // The caller's buffer is written only after a successful request, so on an error it keeps its
  // former contents.
  if (rc == 0)
    std::memcpy(out, req.rw_data, size_t(len));
  return rc;
}

void row(int r, const char *text)
{
  // The screen is updated at once because the next step may block for seconds, and the user should
  // see which step is waiting.
  wattrset(LBWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
  mvwaddstr(LBWin, r, 2, text);
  wattrset(LBWin, A_NORMAL);
  screen_update();
}

} // namespace

int test_busy(chan_struct_t *status, int ch, std::string *text)
{
  get_channel(ch, status);
  uint16_t kind = adapt_info[slot].bd_kind;
  text->clear();
  // Waiting receive data is looked at only when the transmit ring is empty, so the text holds :TX
  // or :RX but not both.
  if (status->tx_head != status->tx_tail)
    *text += ":TX";
  else if (status->rx_head != status->rx_tail)
    *text += ":RX";
  if (output_held(*status, kind))
    *text += ":OFC";
  if (input_held(*status, kind))
    *text += ":IFC";
  if (status->mstat & XDM_RTS)
    *text += ":RTS";
  if (status->mstat & XDM_CTS)
    *text += ":CTS";
  // With kPinsSwapped set, the DSR and CD bits trade places: a set XDM_CD bit is then shown as
  // :DSR and a set XDM_DSR bit as :CD.
  bool swapped = status->iflag & kPinsSwapped;
  if (status->mstat & (swapped ? XDM_CD : XDM_DSR))
    *text += ":DSR";
  if (status->mstat & (swapped ? XDM_DSR : XDM_CD))
    *text += ":CD";
  if (status->mstat & XDM_DTR)
    *text += ":DTR";
  if (status->mstat & XDM_RI)
    *text += ":RI";
  // Any text means busy, so a raised modem signal alone, such as DTR with both rings empty, is
  // enough to refuse the test.
  int busy = text->empty() ? 0 : -1;
  dbg("\n***** test_busy *****\n");
  dbg(" Busy flag=%d\n", busy);
  if (busy)
    dbg(" Busy string=%s\n", text->c_str());
  return busy;
}

int test_send(chan_struct_t *status, int ch, const char *data, int len)
{
  if (len > kTestLen || len < 0) {
    dbg(" Invalid length");
    return -1;
  }
  get_channel(ch, status);
  // The segment counts 16-byte paragraphs: 0x8000 becomes the address 0x80000.
  uint32_t base = uint32_t(status->tx_seg) * 16;
  uint32_t h = status->tx_head, m = status->tx_max;
  uint32_t total;
  int rc;
  // tx_max is the ring's last index and also its mask, so the ring holds tx_max + 1 bytes. With
  // tx_max 1023, head 1000 and 128 bytes, the first part is 1023 - 1000 + 1 = 24 bytes and the
  // second, at the ring's start, 104. The second part is capped at h - 1 to stay below the old
  // head.
  if (h + uint32_t(len) > m) {
    uint32_t first = m - (h & m) + 1;
    first = std::min(first, uint32_t(len));
    uint32_t second = std::min(uint32_t(len) - first, h > 0 ? h - 1 : 0);
    if (first > 0 && (rc = write_memory(base + (h & m), data, int(first))) != 0) {
      dbg(" copy data 1 ioctl failed=%d\n", rc);
      return rc;
    }
    if (second > 0 && (rc = write_memory(base, data + first, int(second))) != 0) {
      dbg(" copy data 2 ioctl failed=%d\n", rc);
      return rc;
    }
    total = first + second;
  } else {
    if ((rc = write_memory(base + (h & m), data, len)) != 0) {
      dbg(" copy data ioctl failed=%d\n", rc);
      return rc;
    }
    total = uint32_t(len);
  }
  uint8_t index[2];
  // The index is written after the data, since moving tx_head is what offers the bytes to the
  // board. In the example above it becomes (128 + 1000) & 1023 = 104.
  SHORT(index, (total + h) & m);
  if ((rc = write_memory(channel_addr(ch) + offsetof(chan_struct_t, tx_head), index, 2)) != 0) {
    dbg(" tx_head ioctl failed=%d\n", rc);
    return rc;
  }
  while (status->tx_head != status->tx_tail) {
    uint16_t before = status->tx_head;
    get_channel(ch, status);
    if (status->tx_head == before) {
      dbg(" Data not moving\n");
      return -1;
    }
  }
  return 0;
}

int test_recv(chan_struct_t *status, int ch, int start, char *out, int len, int seconds)
{
  out[0] = '\0';
  get_channel(ch, status);
  uint32_t base = uint32_t(status->rx_seg) * 16;
  if (len > kTestLen || len > status->rx_max) {
    dbg(" Invalid length");
    return -1;
  }
  // The index is looked at once a second. With seconds at 5 there are five sleeps before the
  // result 0.
  while (status->rx_head == start) {
    if (seconds-- <= 0) {
      dbg(" rx_head never moved\n");
      return 0;
    }
    sleep(1);
    get_channel(ch, status);
  }
  // Data may still be coming in, so this waits until the head has stood still for a full second.
  // The start value 0xFFFF differs from a normal index and forces at least one such wait.
  for (uint16_t before = 0xFFFF; status->rx_head != before;) {
    before = status->rx_head;
    sleep(1);
    get_channel(ch, status);
  }
  int head = status->rx_head;
  // A head below start means the data wrapped: rx_max 1023, start 1000 and head 104 give 1023 +
  // 104 - 1000 + 1 = 128. Equal indices would count as rx_max + 1 bytes, which exceeds len and is
  // refused below.
  int count = start < head ? head - start : status->rx_max + head - start + 1;
  if (count > len) {
    dbg(" too much data received\n");
    return -1;
  }
  if (head >= start) {
    if (read_memory(base + uint32_t(start), out, count) != 0)
      return -1;
  } else {
    int first = status->rx_max - start + 1;
    // The second read is skipped when the data ends exactly at the ring's end: with rx_max 1023,
    // start 896 and head 0, both first and count are 128.
    if (read_memory(base + uint32_t(start), out, first) != 0 ||
        (count > first && read_memory(base, out + first, count - first) != 0))
      return -1;
  }
  out[count] = '\0';
  return count;
}

void loop_back()
{
  // Being static, the buffer starts zeroed and its last byte stays the terminator that the debug
  // print of the pattern needs.
  static char test_data[kTestLen + 1];
  std::memset(test_data, 'A', kTestLen);
  char received[kTestLen + 1];
  int pass = 0;
  show_panel(LBPanel);
  for (bool again = true; again;) {
    again = false;
    erase_win(LBWin);
    wattrset(LBWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE));
    mvwaddstr(LBWin, 1, 32, " Loop Back Test ");
    tee_rule(LBWin, 2, 0, 77);
    show_hint({""});
    char line[80];
    std::snprintf(line, sizeof line, "Test number = %d, Channel number = %2d", ++pass, channel + 1);
    row(3, line);
    row(4, "Loop Back: Verifying Channel.");
    std::string busy;
    if (test_busy(&bs, channel, &busy) != 0) {
      std::snprintf(line, sizeof line, "***** Port is Busy  %s.", busy.c_str());
      row(5, line);
      get_lbkey();
      break;
    }
    // This must be taken before sending; read afterwards, the index could already have moved past
    // the first returned bytes.
    int start = bs.rx_head;
    row(5, "Loop Back: Sending 128 bytes");
    int rc = test_send(&bs, channel, test_data, kTestLen);
    if (rc != 0) {
      std::snprintf(line, sizeof line, "***** Loop Back Test Failure=%d, Sending 128 Bytes", rc);
      row(6, line);
      get_lbkey();
      break;
    }
    row(6, "Loop Back: 128 Bytes Sent");
    row(7, "Loop Back: Receiving 128 Bytes");
    rc = test_recv(&bs, channel, start, received, kTestLen, 5);
    // A short count fails just like 0 (nothing came) and -1, so the comparison below has all 128
    // bytes to look at.
    if (rc != kTestLen) {
      std::snprintf(line, sizeof line, "***** Loop Back Failure=%d Receiving 128 bytes.", rc);
      row(8, line);
      get_lbkey();
      break;
    }
    row(8, "Loop Back: Verifying 128 bytes.");
    if (std::memcmp(received, test_data, kTestLen) != 0) {
      row(9, "***** Loop Back Failure Verifying 128 Bytes.");
      row(10, "***** Data Incorrectly Transferred.");
      dbg("***** loopback test *****\n");
      dbg("Data compare failure\n");
      dbg("test_data: %s\n", test_data);
      dbg("read_data: %s\n", received);
      get_lbkey();
      break;
    }
    row(9, "Loop Back Test Passed.");
    show_hint({"Press ANY key to Halt the test"});
    screen_update();
    if (read_key_timed(READ_SECOND) == ERR) {
      mvwaddstr(LBWin, 16, 22, "     No Response: Test will resume");
      again = true;
    } else {
      mvwaddstr(LBWin, 16, 22, "     Test Halted by the user      ");
      get_lbkey();
    }
  }
  hide_panel(LBPanel);
  read_timed(READ_HALF);
}

void reset_port()
{
  if (afd == dxbfd)
    return;
  uint8_t zero = 0;
  // The two bytes are cleared by separate requests, and a failure of the first is shown but does
  // not keep the second from being tried.
  if (write_memory(channel_addr(channel) + offsetof(chan_struct_t, tbusy), &zero, 1) != 0)
    ShowMsg("Cannot reset (tbusy) the port!");
  if (write_memory(channel_addr(channel) + offsetof(chan_struct_t, xval), &zero, 1) != 0)
    ShowMsg("Cannot reset (xval) the port!");
}
