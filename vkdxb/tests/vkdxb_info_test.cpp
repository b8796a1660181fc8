/*
 * The information ioctls on the "info" nodes, in both forms: board count, board records
 * across a boot, board numbers to instances, the ring dump and the per-board identity,
 * with the record handlers' refusals.
 */
#include <sys/ddi.h>

#include "stvelk.h"
#include "vkasy/vkasy.h"
#include "vkdxb_mgmt_fixture.h"
#include "vkk/console.h"

namespace vkdxbtest {
namespace {

// Drives the driver's information ioctls on an "info" node and compares the answers with the
// driver's own board and ring structures. Each test opens the node beside a board 0 that the
// fixture has already attached, fills a record with its inputs and passes it through info(). Since
// info() writes the answer over the record, tests reset or reuse its input fields between calls.
// Several records are first filled with a marker byte, which shows which bytes the driver left
// alone.
class VkdxbInfo : public VkdxbMgmt {
 protected:
  /* One information ioctl in the chosen form; the record is updated in place. */
  template <typename T>
  int info(vkk::StreamFile *sf, int cmd, T *rec, bool transparent)
  {
    // The record travels as raw bytes in both forms, so T must be a plain structure that memcpy
    // may copy.
    Bytes b(sizeof *rec);
    std::memcpy(b.data(), rec, sizeof *rec);
    int rc;
    if (transparent) {
      Envelope env(b);
      rc = ioctl_transparent(sf, cmd, &env);
      // The transparent form works on the envelope's own bytes, so its answer has to be fetched
      // from there; ioctl_str() updates b directly.
      b = env.bytes;
    } else {
      rc = ioctl_str(sf, cmd, &b);
    }
    // This runs after a refusal too, so the record then holds whatever the call left in the
    // buffer.
    std::memcpy(rec, b.data(), sizeof *rec);
    return rc;
  }
};

TEST_F(VkdxbInfo, BoardCountAndVersionInBothForms)
{
  ASSERT_EQ(attach(1, 0x24, 0x30), 0);
  ASSERT_EQ(attach(2, 0x40, 0x44), 0);
  vkk::StreamFile *sf = open_kept(kInfo0);
  ASSERT_NE(sf, nullptr);
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent);
    Ddinfo_t dd;
    // The marker shows that the driver fills the whole version field: without a zero written
    // there, version[15] would still read 0x77.
    std::memset(&dd, 0x77, sizeof dd);
    ASSERT_EQ(info(sf, VELK_GETDD, &dd, transparent), 0);
    // Board 0 from the fixture plus the two attached above.
    EXPECT_EQ(dd.numbrd, 3u);
    EXPECT_EQ(dd.rsvd[11], 0x77); // left as sent
    EXPECT_STREQ(dd.version, "C");
    EXPECT_EQ(dd.version[15], 0);
  }
}

TEST_F(VkdxbInfo, BoardRecordAcrossABoot)
{
  ASSERT_EQ(attach(1, 0x1D, 0x50), 0); // attached, not booted yet
  vkk::StreamFile *sf = open_kept(kInfo0);
  ASSERT_NE(sf, nullptr);
  Bdinfo_t bd = {};
  bd.bdnum = 1;
  std::memset(bd.rsvd, 0x33, sizeof bd.rsvd);
  ASSERT_EQ(info(sf, VELK_GETBD, &bd, true), 0);
  EXPECT_EQ(bd.bdtype, VELK_BDTYPE_PRI);
  EXPECT_EQ(bd.status, VELK_BDSTATUS_NO_FEP);
  EXPECT_EQ(bd.rsvd[6], 0x33);

  ASSERT_EQ(boot_pass(), 0);
  // The answered record goes back in as the next request, with bdnum not set again.
  ASSERT_EQ(info(sf, VELK_GETBD, &bd, false), 0);
  Dxbbrd_t *b = attached(1);
  EXPECT_EQ(bd.status, VELK_BDSTATUS_RUNNING);
  EXPECT_EQ(bd.ioport, 0u);
  // The field has 32 bits, so only the low half of a 64-bit mapped address can be compared.
  EXPECT_EQ(bd.physaddr, uint32_t(reinterpret_cast<uintptr_t>(b->ram_vaddr)));
  EXPECT_EQ(bd.physsize, b->physsize);
  EXPECT_EQ(bd.physsize2, b->physsize);
  EXPECT_EQ(bd.nports, b->TotalChannels);

  bd.bdnum = 5;
  EXPECT_EQ(info(sf, VELK_GETBD, &bd, false), EINVAL);
  EXPECT_GE(console_index("NOTICE: vkdxb: GETBD: invalid board\n"), 0);
}

TEST_F(VkdxbInfo, BoardNumbersToInstances)
{
  ASSERT_EQ(attach(4, 0x23, 0x60), 0);
  vkk::StreamFile *sf = open_kept(kInfo0);
  ASSERT_NE(sf, nullptr);
  uint32_t v = 1;
  // The same word carries the board number in and the instance out: number 1 went to the second
  // board attached, which is instance 4.
  ASSERT_EQ(info(sf, VELK_BRD2INST, &v, true), 0);
  EXPECT_EQ(v, 4u);
  ASSERT_EQ(detach(4), 0);
  v = 1;
  ASSERT_EQ(info(sf, VELK_BRD2INST, &v, false), 0);
  EXPECT_EQ(int32_t(v), -1); // a freed number
  // A freed number succeeds with -1, while 32 is refused outright.
  v = 32;
  EXPECT_EQ(info(sf, VELK_BRD2INST, &v, false), EINVAL);
}

TEST_F(VkdxbInfo, RingDumpStopsAtTheRingEnd)
{
  vkk::StreamFile *sf = open_kept(kInfo0);
  ASSERT_NE(sf, nullptr);
  const Dxb_t *dxb = attached(0)->dxb;
  // A ring holds 0x20000 bytes. The second case starts at 0x1FC0 and so crosses into the next
  // 4096-byte page after 64 bytes; the last two have just 0x20000 - 0x1FFC0 = 64 and 0x20000 -
  // 0x1FFFC = 4 bytes left.
  const struct {
    uint8_t ring;
    uint32_t offset;
    uint32_t copied;
  } cases[] = {{0, 0, 128}, {1, 0xFC0 + 0x1000, 128}, {0, 0x1FFC0, 64}, {7, 0x1FFFC, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offset);
    Dxbqpage_t qp;
    std::memset(&qp, 0xA5, sizeof qp);
    qp.board = 0;
    qp.ring = c.ring;
    qp.offset = c.offset;
    ASSERT_EQ(info(sf, VELK_DUMPQPAGE, &qp, true), 0);
    // Ring 0 selects the first queue and other values the second, which is why 7 is among the
    // cases.
    const Dxbbuf_t &buf = dxb->q[c.ring == 0 ? 0 : 1].buf;
    for (uint32_t i = 0; i < VELK_QPAGE_BYTES; i++) {
      uint32_t pos = c.offset + i;
      // The page lookup happens only for i below c.copied, so pos never runs past the ring's last
      // page; beyond that the marker must have survived.
      uint8_t expect = i < c.copied ? static_cast<const uint8_t *>(
                                          buf.page[pos >> buf.pageshift].virt)[pos & buf.pagemask]
                                    : 0xA5;
      ASSERT_EQ(qp.data[i], expect) << i;
    }
  }
  Dxbqpage_t qp = {};
  // The first offset past the end is an error, not an empty dump.
  qp.offset = 0x20000;
  EXPECT_EQ(info(sf, VELK_DUMPQPAGE, &qp, false), EINVAL);
}

TEST_F(VkdxbInfo, IdentityAndLetter)
{
  ASSERT_EQ(attach(27, 0x40, 0x44), 0);
  vkk::StreamFile *sf = open_kept(kInfo0);
  ASSERT_NE(sf, nullptr);
  Velkinfo_t vi = {};
  vi.board = attached(27)->boardno;
  ASSERT_EQ(info(sf, VELK_GETINFO, &vi, true), 0);
  EXPECT_EQ(vi.instance, 27u);
  EXPECT_EQ(vi.device_id, 0x40u);
  EXPECT_EQ(vi.subsystem_id, 0x44u);
  // Letters follow the instance, not the board number: 0 to 25 give 'a' to 'z', then 26 gives 'A'
  // and 27 'B'.
  EXPECT_EQ(vi.letter, 'B');
  vi.board = 0;
  ASSERT_EQ(info(sf, VELK_GETINFO, &vi, false), 0);
  EXPECT_EQ(vi.letter, 'a');
  EXPECT_EQ(vi.total_channels, attached(0)->TotalChannels);
}

/* Port status read from vkasy's port record: masks, ALTPIN from the option block, the
 * counters; without vkasy's board record every field is 0; a missing port is EIO. */
TEST_F(VkdxbInfo, PortStatusFromTheSerialDriversRecord)
{
  vkk::StreamFile *sf = open_kept(kInfo0);
  ASSERT_NE(sf, nullptr);
  Dxbstat_t ds;
  std::memset(&ds, 0x5A, sizeof ds);
  ds.info_chan = 2;
  ds.info_brd = 0;
  ASSERT_EQ(info(sf, VELK_GETSTAT, &ds, true), 0);
  // OR-ing the fields gives zero only if every one of them is zero.
  EXPECT_EQ(ds.info_cflag | ds.info_iflag | ds.info_oflag | ds.info_mstat, 0u);
  EXPECT_EQ(ds.info_tx_data | ds.info_rx_data | ds.info_hflow, 0u);
  EXPECT_EQ(ds.rsvd[0], 0x5A); // left as sent

  static Port_t port; // zeroed like vkasy's records
  mutex_init(&port.ch_lock, "ch_lock", MUTEX_DRIVER, nullptr);
  // The inputs carry bits beyond those reported, so each mask shows: 0x12345 comes back as 0x2345,
  // 0x10005 as 0x0005, mstat 0xFF loses 0x0C and flow 0xFF loses 0x6C.
  port.cflag = 0x12345;
  port.iflag = 0x4105;
  port.oflag = 0x10005;
  port.mstat = 0xFF;
  port.flow = 0xFF;
  port.tx_count = 1234;
  port.rx_count = 5678;
  port.opts.flags = 0x0200;
  static Asynbrd_t ab;
  ab.board = attached(0);
  ab.magic = ASYNBRD_MAGIC;
  ab.port[2][PORT_SERIAL] = &port;
  Dxbbrd_t *b = attached(0);
  // The board's pointer to the serial record is changed under board_lock, here and when it is
  // removed below.
  mutex_enter(&b->board_lock);
  b->asynbrdp = &ab;
  mutex_exit(&b->board_lock);

  ASSERT_EQ(info(sf, VELK_GETSTAT, &ds, false), 0);
  EXPECT_EQ(ds.info_cflag, 0x2345u);
  EXPECT_EQ(ds.info_iflag, 0x0185u); // without 0x4000, with ALTPIN's 0x80
  EXPECT_EQ(ds.info_oflag, 0x0005u);
  EXPECT_EQ(ds.info_mstat, 0xF3u);
  EXPECT_EQ(ds.info_hflow, 0x93u);
  EXPECT_EQ(ds.info_tx_data, 1234u);
  EXPECT_EQ(ds.info_rx_data, 5678u);
  // With the option bit 0x0200 cleared, 0x80 disappears from iflag, so that bit came from the
  // option and not from the port's own flags.
  port.opts.flags = 0;
  ASSERT_EQ(info(sf, VELK_GETSTAT, &ds, false), 0);
  EXPECT_EQ(ds.info_iflag, 0x0105u);

  // Channel 3 has a null entry in the static, zeroed record, which gives EIO; channel 60 is
  // rejected as an argument instead.
  ds.info_chan = 3;
  EXPECT_EQ(info(sf, VELK_GETSTAT, &ds, false), EIO);
  ds.info_chan = 60;
  EXPECT_EQ(info(sf, VELK_GETSTAT, &ds, false), EINVAL);
  mutex_enter(&b->board_lock);
  // Unhook the record before destroying the port's mutex, so that the driver can no longer reach
  // either through the board.
  b->asynbrdp = nullptr;
  mutex_exit(&b->board_lock);
  mutex_destroy(&port.ch_lock);
}

/* Records shorter than their ioctl's are refused by the handlers; unknown commands and
 * management codes are not answered on "info". */
TEST_F(VkdxbInfo, ShortRecordsAndOtherCommandsAreRefused)
{
  // The error depends on the handler, EFAULT for some and EINVAL for others. A null note means
  // that the console is not checked. The management code is sent with its full 120 bytes, so its
  // length is not what gets it refused.
  const struct {
    const char *name;
    int cmd;
    size_t len;
    int rc;
    const char *note;
  } cases[] = {
      {"board count", VELK_GETDD, 31, EFAULT, "NOTICE: vkdxb: GETDD: mblk has wrong size\n"},
      {"board record", VELK_GETBD, 16, EFAULT, "NOTICE: vkdxb: GETBD: mblk_ptr has wrong size\n"},
      {"board number", VELK_BRD2INST, 3, EINVAL, nullptr},
      {"port status", VELK_GETSTAT, 35, EFAULT,
       "NOTICE: vkdxb: GETSTAT: mp->b_cont has wrong size\n"},
      {"ring dump", VELK_DUMPQPAGE, 139, EINVAL,
       "NOTICE: vkdxb error: dump_queue_page: bpsize(139) < sizeof(140)\n"},
      {"identity", VELK_GETINFO, 20, EINVAL,
       "NOTICE: vkdxb error: get_velkras_info: bpsize(20) < sizeof(24)\n"},
      {"a management code", GET_ADAPTER_INFO, 120, EINVAL, nullptr},
      {"an unknown command", 0x6903, 4, EINVAL, nullptr},
  };
  vkk::StreamFile *sf = open_kept(kInfo0);
  ASSERT_NE(sf, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing per case ties a note that is found to this ioctl.
    vkk::console_clear();
    Bytes b(c.len);
    EXPECT_EQ(ioctl_str(sf, c.cmd, &b), c.rc);
    if (c.note != nullptr) {
      EXPECT_GE(console_index(c.note), 0);
    }
  }
  Envelope env(Bytes(4));
  EXPECT_EQ(ioctl_transparent(sf, 0x6903, &env), EINVAL);
  // An unknown command is refused before the driver asks for any of the caller's data.
  EXPECT_TRUE(env.copied_in.empty());
}

} // namespace
} // namespace vkdxbtest
