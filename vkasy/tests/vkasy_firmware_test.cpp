/*
 * The driver against the simulated firmware's serial services and their line model: the
 * carrier that a modem raises after DTR, a null-modem cable between a dial-out and a
 * dial-in port, and the hang-up when the far end drops.
 */
#include "vkasy_fixture.h"
#include "vkk/clock.h"

namespace vkasytest {
namespace {

TEST_F(Vkasy, ModemRaisesCarrierAfterDtrAndTtyOpenGoesOn)
{
  vkk::clock_set_timescale(10);
  add_board({.firmware = true});
  ASSERT_EQ(load_vkasy(), 0);
  fw_->plug_modem(2, 1.0);
  AsyncOpen tty(dev(VKASY_KIND_TTY, 2), 0);
  EXPECT_EQ(tty.result(), 0);
  EXPECT_TRUE(port(2)->mstat & SDXB_M_CD);
}

TEST_F(Vkasy, NullModemDialOutBringsCarrierToDialIn)
{
  add_board({.firmware = true});
  ASSERT_EQ(load_vkasy(), 0);
  fw_->plug_null_modem(0, 1);
  AsyncOpen tty(dev(VKASY_KIND_TTY, 1), 0);
  ASSERT_TRUE(wait_port(1, [](const Port_t &p) { return p.open_waiters == 1; }));
  vkk::StreamFile *cu = nullptr;
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &cu), 0);
  EXPECT_EQ(tty.result(), 0);
  /* The dial-out side closes with HUPCL: DTR drops and the dial-in side is hung up. */
  vkk::sh_close(cu);
  EXPECT_TRUE(wait_hangup(tty.file()));
}

} // namespace
} // namespace vkasytest
