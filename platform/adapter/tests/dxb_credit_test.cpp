/*
 * Credit rules seen end to end between the host library and the adapter's peer: exact
 * boundaries in both directions, the messages that are not charged, and a reference model
 * of both sides' accounting driven by random operations.
 */
#include <gtest/gtest.h>

#include <random>

#include "dxb_link.h"

namespace vka::test {
namespace {

struct CostCase {
  const char* label;
  int ctrl;  // 0: sent as DATA, else as CDATA
  int data;
  int fixed;  // the receiving side's fixed cost per message
};

// Exact costs are 100, 15, 8 and 277 credits: control bytes plus data bytes plus the fixed cost.
const CostCase kCosts[] = {
    {"data_only", 0, 100, 0},
    {"data_with_cost", 0, 1, 14},
    {"ctrl_only", 5, 0, 3},
    {"both_max_cost", 5, 17, 255},
};

// Flag 0 makes the CDATA a charged one, so both kinds of message test the credit rule. The two
// patterns use different seeds, so control and data bytes differ.
int host_send(Dxb_t* dxb, int chan, const CostCase& c)
{
  Bytes ctrl = pattern(size_t(c.ctrl), 1), data = pattern(size_t(c.data), 2);
  return c.ctrl == 0 ? host_data(dxb, chan, data) : host_cdata(dxb, chan, 0, ctrl, data);
}

int adapter_send(DxbChannel& ch, const CostCase& c)
{
  Bytes ctrl = pattern(size_t(c.ctrl), 1), data = pattern(size_t(c.data), 2);
  return c.ctrl == 0 ? ch.send_data(data) : ch.send_cdata(0, ctrl, data);
}

TEST(DxbCredit, HostMaySendOnExactCreditsAndNotOneByteLess)
{
  for (const CostCase& c : kCosts) {
    for (int shortfall : {0, 1}) {
      SCOPED_TRACE(std::string(c.label) + (shortfall ? " short" : " exact"));
      Link link;
      ScriptService svc;
      svc.open_reply = DxbOpenReply::accept(uint8_t(c.fixed));
      // The grant is the whole cost or one credit less: for data_with_cost, 0 + 1 + 14 gives 15,
      // or 14 when short.
      svc.grant = uint32_t(c.ctrl + c.data + c.fixed - shortfall);
      link.peer().register_service("T", svc);
      int chan = link.open("T");
      ASSERT_EQ(chan, 0);
      // Taken once the open has settled, so a refused send can be shown to have put nothing in the
      // ring.
      uint32_t in = link.h2a().in;
      if (shortfall == 0) {
        EXPECT_EQ(host_send(link.dxb(), chan, c), 0);
        EXPECT_EQ(link.dxb()->chan[chan].credits, 0);
        ASSERT_TRUE(link.settle());
        EXPECT_EQ(svc.events.back().type, c.ctrl == 0 ? kDxbData : kDxbCdata);
      } else {
        EXPECT_EQ(host_send(link.dxb(), chan, c), DXB_ERR_NOCREDIT);
        EXPECT_EQ(link.h2a().in, in);
      }
      EXPECT_EQ(link.peer().credit_violations(), 0u);
    }
  }
}

TEST(DxbCredit, PeerCountsHostMessagesBeyondItsGrant)
{
  Link link;
  ScriptService svc;
  svc.grant = 10;
  link.peer().register_service("T", svc);
  int chan = link.open("T");
  // Calling dxb_data directly skips the dxb_space_avail check that host_data makes. The header
  // announces 11 bytes against a grant of 10; the block and dxb_write_done must follow to complete
  // the message.
  ASSERT_EQ(dxb_data(link.dxb(), chan, 11), 0);  // sent without checking the credits
  Bytes data = pattern(11, 3);
  ASSERT_EQ(dxb_write_data_block(link.dxb(), data.data(), 11), 0);
  ASSERT_EQ(dxb_write_done(link.dxb()), 0);
  ASSERT_TRUE(link.settle());
  EXPECT_EQ(link.peer().credit_violations(), 1u);
  // The excess is counted, yet the message still reaches the service with its data whole.
  EXPECT_EQ(svc.events.back(), (PeerEvent{kDxbData, chan, 0, {}, {}, data}));
}

TEST(DxbCredit, AdapterMaySendOnExactCreditsAndNotOneByteLess)
{
  for (const CostCase& c : kCosts) {
    for (int shortfall : {0, 1}) {
      SCOPED_TRACE(std::string(c.label) + (shortfall ? " short" : " exact"));
      Link link;
      ScriptService svc;
      HostRecorder host;
      link.peer().register_service("T", svc);
      // Here the fixed cost is the host's, announced in the open, and it is the adapter that must
      // pay it.
      int chan = link.open("T", c.fixed);
      ASSERT_EQ(chan, 0);
      host.watch(link.dxb(), chan);
      // The host grants the adapter its credits; they count only once the settle below has carried
      // the message to the peer.
      ASSERT_EQ(dxb_return_credits(link.dxb(), chan, c.ctrl + c.data + c.fixed - shortfall), 0);
      ASSERT_TRUE(link.settle());
      DxbChannel& ch = *link.peer().channel(0);
      uint32_t in = link.a2h().in;
      if (shortfall == 0) {
        EXPECT_EQ(adapter_send(ch, c), 0);
        EXPECT_EQ(ch.credits(), 0);
        ASSERT_TRUE(link.settle());
        ASSERT_FALSE(host.events.empty());
        EXPECT_EQ(host.events.back().slot, c.ctrl == 0 ? DXB_CB_DATA : DXB_CB_CDATA);
      } else {
        // A refusal must come back as the peer's own error code and leave the a2h write index
        // where it was.
        EXPECT_EQ(adapter_send(ch, c), kDxbNoCredits);
        EXPECT_EQ(link.a2h().in, in);
      }
    }
  }
}

TEST(DxbCredit, IoctlAndFlaggedCdataAreNotCharged)
{
  Link link;
  ScriptService svc;
  HostRecorder host;
  host.grant_back = false;
  link.peer().register_service("T", svc);
  int chan = link.open("T");
  host.watch(link.dxb(), chan);
  Bytes data = pattern(40, 4);
  EXPECT_EQ(host_ioctl(link.dxb(), chan, 1, data), 0);
  EXPECT_EQ(host_cdata(link.dxb(), chan, 1, data, data), 0);
  // The same 40 bytes as plain DATA are refused, which shows that the two sends above passed
  // without any credits to pay for them.
  EXPECT_EQ(host_data(link.dxb(), chan, data), DXB_ERR_NOCREDIT);
  EXPECT_EQ(link.dxb()->chan[chan].credits, 0);
  ASSERT_TRUE(link.settle());
  EXPECT_EQ(svc.events.size(), 3u);  // open, IOCTL, CDATA
  EXPECT_EQ(link.peer().credit_violations(), 0u);

  DxbChannel& ch = *link.peer().channel(uint8_t(chan));
  EXPECT_EQ(ch.send_ioctlack(1, {}, data), 0);
  EXPECT_EQ(ch.send_cdata(1, data, data), 0);
  // The mirror of the host's check: a charged message fails at zero credits right after two
  // uncharged ones went through.
  EXPECT_EQ(ch.send_data(data), kDxbNoCredits);
  EXPECT_EQ(ch.credits(), 0);
  ASSERT_TRUE(link.settle());
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0].slot, DXB_CB_IOCTLACK);
  EXPECT_EQ(host.events[1].slot, DXB_CB_CDATA);
}

/* ---- reference model ---- */

/* Both sides' send credits as the rules give them; `drop_cost` is an injected fault. */
struct CreditModel {
  // Added to what the host pays for each charged message; host_cost is likewise what the adapter
  // pays. Each sender is charged the receiver's cost.
  int adapter_cost;
  int host_cost;
  bool drop_cost = false;
  int64_t host_credits = 0;
  int64_t adapter_credits = 0;

  // With an adapter cost of 9, a host message of 20 control and 300 data bytes costs 329, or 320
  // when drop_cost is set.
  int64_t cost(int bytes, int fixed) const { return bytes + (drop_cost ? 0 : fixed); }
  // A cost equal to the balance is accepted and leaves 0. A refusal leaves the balance untouched,
  // so the model can be compared after failed sends too.
  int host_try(int bytes)
  {
    if (cost(bytes, adapter_cost) > host_credits)
      return DXB_ERR_NOCREDIT;
    host_credits -= cost(bytes, adapter_cost);
    return 0;
  }
  int adapter_try(int bytes)
  {
    if (cost(bytes, host_cost) > adapter_credits)
      return kDxbNoCredits;
    adapter_credits -= cost(bytes, host_cost);
    return 0;
  }
};

/* Random grants and sends on one channel; the number of steps where model and code differ. */
int compare_with_model(uint32_t seed, CreditModel model, int steps)
{
  Link link;
  ScriptService svc;
  svc.open_reply = DxbOpenReply::accept(uint8_t(model.adapter_cost));
  HostRecorder host;
  // Otherwise the recorder would return credits for each charged message it receives, and the
  // adapter's count would rise without the model knowing.
  host.grant_back = false;
  link.peer().register_service("T", svc);
  int chan = link.open("T", model.host_cost);
  host.watch(link.dxb(), chan);
  DxbChannel& ch = *link.peer().channel(uint8_t(chan));
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int mismatches = 0;
  for (int i = 0; i < steps; i++) {
    // About half the messages have no control part and go as DATA. Both lengths can be 0, and such
    // an empty message still costs the fixed amount.
    int ctrl = pick(0, 1) ? pick(1, 20) : 0, data = pick(0, 300);
    Bytes c = pattern(size_t(ctrl), uint32_t(i)), d = pattern(size_t(data), uint32_t(i));
    // Both stay 0 unless a case sets them, so grants and the IOCTL pair are expected to succeed.
    int want = 0, got = 0;
    switch (pick(0, 4)) {
      case 0: {
        int g = pick(1, 900);
        // Credits returned by the adapter raise the host's balance, and those returned by the host
        // raise the adapter's; each case updates the opposite side's count in the model.
        ch.return_credits(uint32_t(g));
        model.host_credits += g;
        break;
      }
      case 1: {
        int g = pick(1, 900);
        got = dxb_return_credits(link.dxb(), chan, g);
        model.adapter_credits += g;
        break;
      }
      case 2:
        // The model decides first, from the balance before the send; the real send must then give
        // the same code, refusal included.
        want = model.host_try(ctrl + data);
        got = ctrl ? host_cdata(link.dxb(), chan, 0, c, d) : host_data(link.dxb(), chan, d);
        break;
      case 3:
        want = model.adapter_try(ctrl + data);
        got = ctrl ? ch.send_cdata(0, c, d) : ch.send_data(d);
        break;
      case 4:
        // No model balance moves here, because neither IOCTL nor its acknowledgement is charged.
        // If the code did charge them, the comparison below would differ.
        got = host_ioctl(link.dxb(), chan, i, d);
        if (got == 0)
          got = ch.send_ioctlack(uint16_t(i), {}, d);
        break;
    }
    // Settling each step delivers grants still in the rings before the balances are compared, and
    // leaves the rings empty for the next step. The -1 fails both callers, as one expects 0 and
    // the other more than 0.
    if (!link.settle())
      return -1;
    // A wrong balance is not corrected, so one miscounted message can add a mismatch at many later
    // steps.
    if (got != want || link.dxb()->chan[chan].credits != model.host_credits ||
        ch.credits() != model.adapter_credits)
      mismatches++;
  }
  if (link.peer().credit_violations() != 0)
    mismatches++;
  return mismatches;
}

TEST(DxbCredit, BothSidesFollowTheReferenceModel)
{
  for (uint32_t seed = 1; seed <= 4; seed++) {
    SCOPED_TRACE(seed);
    // The braces give an adapter cost of 9 and a host cost of 4, unequal so that charging the
    // wrong side's cost shows up.
    EXPECT_EQ(compare_with_model(seed, {9, 4}, 400), 0);
  }
}

TEST(DxbCredit, ModelComparisonCatchesAFaultyRule)
{
  // The third value sets drop_cost, so the first accepted host message leaves the model 9 credits
  // above the code. This proves that the comparison above can fail at all.
  EXPECT_GT(compare_with_model(1, {9, 4, true}, 400), 0);
}

}  // namespace
}  // namespace vka::test
