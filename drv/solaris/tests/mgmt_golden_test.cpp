// Byte images of records filled through the structs, written out by hand from
// the wire layout, so that an error shared by the record table and its layout
// checks still shows.  The images are little-endian, the hosts' byte order.

#include <bit>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "adapter_types.h"
#include "mgmt_codes.h"
#include "mgmt_header.h"
#include "mgmt_records.h"

static_assert(std::endian::native == std::endian::little);

namespace {

template <class T>
std::vector<dxb_uint8> bytes_of(const T &rec, std::size_t from = 0, std::size_t len = sizeof(T))
{
  const auto *p = reinterpret_cast<const dxb_uint8 *>(&rec);
  return {p + from, p + from + len};
}

template <class T>
T zeroed()
{
  T rec;
  std::memset(&rec, 0, sizeof rec);
  return rec;
}

TEST(MgmtGolden, Ds1Config)
{
  auto c = zeroed<ds1_config_t>();
  c.coding = LINE_CODE_B8ZS;
  c.framing = FRAME_D4;
  c.if_type = LOOP_HAUL;
  c.long_haul_lbo = LBO_22_5_DB;
  c.short_haul_len = SH_533_655;
  c.signalling = PRI_NI2;
  c.wink_digits = 7;
  c.clocking = TIMING_LOCAL;
  c.jitter_atten = JITTER_AUTO;
  c.eq_gain_limit = EGL_HIGH;
  c.leased_mask = DS1_LEASED_UPDATE | 0x00FF0001;
  c.nfas_master_port = NFAS_MODIFY_BIT | NFAS_PORT1;
  c.nfas_interface_id = 0x12345678;

  const std::vector<dxb_uint8> golden = {
      0x01, 0x00, 0x00, 0x00, // coding
      0x02, 0x00, 0x00, 0x00, // framing
      0x03, 0x00, 0x00, 0x00, // if_type
      0x04, 0x00, 0x00, 0x00, // long_haul_lbo
      0x05, 0x00, 0x00, 0x00, // short_haul_len
      0x21, 0x00, 0x00, 0x00, // signalling
      0x07, 0x00, 0x00, 0x00, // wink_digits
      0x02, 0x00, 0x00, 0x00, // clocking
      0x03, 0x00, 0x00, 0x00, // jitter_atten
      0x02, 0x00, 0x00, 0x00, // eq_gain_limit
      0x01, 0x00, 0xFF, 0x80, // leased_mask
      0x02, 0x00, 0x00, 0x80, // nfas_master_port
      0x78, 0x56, 0x34, 0x12, // nfas_interface_id
  };
  EXPECT_EQ(bytes_of(c), golden);
}

TEST(MgmtGolden, AdapterInfo)
{
  auto a = zeroed<adapter_info_t>();
  a.board_type = ADAPTER_QBY_ST;
  a.port_count = 4;
  a.channels_per_port = 2;
  a.memory_size = 0x00200000;
  a.fep_version = 0x31303041; /* "100A" */
  a.csc_version = 0x32313042; /* "210B" */
  a.pump_version = 0x01020043;
  a.main_board_revision = 0x0A;
  std::memcpy(a.main_board_serial, "MB-1", 4);
  a.daughter_card_revision = 0x0B;
  std::memcpy(a.daughter_card_serial, "DC-2", 4);
  std::memcpy(a.part_number, "PN-3", 4);

  std::vector<dxb_uint8> golden = {
      0x71, 0x00, 0x00, 0x00, // board_type
      0x04, 0x00, 0x00, 0x00, // port_count
      0x02, 0x00, 0x00, 0x00, // channels_per_port
      0x00, 0x00, 0x20, 0x00, // memory_size
      0x41, 0x30, 0x30, 0x31, // fep_version
      0x42, 0x30, 0x31, 0x32, // csc_version
      0x43, 0x00, 0x02, 0x01, // pump_version
      0x0A, 0x00, 0x00, 0x00, // main_board_revision
  };
  const dxb_uint8 mb[32] = {'M', 'B', '-', '1'};
  golden.insert(golden.end(), mb, mb + 32); // main_board_serial
  const dxb_uint8 dc_rev[4] = {0x0B, 0x00, 0x00, 0x00};
  golden.insert(golden.end(), dc_rev, dc_rev + 4); // daughter_card_revision
  const dxb_uint8 dc[32] = {'D', 'C', '-', '2'};
  golden.insert(golden.end(), dc, dc + 32); // daughter_card_serial
  const dxb_uint8 pn[20] = {'P', 'N', '-', '3'};
  golden.insert(golden.end(), pn, pn + 20); // part_number
  ASSERT_EQ(golden.size(), 120u);
  EXPECT_EQ(bytes_of(a), golden);
}

TEST(MgmtGolden, SerialStatus)
{
  auto s = zeroed<serial_status_t>();
  s.port_state = SERIAL_OPEN;
  s.frame_mode = SERIAL_FRAME_SYNC_HDLC;
  s.in_flow_type[SERIAL_IN_FLOW_XONXOFF_INDEX] = SERIAL_FLOW_ENABLED;
  s.in_flow_type[SERIAL_IN_FLOW_PAD_INDEX] = SERIAL_FLOW_DISABLED;
  s.out_flow_type[SERIAL_OUT_FLOW_CTS_INDEX] = SERIAL_FLOW_ENABLED;
  s.in_flow_state[SERIAL_IN_FLOW_RTS_INDEX] = SERIAL_FLOW_ASSERTED;
  s.out_flow_state[SERIAL_OUT_FLOW_PAD_INDEX] = SERIAL_FLOW_DEASSERTED;
  s.mdm_sig_state[SERIAL_SIGNAL_RTS] = SERIAL_SIGNAL_ASSERTED;
  s.mdm_sig_state[SERIAL_SIGNAL_DCD] = SERIAL_SIGNAL_ASSERTED;
  s.mdm_sig_state[SERIAL_SIGNAL_PAD2] = SERIAL_SIGNAL_DEASSERTED;
  s.in_speed = 115200;
  s.out_speed = 9600;
  s.autobaud = SERIAL_AUTOBAUD_ENABLED;
  s.data_bits = SERIAL_DATABITS_7;
  s.stop_bits = SERIAL_STOPBITS_ONEANDONEHALF;
  s.parity = SERIAL_PARITY_MARK;

  const std::vector<dxb_uint8> golden = {
      0x02, 0x00, 0x00, 0x00,                         // port_state
      0x04, 0x00, 0x00, 0x00,                         // frame_mode
      0x02, 0x00, 0x00, 0x01,                         // in_flow_type
      0x00, 0x02, 0x00, 0x00,                         // out_flow_type
      0x00, 0x02, 0x00, 0x00,                         // in_flow_state
      0x00, 0x00, 0x00, 0x01,                         // out_flow_state
      0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, // mdm_sig_state
      0x00, 0xC2, 0x01, 0x00,                         // in_speed
      0x80, 0x25, 0x00, 0x00,                         // out_speed
      0x02, 0x00, 0x00, 0x00,                         // autobaud
      0x02, 0x00, 0x00, 0x00,                         // data_bits
      0x03, 0x00, 0x00, 0x00,                         // stop_bits
      0x05, 0x00, 0x00, 0x00,                         // parity
  };
  EXPECT_EQ(bytes_of(s), golden);
}

// Entry 7, the last, of the BRI directory and the count word behind it.
TEST(MgmtGolden, BriDirectoryEntry7)
{
  auto b = zeroed<getset_bri_config_t>();
  b.port = 3;
  bri_directory_t &e = b.config.directory[MSN_MAX - 1];
  std::memcpy(e.number, "5551234", 8);
  std::memcpy(e.sub_address, "42", 3);
  std::memcpy(e.spid, "01555123400101", 15);
  b.config.dir_count = BRI_DIR_UPDATE | 8;

  // Envelope bytes 516 to 595: the port word comes first, so entry 7 of
  // the record (at 12 + 7 * 72 = 516) lies at 520 in the envelope.
  std::vector<dxb_uint8> golden(80, 0x00);
  const char number[] = "5551234";
  const char sub_address[] = "42";
  const char spid[] = "01555123400101";
  std::memcpy(&golden[4], number, sizeof number);                // envelope 520
  std::memcpy(&golden[4 + 24], sub_address, sizeof sub_address); // 544
  std::memcpy(&golden[4 + 48], spid, sizeof spid);               // 568
  golden[76] = 0x08;                                             // dir_count, envelope 592
  golden[79] = 0x80;

  EXPECT_EQ(bytes_of(b, 516, 80), golden);
  EXPECT_EQ(bytes_of(b, 0, 4), (std::vector<dxb_uint8>{0x03, 0x00, 0x00, 0x00}));
}

TEST(MgmtGolden, TraceHeader)
{
  auto t = zeroed<TRACE_HEADER_T>();
  t.data_type = DCHAN_RXTX_DATA;
  t.channel = 3;
  t.port = 2;
  t.sequence = 0x01020304;
  t.time_stamp.seconds = 0x11223344;
  t.time_stamp.mseconds = 999;
  t.length = 17;
  t.status = 0xCAFE;
  const dxb_uint8 frame[TRC_HDR_PAYLOAD_LEN] = {0x02, 0x01, 0x7F, 0x08};
  std::memcpy(t.payload, frame, sizeof frame);

  const std::vector<dxb_uint8> golden = {
      0xA5, 0x00, 0x00, 0x00, // data_type
      0x03, 0x00, 0x00, 0x00, // channel
      0x02, 0x00, 0x00, 0x00, // port
      0x04, 0x03, 0x02, 0x01, // sequence
      0x44, 0x33, 0x22, 0x11, // time_stamp.seconds
      0xE7, 0x03, 0x00, 0x00, // time_stamp.mseconds
      0x11, 0x00, 0x00, 0x00, // length
      0xFE, 0xCA, 0x00, 0x00, // status
      0x02, 0x01, 0x7F, 0x08, // payload
  };
  EXPECT_EQ(bytes_of(t), golden);
}

TEST(MgmtGolden, MessageHeader)
{
  mgmt_msg_header h{};
  h.board = 1;
  h.command = SET_DS1_CONFIG;
  h.request_length = sizeof(getset_ds1_config_t);
  h.response_length = 0;
  h.error = 0;
  h.header_length = MGMT_HEADER_LEN;

  const std::vector<dxb_uint8> golden = {
      0x01, 0x00, 0x00, 0x00, // board
      0x21, 0x90,             // command
      0x38, 0x00,             // request length 56
      0x00, 0x00,             // response length
      0x00,                   // error
      0x0C,                   // header length
  };
  EXPECT_EQ(bytes_of(h), golden);
}

// Every record is packed: each field starts where the one before it ends, the
// last ends at the record's size, and every u32 lies on a multiple of 4.
TEST(MgmtRecords, FieldsTileEveryRecordWithoutGaps)
{
  for (const mgmt_record_desc *rec : mgmt_records) {
    SCOPED_TRACE(rec->name);
    dxb_uint32 next = 0;
    for (const mgmt_field_desc &f : *rec) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(f.offset, next);
      const bool word = f.kind == mgmt_field_kind::u32 || f.kind == mgmt_field_kind::u32s;
      if (word) {
        EXPECT_EQ(f.offset % 4, 0u);
      }
      if (f.nested != nullptr) {
        EXPECT_EQ(f.size, f.count * f.nested->size);
      }
      next = f.offset + f.size;
    }
    EXPECT_EQ(next, rec->size);
  }
}

} // namespace
