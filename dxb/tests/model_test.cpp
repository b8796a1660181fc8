/*
 * Reference-model test: random sends, adapter drains, credits and received messages
 * against the real library and a trivially correct model of the rings and the credits,
 * on small pages so that every kind of straddle and wrap comes up. One run corrupts the
 * model on purpose to show that the comparison catches a difference.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <sstream>

#include "ring_peer.h"

namespace dxbtest {
namespace {

using Bytes = std::vector<uint8_t>;

struct Model {
  std::deque<Wire> h2a; /* published, not yet taken by the adapter */
  int queued = 0;       /* ring bytes of those */
  int credits = 0;
};

int round4(int x)
{
  return (x + 3) & ~3;
}

/* What a callback read of one received message. */
struct Received {
  std::mt19937 *rng;
  std::vector<Wire> got;
};

Bytes read_in_pieces(Dxb_t *dxb, int len, bool ctrl, std::mt19937 &rng)
{
  Bytes out(static_cast<size_t>(len));
  for (int at = 0; at < len;) {
    int n = std::min(len - at, int(rng() % 37) + 1);
    (ctrl ? dxb_read_ctrl_block : dxb_read_data_block)(dxb, out.data() + at, n, n);
    at += n;
  }
  return out;
}

int on_cdata(Dxb_t *dxb, int chan, int flag, int ctrl_len, int data_len, void *arg)
{
  auto r = static_cast<Received *>(arg);
  Wire w;
  w.type = DXB_CDATA;
  w.chan = chan;
  w.arg = flag;
  w.ctrl = read_in_pieces(dxb, ctrl_len, true, *r->rng);
  w.data = read_in_pieces(dxb, data_len, false, *r->rng);
  r->got.push_back(w);
  return 0;
}

/* Runs random steps; returns the first difference between library and model, or "". */
std::string run(uint32_t seed, int steps, bool corrupt_model)
{
  Rig rig(64, 8);
  std::mt19937 rng(seed);
  Model model;
  const int chan = 5;
  const int cost = 3;
  rig.take({chan});
  Dxbchan_t &ch = rig.dxb->chan[chan];
  ch.adapter_fixed_cost = cost;
  Received rx{&rng, {}};
  dxb_set_cdata_cb(rig.dxb, chan, on_cdata, &rx);
  const int size = int(rig.dxb->txq->buf.size);
  std::ostringstream diff;

  for (int step = 0; step < steps && diff.str().empty(); step++) {
    switch (rng() % 4) {
    case 0:
    case 1: { /* host sends */
      int kind = int(rng() % 3);
      int ctrl_len = kind == 2 ? 0 : int(rng() % 40);
      int data_len = int(rng() % 150);
      bool charged = kind == 0;
      int free = size - 4 - model.queued;
      int expect = round4(ctrl_len) + round4(data_len) + 16 > free         ? DXB_ERR_NOSPACE
                   : charged && ctrl_len + data_len + cost > model.credits ? DXB_ERR_NOCREDIT
                                                                           : 0;
      int got = dxb_space_avail(rig.dxb, chan, ctrl_len, data_len, !charged);
      if (got != expect) {
        diff << "step " << step << ": space " << got << ", model " << expect;
        break;
      }
      if (got != 0)
        break;
      Bytes ctrl = pattern(size_t(ctrl_len), uint8_t(step));
      Bytes data = pattern(size_t(data_len), uint8_t(step * 3));
      if (kind == 2)
        dxb_ioctl(rig.dxb, chan, step & 0xFFFF, data_len);
      else
        dxb_cdata(rig.dxb, chan, kind == 1, ctrl_len, data_len);
      dxb_write_ctrl_block(rig.dxb, ctrl.data(), ctrl_len);
      for (int at = 0; at < data_len;) {
        int n = std::min(data_len - at, int(rng() % 50) + 1);
        dxb_write_data_block(rig.dxb, data.data() + at, n);
        at += n;
      }
      dxb_write_done(rig.dxb);
      Wire w;
      w.type = kind == 2 ? DXB_IOCTL : DXB_CDATA;
      w.chan = chan;
      w.arg = kind == 2 ? step & 0xFFFF : kind == 1;
      w.ctrl = ctrl;
      w.data = data;
      model.h2a.push_back(w);
      model.queued += 8 + round4(ctrl_len) + round4(data_len);
      if (charged)
        model.credits -= ctrl_len + data_len + (corrupt_model ? 0 : cost);
      break;
    }
    case 2: /* adapter takes what was published */
      for (const Wire &w : rig.peer.take_h2a()) {
        const Wire &m = model.h2a.front();
        if (w.type != m.type || w.arg != m.arg || w.ctrl != m.ctrl || w.data != m.data) {
          diff << "step " << step << ": h2a message differs";
          break;
        }
        model.h2a.pop_front();
      }
      model.queued = 0;
      break;
    case 3: { /* adapter grants credits and sends a message */
      int grant = int(rng() % 400);
      Bytes ctrl = pattern(rng() % 30, uint8_t(step));
      Bytes data = pattern(rng() % 120, uint8_t(step + 1));
      rig.peer.put_a2h(wire1(DXB_CREDIT, chan, grant));
      rig.peer.put_a2h(wire2(DXB_CDATA, chan, 0, ctrl, data));
      rx.got.clear();
      dxb_poll(rig.dxb);
      model.credits += grant;
      if (rx.got.size() != 1 || rx.got[0].ctrl != ctrl || rx.got[0].data != data)
        diff << "step " << step << ": received message differs";
      break;
    }
    }
    if (diff.str().empty() && ch.credits != model.credits)
      diff << "step " << step << ": credits " << ch.credits << ", model " << model.credits;
  }
  return diff.str();
}

TEST(Model, RandomTrafficMatchesTheModel)
{
  for (uint32_t seed = 1; seed <= 20; seed++)
    EXPECT_EQ(run(seed, 3000, false), "") << "seed " << seed;
}

TEST(Model, TheComparisonCatchesAWrongModel)
{
  EXPECT_NE(run(1, 3000, true), "");
}

} // namespace
} // namespace dxbtest
