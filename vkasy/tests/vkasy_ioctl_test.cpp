/*
 * Terminal ioctls of a port through the stream head, in the I_STR and the transparent
 * form: the speed table, the TCSETS speed rules, the request set with wrong lengths and
 * unknown commands, the modem-line bits, the option block and its transparent-print
 * packet, the synchronous statistics, the interrupt period, and a line-parameter packet
 * that cannot be sent.
 */
#include <sys/ddi.h>
#include <sys/strsubr_head.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "stvelk.h"
#include "vkasy_fixture.h"
#include "vkk/faults.h"

namespace vkasytest {
namespace {

// Reads the four bytes in host byte order. The memcpy allows an offset that is not aligned; the
// caller makes sure that off + 4 lies within the vector, as there is no check here.
uint32_t get32(const Bytes &b, size_t off)
{
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// The counterpart of get32: the 4-byte argument of an ioctl, in host byte order.
Bytes u32(uint32_t v)
{
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// Copies the object as it lies in memory, so T must be trivially copyable. The tests start their
// records from = {}, which lets a block that was set be compared byte for byte with the one read
// back.
template <typename T>
Bytes bytes_of(const T &t)
{
  Bytes b(sizeof t);
  std::memcpy(b.data(), &t, sizeof t);
  return b;
}

/* The caller's memory of a transparent ioctl: one buffer at its own address. */
class Mem : public vkk::UserMemory {
 public:
  explicit Mem(Bytes b) : buf(std::move(b)) {}
  // A range that is not wholly inside the buffer is refused before a byte moves, and the counter
  // grows just by what was really copied. Tests use the counters to see how much a request copied
  // each way.
  int copyin(uintptr_t uaddr, void *kbuf, size_t len) override
  {
    if (!inside(uaddr, len))
      return EFAULT;
    std::memcpy(kbuf, buf.data() + (uaddr - addr()), len);
    copied_in += len;
    return 0;
  }
  int copyout(const void *kbuf, uintptr_t uaddr, size_t len) override
  {
    if (!inside(uaddr, len))
      return EFAULT;
    std::memcpy(buf.data() + (uaddr - addr()), kbuf, len);
    copied_out += len;
    return 0;
  }
  // The address follows the vector's storage, so buf must keep its size while a request that was
  // given this address is running.
  uintptr_t addr() const { return reinterpret_cast<uintptr_t>(buf.data()); }

  Bytes buf;
  size_t copied_in = 0, copied_out = 0;

 private:
  // Both ends are checked: with a 4-byte buffer, a 5-byte copy from its start is refused, while 4
  // bytes from the start pass.
  bool inside(uintptr_t a, size_t len) const
  {
    return a >= addr() && a + len <= addr() + buf.size();
  }
};

// Fixture with one port held open in sf_. A test calls open_port first; str and transparent then
// send requests on that stream, and stub_ shows which packets reached the adapter.
class VkasyIoctl : public Vkasy {
 protected:
  /* A running board of the given family with one cu port open. */
  void open_port(uint16_t device_id = VKASY_MXB_DEVICE, int kind = VKASY_KIND_CU)
  {
    BoardSetup b;
    b.device_id = device_id;
    add_board(b);
    ASSERT_EQ(load_vkasy(), 0);
    ASSERT_EQ(open(kind, 0, O_NONBLOCK, &sf_), 0);
    // Waiting for the first PARAM also guarantees that the packet record is not empty when its
    // front is read below.
    ASSERT_TRUE(stub_.wait_command(SDXB_PARAM, 1));
    /* On the multiport serial family the open's last request is TXPRINT: after it the
     * record holds only what a test sends. */
    if (device_id == VKASY_MXB_DEVICE) {
      ASSERT_TRUE(stub_.wait_command(SDXB_TXPRINT, 1));
    }
    // The record holds just this open's traffic so far, so its first packet names the port's
    // channel. Tests need the number to send packets from the adapter or to write into the ring
    // themselves.
    chan_ = stub_.packets().front().chan;
  }

  void TearDown() override
  {
    // The stream is closed before the base fixture goes down, because the close still runs through
    // the driver and the board. sf_ is null when a test ended before its open succeeded.
    if (sf_ != nullptr)
      vkk::sh_close(sf_);
    Vkasy::TearDown();
  }

  /* I_STR with `in`; the answer in *out (room `room`). 0 or the error. */
  int str(int cmd, Bytes in, Bytes *out = nullptr, int room = 64)
  {
    Bytes buf = in;
    // The buffer serves for both input and answer, so it grows to the larger of the two. The
    // request still carries in.size() as its length: a 35-byte TCSETS sits in 64 bytes of memory
    // but is passed as 35, which lets the length checks be tested.
    buf.resize(std::max<size_t>(buf.size(), size_t(room)));
    // Starting at 0 makes *out empty when a failing request leaves the length alone.
    int out_len = 0, rval = 0;
    int rc = vkk::sh_ioctl_str(sf_, cmd, 0, reinterpret_cast<char *>(buf.data()), int(in.size()),
                               room, &out_len, &rval);
    if (out != nullptr)
      *out = Bytes(buf.begin(), buf.begin() + out_len);
    return rc;
  }

  int transparent(int cmd, Mem &mem)
  {
    int rval = 0;
    // The address travels as the ioctl argument and mem does the copying, so the driver gets no
    // length with this form.
    return vkk::sh_ioctl_transparent(sf_, cmd, intptr_t(mem.addr()), mem, &rval);
  }

  // Everything but c_cflag is the same in each call, so two calls in a row differ in the control
  // flags alone. Input, output and local flags are zero.
  int set_termios(uint32_t cflag)
  {
    svr4_termios_t t = {};
    t.c_cflag = cflag;
    t.c_cc[SVR4_VSTART] = 0x11;
    t.c_cc[SVR4_VSTOP] = 0x13;
    return str(SVR4_TCSETS, bytes_of(t));
  }

  uint32_t cflag()
  {
    Bytes out;
    EXPECT_EQ(str(SVR4_TCGETS, {}, &out), 0);
    // c_cflag is the third 32-bit word, after the input and output flags, hence offset 8. An
    // answer of another size gives 0 rather than a read past its end.
    return out.size() == 36 ? get32(out, 8) : 0;
  }

  // A valid block with empty strings and no option flags; tests change single fields of it.
  Opts_t default_opts() const
  {
    Opts_t o = {};
    o.pace[0] = 100;
    o.pace[1] = 50;
    o.pace[2] = 100;
    return o;
  }

  /* Waits until the adapter has taken every request sent before: a request whose reply
   * is waited for follows them on the channel. */
  void fence() { ASSERT_EQ(str(SVR4_S_IOCCLRSTATS, {}), 0); }

  // Null until open_port has succeeded, which TearDown relies on.
  vkk::StreamFile *sf_ = nullptr;
  int chan_ = -1;
};

/* Code 0-15 in CBAUD, 16-31 as CBAUD + CBAUDEXT; normal and with the fast option. */
TEST_F(VkasyIoctl, SpeedCodes)
{
  open_port();
  struct Row {
    uint32_t code, normal, fast;
  };
  // The fast option changes codes 1 to 8 alone: code 1 goes from 50 to 57600, code 9 stays at
  // 1200. Codes 25 to 31 have no speed of their own here and give 38400.
  const Row rows[] = {
      {0, 0, 0},
      {1, 50, 57600},
      {2, 75, 76800},
      {3, 110, 115200},
      {4, 134, 131657},
      {5, 150, 153600},
      {6, 200, 230400},
      {7, 300, 460800},
      {8, 600, 921600},
      {9, 1200, 1200},
      {10, 1800, 1800},
      {11, 2400, 2400},
      {12, 4800, 4800},
      {13, 9600, 9600},
      {14, 19200, 19200},
      {15, 38400, 38400},
      {16, 57600, 57600},
      {17, 76800, 76800},
      {18, 115200, 115200},
      {19, 153600, 153600},
      {20, 230400, 230400},
      {21, 307200, 307200},
      {22, 460800, 460800},
      {23, 921600, 921600},
      {24, 1228800, 1228800},
      {25, 38400, 38400},
      {26, 38400, 38400},
      {27, 38400, 38400},
      {28, 38400, 38400},
      {29, 38400, 38400},
      {30, 38400, 38400},
      {31, 38400, 38400},
  };
  for (bool fast : {false, true}) {
    Opts_t o = default_opts();
    o.flags = fast ? OPT_FAST : 0;
    ASSERT_EQ(str(VELK_SETA, bytes_of(o)), 0);
    for (const Row &r : rows) {
      // The low four bits go into CBAUD and the extension bit stands for 16: code 18 becomes 2
      // with CBAUDEXT and must give 115200.
      uint32_t c =
          SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | (r.code & 0xF) | (r.code >= 16 ? SVR4_CBAUDEXT : 0);
      // Clearing first makes the PARAM found below the one of this code. It is read without
      // fence(), so the test counts on TCSETS not returning before the adapter has received it.
      // Codes 26 to 31 leave the speed at 38400 but must still send one.
      stub_.clear();
      ASSERT_EQ(set_termios(c), 0) << r.code;
      Bytes out;
      ASSERT_EQ(str(VELK_GETBAUD, {}, &out), 0) << r.code;
      uint32_t want = fast ? r.fast : r.normal;
      EXPECT_EQ(get32(out, 0), want) << "code " << r.code << (fast ? " fast" : "");
      std::vector<Bytes> params = of(stub_.packets(), SDXB_PARAM);
      ASSERT_FALSE(params.empty());
      EXPECT_EQ(get32(params.back(), SDXB_PARAM_SPEED), want) << "PARAM of code " << r.code;
    }
  }
  /* 134 with the fast option takes the custom speed once one is set. */
  ASSERT_EQ(set_termios(SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | 4), 0);
  // The loop ended with the fast option on, which this step needs: code 4 gave 131657 there, and
  // the custom speed now takes its place.
  ASSERT_EQ(str(VELK_SETBAUD, u32(200000)), 0);
  Bytes out;
  ASSERT_EQ(str(VELK_GETBAUD, {}, &out), 0);
  EXPECT_EQ(get32(out, 0), 200000u);
}

/* Speed rules of TCSETS, each applied to a port at 38400 both ways. */
TEST_F(VkasyIoctl, TcsetsSpeedRules)
{
  open_port();
  const uint32_t base = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL;
  // The output code is in bits 0-3 and the input code in bits 16-19, so this is code 15, 38400, in
  // both directions.
  const uint32_t b38400 = 0xF | 0xF << 16;
  struct Row {
    const char *what;
    uint32_t cflag, want;
    bool hangup;
  };
  // The third row shows that a refused speed split does not refuse the request: the port stays at
  // 38400 both ways, yet CSTOPB is taken. In the last row, output code 2 with the extension,
  // 115200, is copied to the input side together with its extension bit.
  const Row rows[] = {
      {"input 0, output 9600: both 9600", base | 13, base | 13 | 13 << 16, false},
      {"same split speeds are kept", base | 13 | 13 << 16, base | 13 | 13 << 16, false},
      {"input 1200, output 9600: speed as it was", base | SVR4_CSTOPB | 13 | 9 << 16,
       base | SVR4_CSTOPB | b38400, false},
      {"output 0: every speed bit cleared, lines dropped", base | 9 << 16 | SVR4_CIBAUDEXT, base,
       true},
      {"extended output, input 0: extended input", base | SVR4_CBAUDEXT | 2,
       base | SVR4_CBAUDEXT | 2 | SVR4_CIBAUDEXT | 2 << 16, false},
  };
  for (const Row &r : rows) {
    // Each row starts afresh from 38400, because the third one expects the former speed back. The
    // lines are raised again as well, since the row with output 0 drops them.
    ASSERT_EQ(set_termios(base | b38400), 0);
    ASSERT_EQ(str(SVR4_TIOCMSET, u32(SVR4_TIOCM_DTR | SVR4_TIOCM_RTS)), 0);
    stub_.clear();
    ASSERT_EQ(set_termios(r.cflag), 0) << r.what;
    EXPECT_EQ(cflag(), r.want) << r.what;
    std::vector<Bytes> mstat = of(stub_.packets(), SDXB_MSTAT);
    ASSERT_FALSE(mstat.empty()) << r.what;
    // Byte 3 of the packet holds the line states. A modem-line packet is expected after each row,
    // with both lines up unless the output speed is 0.
    EXPECT_EQ(mstat.back()[3], r.hangup ? 0 : SDXB_M_DTR | SDXB_M_RTS) << r.what;
    // A hang-up also discards pending output, the 0x02 flush that TCFLSH 1 sends. The other rows
    // must send no flush at all.
    const std::vector<Bytes> output_flush = {{SDXB_FLUSH, 0x02, 0, 0}};
    EXPECT_EQ(of(stub_.packets(), SDXB_FLUSH), r.hangup ? output_flush : std::vector<Bytes>())
        << r.what;
  }
}

/* Every request in both forms, with wrong lengths, refusals and unknown commands. */
TEST_F(VkasyIoctl, RequestSetInBothForms)
{
  open_port();
  // Not a value an errno can take, so it cannot be confused with an expected result. Wrong-length
  // rows skip the transparent form because that form carries no length.
  const int skip = -1; // the form is not tried
  struct Row {
    const char *what;
    int cmd;
    Bytes in;
    int str_rc;
    int transp_rc;
  };
  Opts_t o = default_opts();
  svr4_termios_t tios = {};
  tios.c_cflag = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | SVR4_B9600;
  Bytes tios_b = bytes_of(tios);
  Bytes smode(12, 0);
  Bytes smode_bad = smode;
  // Twelve zero bytes are a mode the driver accepts, as FrameLimitChangesWhileAWriterWrites shows,
  // so this byte alone causes the refusal.
  smode_bad[3] = 1;
  // The rows share one open port and run in order, so what a set stores stays in force for those
  // after it. Sizes are tried right at their limits: 35, 36 and 37 bytes for VELK_SETA, 2048 and
  // 2049 for S_IOCSETMRU. Where I_STR gives 0 and the transparent column EINVAL, it is the form
  // that is refused.
  const Row rows[] = {
      {"TCGETA", SVR4_TCGETA, {}, 0, 0},
      {"TCSETA 18 bytes", SVR4_TCSETA, Bytes(18, 0), 0, EINVAL},
      {"TCSETA 17 bytes", SVR4_TCSETA, Bytes(17, 0), EINVAL, skip},
      {"TCGETS", SVR4_TCGETS, {}, 0, 0},
      {"TCSETS 36 bytes", SVR4_TCSETS, tios_b, 0, EINVAL},
      {"TCSETS 35 bytes", SVR4_TCSETS, Bytes(tios_b.begin(), tios_b.end() - 1), EINVAL, skip},
      {"TCSBRK 1", SVR4_TCSBRK, u32(1), 0, skip},
      {"TCSBRK without argument", SVR4_TCSBRK, {}, EINVAL, skip},
      {"TCFLSH 3", SVR4_TCFLSH, u32(3), EINVAL, skip},
      {"TIOCGWINSZ", SVR4_TIOCGWINSZ, {}, EINVAL, EINVAL},
      {"TIOCGSOFTCAR", SVR4_TIOCGSOFTCAR, {}, 0, EINVAL},
      {"TIOCSSOFTCAR", SVR4_TIOCSSOFTCAR, u32(0), 0, EINVAL},
      {"XIOC", SVR4_XIOC, {}, EINVAL, EINVAL},
      {"TCGETX", SVR4_TCGETX, {}, 0, 0},
      {"TCSETX 16 bytes", SVR4_TCSETX, Bytes(16, 0), 0, 0},
      {"TCSETX 15 bytes", SVR4_TCSETX, Bytes(15, 0), EINVAL, skip},
      {"VELK_GETA", VELK_GETA, {}, 0, 0},
      {"VELK_SETA 36 bytes", VELK_SETA, bytes_of(o), 0, 0},
      {"VELK_SETA 35 bytes", VELK_SETA, Bytes(35, 0), EINVAL, skip},
      {"VELK_SETA 37 bytes", VELK_SETA, Bytes(37, 0), EINVAL, skip},
      {"VELK_SETBAUD 4 bytes", VELK_SETBAUD, u32(0), 0, 0},
      {"VELK_SETBAUD 8 bytes", VELK_SETBAUD, Bytes(8, 0), EINVAL, skip},
      {"VELK_GETBAUD", VELK_GETBAUD, {}, 0, 0},
      {"VELK_GETBD", VELK_GETBD, {}, 0, 0},
      {"VELK_GCLOSE", VELK_GCLOSE, {}, EINVAL, EINVAL},
      {"VELK_SCLOSE", VELK_SCLOSE, {}, EINVAL, EINVAL},
      {"VELK_KME", VELK_KME, {}, EINVAL, EINVAL},
      {"TIOCGETD", SVR4_TIOCGETD, {}, 0, 0},
      {"TIOCSETD 0", SVR4_TIOCSETD, {0}, 0, skip},
      {"TIOCSETD 1", SVR4_TIOCSETD, {1}, EINVAL, skip},
      {"TIOCMSET 4 bytes", SVR4_TIOCMSET, u32(SVR4_TIOCM_DTR | SVR4_TIOCM_RTS), 0, 0},
      {"TIOCMBIS 3 bytes", SVR4_TIOCMBIS, Bytes(3, 0), EINVAL, skip},
      {"TIOCMGET", SVR4_TIOCMGET, {}, 0, 0},
      {"TIOCCBRK", SVR4_TIOCCBRK, {}, 0, 0},
      {"S_IOCGETMODE", SVR4_S_IOCGETMODE, {}, 0, EINVAL},
      {"S_IOCSETMODE fourth byte 1", SVR4_S_IOCSETMODE, smode_bad, EINVAL, EINVAL},
      {"S_IOCSETMODE 11 bytes", SVR4_S_IOCSETMODE, Bytes(11, 0), EINVAL, skip},
      {"S_IOCGETSTATS", SVR4_S_IOCGETSTATS, {}, 0, EINVAL},
      {"S_IOCCLRSTATS", SVR4_S_IOCCLRSTATS, {}, 0, 0},
      {"S_IOCGETSPEED", SVR4_S_IOCGETSPEED, {}, 0, EINVAL},
      {"S_IOCSETMRU 2048", SVR4_S_IOCSETMRU, u32(2048), 0, EINVAL},
      {"S_IOCSETMRU 2049", SVR4_S_IOCSETMRU, u32(2049), EINVAL, skip},
      {"S_IOCSETMTU 2049", SVR4_S_IOCSETMTU, u32(2049), EINVAL, EINVAL},
      {"S_IOCGETMCTL", SVR4_S_IOCGETMCTL, {}, 0, EINVAL},
      {"S_IOCSETDTR 4 bytes", SVR4_S_IOCSETDTR, u32(1), 0, EINVAL},
      {"EUC_WSET", SVR4_EUC_WSET, {}, 0, 0},
      {"EUC_OXLON", SVR4_EUC_OXLON, {}, 0, 0},
      {"unknown command", 0x1234, {}, EINVAL, EINVAL},
  };
  for (const Row &r : rows) {
    if (r.str_rc != skip) {
      EXPECT_EQ(str(r.cmd, r.in), r.str_rc) << r.what << " (I_STR)";
    }
    if (r.transp_rc != skip) {
      Bytes mem_in = r.in;
      // Gets have no input in the table but need room for their record. With 64 bytes behind the
      // address, an expected EINVAL is not hidden by an EFAULT from the test's own memory.
      mem_in.resize(64, 0);
      Mem mem(mem_in);
      EXPECT_EQ(transparent(r.cmd, mem), r.transp_rc) << r.what << " (transparent)";
    }
  }
}

/* The reply of a get is the same in both forms; the transparent one copies its record in
 * first and then out. */
TEST_F(VkasyIoctl, GetsInBothFormsAgree)
{
  // The board is of another family, so open_port does not wait for a TXPRINT packet.
  open_port(0x41, VKASY_KIND_TTY);
  struct Row {
    const char *what;
    int cmd;
    size_t len;
  };
  const Row rows[] = {
      {"TCGETX", SVR4_TCGETX, 16},       {"VELK_GETA", VELK_GETA, 36},
      {"VELK_GETBAUD", VELK_GETBAUD, 4}, {"VELK_GETBD", VELK_GETBD, 32},
      {"TIOCMGET", SVR4_TIOCMGET, 4},
  };
  for (const Row &r : rows) {
    Bytes out;
    ASSERT_EQ(str(r.cmd, {}, &out), 0) << r.what;
    EXPECT_EQ(out.size(), r.len) << r.what;
    // The memory is exactly one record long, so a copy of more bytes in one piece fails with
    // EFAULT. The 0xEE filling shows up in the comparison if part of the record is not written.
    Mem mem(Bytes(r.len, 0xEE));
    ASSERT_EQ(transparent(r.cmd, mem), 0) << r.what;
    EXPECT_EQ(mem.copied_in, r.len) << r.what;
    EXPECT_EQ(mem.copied_out, r.len) << r.what;
    EXPECT_EQ(mem.buf, out) << r.what;
  }
  /* A tty port on a board of another family starts with CRTSXOFF and CRTSCTS. */
  Bytes x;
  ASSERT_EQ(str(SVR4_TCGETX, {}, &x), 0);
  EXPECT_EQ(x[0] | x[1] << 8, SVR4_RTSXOFF | SVR4_CTSXON);
  Bytes bd;
  ASSERT_EQ(str(VELK_GETBD, {}, &bd), 0);
  EXPECT_EQ(bd[20] | bd[21] << 8, 0x0138);
}

/* termiox flags become the adapter's flow bits and come back. */
TEST_F(VkasyIoctl, TermioxFlow)
{
  open_port();
  struct Row {
    uint16_t hflag;
    uint8_t flow;
  };
  // Each row replaces the flags of the one before: after RTSXOFF, the CTSXON row must give the CTS
  // bit alone. The 0x000F row sets all four together.
  const Row rows[] = {
      {SVR4_RTSXOFF, SDXB_FLOW_RTS_IN},
      {SVR4_CTSXON, SDXB_FLOW_CTS_OUT},
      {SVR4_DTRXOFF, SDXB_FLOW_DTR_IN},
      {SVR4_CDXON, SDXB_FLOW_CD_OUT},
      {0x000F, SDXB_FLOW_RTS_IN | SDXB_FLOW_CTS_OUT | SDXB_FLOW_DTR_IN | SDXB_FLOW_CD_OUT},
      {0, 0},
  };
  for (const Row &r : rows) {
    svr4_termiox_t x = {};
    x.x_hflag = r.hflag;
    stub_.clear();
    Mem mem(bytes_of(x));
    ASSERT_EQ(transparent(SVR4_TCSETX, mem), 0);
    std::vector<Bytes> params = of(stub_.packets(), SDXB_PARAM);
    // Clearing the flags is checked by the value read back; the packet is checked for the other
    // rows.
    if (r.hflag != 0) {
      ASSERT_EQ(params.size(), 1u) << r.hflag;
      EXPECT_EQ(params[0][SDXB_PARAM_FLOW], r.flow) << r.hflag;
    }
    Bytes out;
    ASSERT_EQ(str(SVR4_TCGETX, {}, &out), 0);
    EXPECT_EQ(out[0] | out[1] << 8, r.hflag);
  }
}

/* TIOCMGET and S_IOCGETMCTL from the modem status the adapter reports. */
TEST_F(VkasyIoctl, ModemLineBits)
{
  open_port();
  ASSERT_EQ(str(SVR4_TIOCSSOFTCAR, u32(1)), 0); // a status without CD hangs nothing up
  struct Row {
    uint8_t mstat;
    uint32_t tiocm, mctl;
  };
  // In the first row TIOCMGET adds DTR and RTS (0x006), CTS (0x020) and CD (0x040) to 0x066.
  // S_IOCGETMCTL reports CTS as 0x20 and CD as 0x08, together 0x28, and leaves out the other
  // lines.
  const Row rows[] = {
      {SDXB_M_DTR | SDXB_M_RTS | SDXB_M_CTS | SDXB_M_CD, 0x066, 0x28},
      {SDXB_M_DSR, 0x100, 0},
      {SDXB_M_RI, 0x080, 0},
      {SDXB_M_CTS, 0x020, 0x20},
      {0, 0, 0},
  };
  for (const Row &r : rows) {
    stub_.send(chan_, {SDXB_MSTAT, 0, r.mstat, 0});
    // The status arrives through the peer's thread and the poll thread, so a get issued at once
    // could still see the previous row's lines.
    ASSERT_TRUE(wait_port(0, [&](const Port_t &p) { return p.mstat == r.mstat; }));
    Bytes out;
    ASSERT_EQ(str(SVR4_TIOCMGET, {}, &out), 0);
    EXPECT_EQ(get32(out, 0), r.tiocm) << int(r.mstat);
    ASSERT_EQ(str(SVR4_S_IOCGETMCTL, {}, &out), 0);
    EXPECT_EQ(get32(out, 0), r.mctl) << int(r.mstat);
  }
}

/* Modem-line sets, breaks, soft carrier and flushes, by the requests they send. */
TEST_F(VkasyIoctl, RequestsToPackets)
{
  open_port();
  struct Row {
    const char *what;
    int cmd;
    Bytes in;
    int command;    // the SDXB command looked for, -1 none
    Bytes expected; // its last packet, when given
  };
  // The modem-line rows build on each other, from both lines up after the open: RTS drops, RTS
  // returns, DTR drops, then both are set. The break length is little-endian, so 0xFA, 0 is 250.
  // In PAUSE, byte 1 stops and byte 2 restarts, with 0x01 for output and 0x10 for input.
  const Row rows[] = {
      {"TIOCMBIC RTS drops RTS",
       SVR4_TIOCMBIC,
       u32(SVR4_TIOCM_RTS),
       SDXB_MSTAT,
       {SDXB_MSTAT, 0x03, 0xFF, SDXB_M_DTR}},
      {"TIOCMBIS RTS raises it again",
       SVR4_TIOCMBIS,
       u32(SVR4_TIOCM_RTS),
       SDXB_MSTAT,
       {SDXB_MSTAT, 0x03, 0xFF, SDXB_M_DTR | SDXB_M_RTS}},
      {"S_IOCSETDTR 0 drops DTR",
       SVR4_S_IOCSETDTR,
       u32(0),
       SDXB_MSTAT,
       {SDXB_MSTAT, 0x03, 0xFF, SDXB_M_RTS}},
      {"TIOCMSET DTR|RTS",
       SVR4_TIOCMSET,
       u32(SVR4_TIOCM_DTR | SVR4_TIOCM_RTS),
       SDXB_MSTAT,
       {SDXB_MSTAT, 0x03, 0xFF, SDXB_M_DTR | SDXB_M_RTS}},
      {"TCSBRK 0 sends a 250 ms break",
       SVR4_TCSBRK,
       u32(0),
       SDXB_BREAK,
       {SDXB_BREAK, 0x02, 0xFA, 0}},
      {"TCSBRK 1 sends nothing", SVR4_TCSBRK, u32(1), -1, {}},
      {"TIOCSBRK sends a break", SVR4_TIOCSBRK, {}, SDXB_BREAK, {SDXB_BREAK, 0x02, 0xFA, 0}},
      {"TIOCCBRK sends nothing", SVR4_TIOCCBRK, {}, -1, {}},
      {"S_IOCCLRSTATS asks for the line errors",
       SVR4_S_IOCCLRSTATS,
       {},
       SDXB_LERR,
       {SDXB_LERR, 0x07, 0xE8, 0x03}},
      {"TIOCSSOFTCAR needs no request", SVR4_TIOCSSOFTCAR, u32(1), -1, {}},
      {"TCXONC 0 stops the output", SVR4_TCXONC, u32(0), SDXB_PAUSE, {SDXB_PAUSE, 0x01, 0, 0}},
      {"TCXONC 1 restarts it", SVR4_TCXONC, u32(1), SDXB_PAUSE, {SDXB_PAUSE, 0, 0x01, 0}},
      {"TCXONC 2 stops the input", SVR4_TCXONC, u32(2), SDXB_PAUSE, {SDXB_PAUSE, 0x10, 0, 0}},
      {"VELK_TCXONC 3 restarts it", VELK_TCXONC, u32(3), SDXB_PAUSE, {SDXB_PAUSE, 0, 0x10, 0}},
      {"TCXONC 4 does nothing", SVR4_TCXONC, u32(4), -1, {}},
      {"TCFLSH 0 flushes the input", SVR4_TCFLSH, u32(0), SDXB_FLUSH, {SDXB_FLUSH, 0x01, 0, 0}},
      {"TCFLSH 1 flushes the output", SVR4_TCFLSH, u32(1), SDXB_FLUSH, {SDXB_FLUSH, 0x02, 0, 0}},
      {"TCFLSH 2 flushes both", SVR4_TCFLSH, u32(2), SDXB_FLUSH, {SDXB_FLUSH, 0x03, 0, 0}},
  };
  for (const Row &r : rows) {
    stub_.clear();
    ASSERT_EQ(str(r.cmd, r.in), 0) << r.what;
    // The record is read only after the adapter has caught up; otherwise a packet still on its way
    // would be missed, or would count for the next row.
    fence();
    std::vector<Bytes> pk = r.command >= 0 ? of(stub_.packets(), r.command) : std::vector<Bytes>{};
    if (r.command < 0) {
      // The fence itself sends an LERR request, so the record is not empty even here. The rows
      // without a packet therefore look for these four commands by name.
      for (int c : {SDXB_BREAK, SDXB_MSTAT, SDXB_PAUSE, SDXB_FLUSH})
        EXPECT_EQ(count(stub_.packets(), c), 0u) << r.what;
      continue;
    }
    ASSERT_FALSE(pk.empty()) << r.what;
    EXPECT_EQ(pk.back(), r.expected) << r.what;
  }
  Bytes out;
  // The table's TIOCSSOFTCAR row set the soft carrier to 1; no later row changes it, so it must be
  // visible both in the answer and in the port's state.
  ASSERT_EQ(str(SVR4_TIOCGSOFTCAR, {}, &out), 0);
  EXPECT_EQ(get32(out, 0), 1u);
  EXPECT_TRUE(wait_port(0, [](const Port_t &p) { return (p.ch_state & CH_FORCED_CARRIER) != 0; }));
}

/* The option block reaches the adapter as the transparent-print packet; strings longer
 * than their 8-byte fields are refused before anything is stored or sent. */
TEST_F(VkasyIoctl, OptionBlockToPacket16)
{
  open_port();
  Opts_t o = default_opts();
  o.pace[0] = 0x1234;
  o.pace[1] = 7;
  o.pace[2] = 0xBEEF;
  o.len1 = 3;
  // Eight characters fill the field with no terminator, the longest string that is still accepted.
  o.len2 = 8;
  std::memcpy(o.str1, "\x1b[5", 3);
  std::memcpy(o.str2, "ABCDEFGH", 8);
  stub_.clear();
  Mem mem(bytes_of(o));
  ASSERT_EQ(transparent(VELK_SETA, mem), 0);
  fence();
  std::vector<Bytes> tp = of(stub_.packets(), SDXB_TXPRINT);
  ASSERT_EQ(tp.size(), 1u);
  // The command is in byte 0. From byte 4 come the three pace words, little-endian (0x1234 as 34
  // 12), then both lengths in bytes 10 and 11. The strings start at 12 and 40, and everything else
  // must be zero.
  Bytes want(80, 0);
  want[0] = 16;
  const uint8_t head[] = {0x34, 0x12, 7, 0, 0xEF, 0xBE, 3, 8};
  std::memcpy(want.data() + 4, head, sizeof head);
  std::memcpy(want.data() + 12, "\x1b[5", 3);
  std::memcpy(want.data() + 40, "ABCDEFGH", 8);
  EXPECT_EQ(tp[0], want);
  Bytes back;
  ASSERT_EQ(str(VELK_GETA, {}, &back), 0);
  EXPECT_EQ(back, bytes_of(o));

  // Nine is the first length past the field, tried for each string alone; 255 is the largest the
  // length byte can hold.
  for (auto [len1, len2] : {std::pair{9, 0}, std::pair{0, 9}, std::pair{255, 255}}) {
    Opts_t bad = o;
    bad.len1 = uint8_t(len1);
    bad.len2 = uint8_t(len2);
    stub_.clear();
    EXPECT_EQ(str(VELK_SETA, bytes_of(bad)), EINVAL) << len1 << "/" << len2;
    Mem bad_mem(bytes_of(bad));
    EXPECT_EQ(transparent(VELK_SETA, bad_mem), EINVAL) << len1 << "/" << len2;
    fence();
    // A refused block must cause neither a transparent-print nor a line-parameter packet.
    EXPECT_EQ(count(stub_.packets(), SDXB_TXPRINT) + count(stub_.packets(), SDXB_PARAM), 0u);
  }
  // The block accepted earlier is still in force after all the refusals.
  ASSERT_EQ(str(VELK_GETA, {}, &back), 0);
  EXPECT_EQ(back, bytes_of(o));
}

/* In synchronous framing the frame limit becomes the write queue's packet sizes, set while
 * a writer on another descriptor of the stream writes frames: under the stream's lock, the
 * stream head reads them whole. */
TEST_F(VkasyIoctl, FrameLimitChangesWhileAWriterWrites)
{
  open_port();
  vkk::StreamFile *writer_sf = nullptr;
  // A second descriptor on the same port, so the writer and the ioctls meet on one stream.
  ASSERT_EQ(open(VKASY_KIND_CU, 0, O_NONBLOCK, &writer_sf), 0);
  ASSERT_EQ(str(SVR4_S_IOCSETMODE, Bytes(12, 0)), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    vkk::UserContext uc;
    // At 64 bytes a frame is below the smallest limit set here, 100, so it fits whichever limit is
    // in force.
    const std::string frame(64, 'f');
    while (!stop) {
      size_t done = 0;
      int rc = vkk::sh_write(writer_sf, frame.data(), frame.size(), &done);
      // EAGAIN is normal on a non-blocking descriptor when the stream is full, so the writer tries
      // again; another error ends it.
      if (rc != 0 && rc != EAGAIN)
        return;
    }
  });
  uint32_t mtu = 100;
  // The limits run 100, 197 and so on up to 2040. The loop leaves mtu at 2137, one step beyond the
  // last value set, which is why the check below subtracts 97.
  for (; mtu < 2048; mtu += 97)
    EXPECT_EQ(str(SVR4_S_IOCSETMTU, u32(mtu)), 0);
  stop = true;
  writer.join();
  queue_t *wq = &writer_sf->sd->sd_q[SD_DRV_WQ];
  ssize_t min = 0, max = 0;
  ASSERT_EQ(strqget(wq, QMINPSZ, 0, &min), 0);
  ASSERT_EQ(strqget(wq, QMAXPSZ, 0, &max), 0);
  EXPECT_EQ(min, 1);
  EXPECT_EQ(max, ssize_t(mtu - 97));
  vkk::sh_close(writer_sf);
}

/* The synchronous statistics from the adapter's line-error counters, in their order. */
TEST_F(VkasyIoctl, Statistics)
{
  open_port();
  Bytes lerr(SDXB_LERR_REPLY_LEN, 0);
  lerr[0] = SDXB_LERR;
  for (uint32_t i = 0; i < SDXB_NLERR; i++) {
    // Counter i holds 10 + i, so each value in the answer tells which counter it came from.
    uint32_t v = 10 + i; // counter i
    std::memcpy(lerr.data() + 4 + 4 * i, &v, 4);
  }
  stub_.send(chan_, lerr);
  // The packet comes in asynchronously; once counter 10 holds its 20, the counters can be read.
  ASSERT_TRUE(wait_port(0, [](const Port_t &p) { return p.lerr[10] == 20; }));
  Bytes out;
  ASSERT_EQ(str(SVR4_S_IOCGETSTATS, {}, &out, 64), 0);
  ASSERT_EQ(out.size(), 52u);
  // Words 4 and 5 are counters 7 and 8, word 8 is counter 0, word 9 is counter 9 and word 12 is
  // counter 1. Words 10 and 11 are sums: counters 7 and 2 give 29, counters 9 and 10 give 39.
  const uint32_t want[13] = {0, 0, 0, 0, 17, 18, 0, 0, 10, 19, 17 + 12, 19 + 20, 11};
  for (size_t i = 0; i < 13; i++)
    EXPECT_EQ(get32(out, 4 * i), want[i]) << "word " << i;
  ASSERT_EQ(str(SVR4_S_IOCCLRSTATS, {}), 0);
  ASSERT_EQ(str(SVR4_S_IOCGETSTATS, {}, &out, 64), 0);
  EXPECT_EQ(out, Bytes(52, 0));
}

/* The interrupt period is taken only by an interrupting board, and only within 1-1000 ms. */
TEST_F(VkasyIoctl, InterruptPeriod)
{
  open_port();
  Ghd_t ghd = {};
  ghd.intr_period = 10;
  // The record lives on this function's stack, so the board must let go of it before the test
  // returns; the fixture's teardown runs after that.
  board_->ghd = &ghd;
  board_->use_interrupts = 1;
  struct Row {
    uint32_t ms;
    int rc;
    uint32_t after;
  };
  // A refused value leaves the period as it was: 1001 after 1000 still reads 1000. 0xFFFFFFFF
  // checks that the value is not taken as a negative number that slips under the upper limit.
  const Row rows[] = {
      {0, EINVAL, 10}, {1, 0, 1}, {1000, 0, 1000}, {1001, EINVAL, 1000}, {0xFFFFFFFF, EINVAL, 1000},
      {25, 0, 25}};
  for (const Row &r : rows) {
    EXPECT_EQ(str(VELK_SEDELAY, u32(r.ms)), r.rc) << r.ms;
    Bytes out;
    ASSERT_EQ(str(VELK_GEDELAY, {}, &out), 0);
    EXPECT_EQ(get32(out, 0), r.after) << r.ms;
  }
  Mem mem(u32(40));
  EXPECT_EQ(transparent(VELK_SEDELAY, mem), 0);
  EXPECT_EQ(ghd.intr_period, 40u);
  board_->use_interrupts = 0;
  ghd.intr_period = 0;
  // 10 is within the range, so the refusal comes from the board not using interrupts.
  EXPECT_EQ(str(VELK_SEDELAY, u32(10)), EINVAL);
  EXPECT_EQ(ghd.intr_period, 0u);
  board_->ghd = nullptr;
}

/* A line-parameter packet that finds no room in the ring fails the request. */
TEST_F(VkasyIoctl, ParamNotSentIsAnError)
{
  open_port();
  // The adapter has to be still before the ring is filled; a round in progress would make room
  // again behind the test's back.
  pause_adapter();
  const Bytes filler(4096, 0); // SYNC, no reply asked
  int sent = 0;
  // Held over the check and the write together, so that no other sender takes the room in between.
  mutex_enter(&board_->board_lock);
  // Falling sizes close the gaps: when 4096 bytes no longer fit, smaller packets take the rest,
  // until not even 4 bytes find room. A zero from dxb_space_avail means that the packet fits.
  for (int len : {4096, 512, 64, 4}) {
    while (dxb_space_avail(board_->dxb, chan_, len, 0, 1) == 0) {
      dxb_cdata(board_->dxb, chan_, SDXB_CDATA_FLAG, len, 0);
      dxb_write_ctrl_block(board_->dxb, filler.data(), len);
      dxb_write_done(board_->dxb);
      sent++;
    }
  }
  mutex_exit(&board_->board_lock);
  ASSERT_GT(sent, 0);
  const uint32_t c = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | 14;
  EXPECT_EQ(set_termios(c), EAGAIN);
  EXPECT_EQ(str(SVR4_TIOCMSET, u32(SVR4_TIOCM_DTR)), EAGAIN);
  adapter_paused_ = false;
  // All fillers must have arrived before the record is cleared; by then the ring has room again.
  ASSERT_TRUE(stub_.wait(
      [&](const std::vector<Packet> &pk) { return count(pk, SDXB_SYNC) >= size_t(sent); }));
  stub_.clear();
  // The same settings are sent once more and must produce a PARAM. Had the failed attempt counted
  // as done, this call would find nothing changed and send none. Code 14 is 19200.
  EXPECT_EQ(set_termios(c), 0);
  std::vector<Bytes> params = of(stub_.packets(), SDXB_PARAM);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(get32(params[0], SDXB_PARAM_SPEED), 19200u);
}

/* A transparent request that finds no memory for its state is kept and runs again when
 * memory comes back; the caller sees it succeed. */
TEST_F(VkasyIoctl, TransparentRequestRetriedAfterMemoryShortage)
{
  open_port();
  Port_t *p = port(0);
  // The write queue is found through the port's read queue pointer, which is read under the port's
  // lock.
  mutex_enter(&p->ch_lock);
  queue_t *wq = WR(p->rdq);
  mutex_exit(&p->ch_lock);
  /* While the board does not run, the write service leaves the queued request alone. */
  vkdxb_set_board_state(board_, DXBBRD_STATE_IDLE);
  Opts_t o = default_opts();
  o.pace[0] = 77;
  Mem mem(bytes_of(o));
  int rc = -1;
  // The request gets a thread of its own because the call blocks until it is answered, and the
  // answer needs the steps below. rc is read after the join.
  std::thread caller([&] {
    vkk::UserContext uc;
    rc = transparent(VELK_SETAW, mem);
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (qsize(wq) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(qsize(wq), 1);
  // Armed only once the request is on the queue, so that the single failure hits the driver's
  // handling of it and not the allocations that brought it there.
  vkk::fail_next_allocations(1);
  // The state changes before the queue is enabled; the other way round, the service could run
  // while the board is still idle and leave the request lying.
  vkdxb_set_board_state(board_, DXBBRD_STATE_RUNNING);
  qenable(wq);
  caller.join();
  EXPECT_EQ(rc, 0);
  // The block was copied in exactly once, so the retry did not repeat a copy.
  EXPECT_EQ(mem.copied_in, sizeof o);
  Bytes back;
  ASSERT_EQ(str(VELK_GETA, {}, &back), 0);
  EXPECT_EQ(back, bytes_of(o));
}

} // namespace
} // namespace vkasytest
