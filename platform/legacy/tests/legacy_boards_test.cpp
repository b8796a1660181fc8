/*
 * The older boards' stand-in: the fixture, VELK_KME on board memory, the loopback plug
 * and the knobs, and fixture lines that are refused.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "legacy_boards.h"

using vklegacy::LegacyBoards;

namespace {

// Checks the simulated boards through their public calls: fixture text goes in through load or
// parse, and requests built by one helper go through kme. Memory tests compare the returned code
// and bytes, and the plug test writes as a host would, then reads the channel structure and
// receive buffer back. Each test builds its own boards, so none depends on another's writes. The
// cases using the fixture file rely on its board order and channel layout.
Rwreq_t request(uint8_t req, uint8_t board, uint32_t addr, uint16_t size)
{
  Rwreq_t rw{};
  rw.rw_req = req;
  rw.rw_board = board;
  rw.rw_addr = addr;
  rw.rw_size = size;
  return rw;
}

TEST(LegacyBoards, FixtureGivesCountsDescriptionsAndMemory)
{
  LegacyBoards b;
  std::string error;
  ASSERT_TRUE(b.load(LEGACY_FIXTURE, &error)) << error;
  EXPECT_EQ(b.count("lmaa"), 1u);
  EXPECT_EQ(b.count("lmbd"), 5u);
  Bdinfo_t bd{};
  bd.bdnum = 1;
  // Numbers start at 0 for each driver, so 1 is the second lmbd board and 5, below, is one past
  // the last of five.
  ASSERT_TRUE(b.describe("lmbd", &bd));
  EXPECT_EQ(bd.bdtype, 0x118);
  bd.bdnum = 5;
  EXPECT_FALSE(b.describe("lmbd", &bd));
  Rwreq_t rw = request(RW_READ, 0, 0x0CD0, 9);
  ASSERT_EQ(b.kme("lmbd", &rw), 0);
  // Fresh memory is zeroed, so these bytes can only have come from the fixture's mem lines.
  const uint8_t nq[] = {0xa5, 0x01, 0x24, 0x05, 0x00, 0x03, 0x24, 0x06, 0xff};
  EXPECT_EQ(std::memcmp(rw.rw_data, nq, sizeof nq), 0);
  rw = request(RW_READ, 2, 0x0C24, 1);
  EXPECT_EQ(b.kme("lmbd", &rw), EIO);  // the failing board
}

TEST(LegacyBoards, RequestsOutsideTheMemoryAreRefused)
{
  LegacyBoards b;
  std::string error;
  ASSERT_TRUE(b.parse("board lmbd 0x110 8\n", &error)) << error;
  // The first two cases straddle the end of memory: one byte at 0xFFFF fits, two do not. Sizes 0
  // and 129 fall just outside the permitted lengths. Concentrator 3 has no mem line, so it has no
  // memory and gives ENXIO rather than EINVAL.
  struct Case {
    uint32_t addr;
    uint16_t size;
    uint8_t conc;
    int rc;
  } cases[] = {{0xFFFF, 1, 0, 0},   {0xFFFF, 2, 0, EINVAL},  {0, 0, 0, EINVAL},
               {0, 129, 0, EINVAL}, {0x10000, 1, 0, EINVAL}, {0, 1, 3, ENXIO}};
  for (const Case& c : cases) {
    Rwreq_t rw = request(RW_READ, 0, c.addr, c.size);
    rw.rw_conc = c.conc;
    EXPECT_EQ(b.kme("lmbd", &rw), c.rc) << c.addr << " " << c.size;
  }
}

/* Writes `n` bytes of `c` at the transmit write index of channel `ch` and advances it. */
void send(LegacyBoards& b, unsigned ch, uint16_t seg, char c, uint16_t n)
{
  // Data goes in before the index, because the index write runs the plug at once. The bytes land
  // at the buffer's start and the index is set to n, so this suits a channel whose indices are
  // still 0.
  Rwreq_t rw = request(RW_WRITE, 0, uint32_t(seg) * 16, n);
  std::memset(rw.rw_data, c, n);
  ASSERT_EQ(b.kme("lmaa", &rw), 0);
  rw = request(RW_WRITE, 0, 0x1000 + 128 * ch + 10, 2);
  rw.rw_data[0] = uint8_t(n);
  // The high byte is fixed at 0, so n must stay below 256.
  rw.rw_data[1] = 0;
  ASSERT_EQ(b.kme("lmaa", &rw), 0);
}

TEST(LegacyBoards, PlugsMoveStallOrGarbleTheData)
{
  LegacyBoards b;
  std::string error;
  ASSERT_TRUE(b.load(LEGACY_FIXTURE, &error)) << error;
  // Channel 0 loops the bytes unchanged. Channel 2 garbles them: 'A' is 0x41, and 0x41 ^ 0x20 is
  // 0x61, 'a'. Channels 1 and 3 must move nothing, leaving index and buffer at 0.
  struct Case {
    unsigned ch;
    uint16_t txseg, rxseg;
    uint16_t rx_head;
    char received;
  } cases[] = {{0, 0xA00, 0xA10, 100, 'A'},
               {1, 0xA20, 0xA30, 0, 0},
               {2, 0xA40, 0xA50, 100, 'a'},
               {3, 0xA60, 0xA70, 0, 0}};
  for (const Case& c : cases) {
    send(b, c.ch, c.txseg, 'A', 100);
    Rwreq_t rw = request(RW_READ, 0, 0x1000 + 128 * c.ch, 128);
    ASSERT_EQ(b.kme("lmaa", &rw), 0);
    // Offset 18 is the receive write index, low byte first; 100 bytes moved from index 0 leave it
    // at 100.
    EXPECT_EQ(rw.rw_data[18] | rw.rw_data[19] << 8, c.rx_head) << c.ch;
    rw = request(RW_READ, 0, uint32_t(c.rxseg) * 16, 1);
    ASSERT_EQ(b.kme("lmaa", &rw), 0);
    EXPECT_EQ(char(rw.rw_data[0]), c.received) << c.ch;
  }
}

TEST(LegacyBoards, BadFixtureLinesAreRefusedWithTheirLine)
{
  struct Case {
    const char* text;
    const char* error;
  };
  // The faulty line is the last in each text, so the expected number also shows that the lines
  // before it were accepted. "wobble" appears twice because the answer depends on whether a board
  // has been read.
  const Case bad[] = {
      {"mem 0 0 01\n", "line 1: no board yet"},
      {"wobble 1\n", "line 1: no board yet"},
      {"board lmbd 0x110 8\nwobble 1\n", "line 2: unknown keyword"},
      {"board lmxx 1 1\n", "line 1: board DRIVER BDTYPE NPORTS [status=N] [failing]"},
      {"board lmbd 0x110 8 wobbly\n", "line 1: unknown board knob"},
      {"board lmbd 0x110 8\nmem 0 0xFFFF 01 02\n", "line 2: mem CONC ADDR BYTE..."},
      {"board lmbd 0x110 8\nmem 0 0 zz\n", "line 2: bad byte"},
      {"board lmbd 0x110 8\nchan 0 1 1 1\n",
       "line 2: chan N TXSEG TXMAX RXSEG RXMAX [loop|stalled|bad]"},
      {"board lmbd 0x110 8\nchan 0 1 -1 1 1\n", "line 2: bad number"},
      {"board lmbd 0x110 8\nchan 256 1 1 1 1\n", "line 2: channel beyond the channel area"},
      {"board lmbd 0x110 8\nchan 0 0x0FFF 127 0 0\n", "line 2: buffer beyond the memory"},
      {"board lmbd 0x110 8\nchan 0 1 1 1 1 sideways\n", "line 2: unknown plug"},
      {"board lmaa 0x0A 8\nvqmodem 0 1\n", "line 2: vq modems are on lmbd boards"},
      {"board lmbd 0x120 12\nvqmodem 1 256\n",
       "line 2: vqmodem CONC CHAN [KNOB...] (CONC 0-15, CHAN 0-255)"},
      {"board lmbd 0x120 12\nvqmodem 16 1\n",
       "line 2: vqmodem CONC CHAN [KNOB...] (CONC 0-15, CHAN 0-255)"},
      {"board lmbd 0x120 12\nvqmodem 1 16 mute=sideways\n", "line 2: unknown vq modem knob"},
      {"board lmbd 0x120 12\nvqmodem 1 16\nvqmodem 1 16\n",
       "line 3: a second vq modem on the channel"},
  };
  for (const Case& c : bad) {
    // A new object for each case, since parse keeps earlier boards and a leftover one would hide
    // "no board yet".
    LegacyBoards b;
    std::string error;
    EXPECT_FALSE(b.parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
