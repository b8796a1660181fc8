/*
 * The adapter's view of the rings for the unit tests: reads the descriptor, the h2a ring
 * and the index words through the simulated bus as a bus master would, decodes what the
 * host published, and publishes hand-made messages on a2h. Only what the tests need to see
 * the bytes the host wrote and to feed it bytes; no protocol logic.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "testhost.h"
#include "vkk/bus.h"

namespace dxbtest {

struct Wire {
  int type = 0, chan = 0, arg = 0;
  int ctrl_len = 0, data_len = 0;
  std::vector<uint8_t> ctrl, data; /* the blocks */
  std::vector<uint8_t> raw;        /* every ring byte of the message, pads included */
};

class RingPeer {
 public:
  explicit RingPeer(const TestHost &host) : bus_(vkk::BusSpace::instance())
  {
    bus_.read(host.desc_bus(), &desc_, sizeof desc_);
  }

  const Dxbphys_t &desc() const { return desc_; }

  uint32_t load(uint32_t bus) const
  {
    uint32_t v = 0;
    bus_.load32_acquire(bus, &v);
    return v;
  }
  void store(uint32_t bus, uint32_t v) const { bus_.store32_release(bus, v); }

  /* Bytes of a ring (0 h2a, 1 a2h) from pos, through its page table. */
  std::vector<uint8_t> read(int ring, uint32_t pos, uint32_t len) const
  {
    const Dxbphysq_t &q = ring == 0 ? desc_.h2a : desc_.a2h;
    std::vector<uint8_t> out(len);
    for (uint32_t i = 0; i < len; i++) {
      uint32_t p = (pos + i) & q.sizemask;
      bus_.read(q.page[p >> q.pageshift].bus + (p & q.pagemask), &out[i], 1);
    }
    return out;
  }

  void write(int ring, uint32_t pos, const std::vector<uint8_t> &bytes) const
  {
    const Dxbphysq_t &q = ring == 0 ? desc_.h2a : desc_.a2h;
    for (uint32_t i = 0; i < bytes.size(); i++) {
      uint32_t p = (pos + i) & q.sizemask;
      bus_.write(q.page[p >> q.pageshift].bus + (p & q.pagemask), &bytes[i], 1);
    }
  }

  /* Every message the host published on h2a since the last call; moves h2a out past them. */
  std::vector<Wire> take_h2a() const
  {
    std::vector<Wire> msgs;
    uint32_t in = load(desc_.h2a_in);
    uint32_t out = load(desc_.h2a_out);
    while (out != in) {
      Wire w = decode(out);
      out = (out + uint32_t(w.raw.size())) & desc_.h2a.sizemask;
      msgs.push_back(w);
    }
    store(desc_.h2a_out, out);
    return msgs;
  }

  /* Appends bytes at a2h in and publishes them. */
  void put_a2h(const std::vector<uint8_t> &bytes) const
  {
    uint32_t in = load(desc_.a2h_in);
    write(1, in, bytes);
    store(desc_.a2h_in, (in + uint32_t(bytes.size())) & desc_.a2h.sizemask);
  }

 private:
  static uint32_t round4(uint32_t x) { return (x + 3) & ~3u; }

  uint32_t word(uint32_t pos) const
  {
    auto b = read(0, pos, 4);
    uint32_t w;
    std::memcpy(&w, b.data(), 4);
    return w;
  }

  Wire decode(uint32_t pos) const
  {
    Wire w;
    uint32_t w0 = word(pos);
    w.type = int(w0 & 0xFF);
    w.chan = int(w0 >> 8 & 0xFF);
    w.arg = int(w0 >> 16);
    uint32_t hdr = 4;
    bool one_word =
        w.type == DXB_DATA || w.type == DXB_CREDIT || w.type == DXB_CLOSE || w.type == DXB_CANCEL;
    if (w.type == DXB_DATA)
      w.data_len = w.arg;
    if (!one_word) {
      uint32_t w1 = word(pos + 4);
      w.ctrl_len = int(w1 & 0xFFFF);
      w.data_len = int(w1 >> 16);
      hdr = 8;
    }
    uint32_t len = hdr + round4(uint32_t(w.ctrl_len)) + round4(uint32_t(w.data_len));
    w.raw = read(0, pos, len);
    w.ctrl.assign(w.raw.begin() + hdr, w.raw.begin() + hdr + w.ctrl_len);
    uint32_t data_at = hdr + round4(uint32_t(w.ctrl_len));
    w.data.assign(w.raw.begin() + data_at, w.raw.begin() + data_at + w.data_len);
    return w;
  }

  const vkk::BusSpace &bus_;
  Dxbphys_t desc_{};
};

/* A set-up object with the adapter's view of it: small pages by default, so that messages
 * straddle page ends and the ring end. */
struct Rig {
  TestHost host;
  RingPeer peer;
  Dxb_t *dxb;

  explicit Rig(int page_size = 256, int npages = 8)
      : host(page_size, npages), peer(set_up(host)), dxb(host.dxb())
  {
  }

  /* Moves an empty ring (0 h2a, 1 a2h) to start at pos. */
  void place(int ring, uint32_t pos)
  {
    dxb->q[ring].in = pos;
    dxb->q[ring].out = pos;
  }

  /* Marks channel numbers in use, as dxb_open does, without an OPEN on the ring. */
  void take(std::initializer_list<int> chans)
  {
    for (int chan : chans)
      set_openmap_bit(dxb->openmap, chan);
    find_openmap_limits(dxb);
  }

  /* Leaves exactly n free bytes in the (empty) transmit ring. */
  void leave_free(int n)
  {
    Dxbq_t *q = dxb->txq;
    q->out = (q->in + uint32_t(n) + 4) & q->buf.sizemask;
  }

 private:
  static const TestHost &set_up(TestHost &h)
  {
    if (h.setup() != 0)
      throw std::runtime_error("set-up failed");
    return h;
  }
};

/* Message bytes as the adapter sends them: first word, optional second word, padded blocks. */
inline std::vector<uint8_t> wire1(int type, int chan, int arg)
{
  uint32_t w0 = uint32_t(type) | uint32_t(chan) << 8 | uint32_t(arg & 0xFFFF) << 16;
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &w0, 4);
  return b;
}

inline std::vector<uint8_t> wire2(int type, int chan, int arg, const std::vector<uint8_t> &ctrl,
                                  const std::vector<uint8_t> &data)
{
  std::vector<uint8_t> b = wire1(type, chan, arg);
  uint32_t w1 = uint32_t(ctrl.size()) | uint32_t(data.size()) << 16;
  b.resize(8);
  std::memcpy(b.data() + 4, &w1, 4);
  b.insert(b.end(), ctrl.begin(), ctrl.end());
  b.resize((b.size() + 3) & ~size_t(3), 0xEE);
  b.insert(b.end(), data.begin(), data.end());
  b.resize((b.size() + 3) & ~size_t(3), 0xEE);
  return b;
}

inline std::vector<uint8_t> wire_data(int chan, const std::vector<uint8_t> &data)
{
  std::vector<uint8_t> b = wire1(DXB_DATA, chan, int(data.size()));
  b.resize(4 + ((data.size() + 3) & ~size_t(3)), 0xEE);
  std::copy(data.begin(), data.end(), b.begin() + 4);
  return b;
}

/* An acknowledgement's control block {u16 status, s16 error}. */
inline std::vector<uint8_t> status_block(int status, int err)
{
  uint16_t s[2] = {uint16_t(status), uint16_t(err)};
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), s, 4);
  return b;
}

inline std::vector<uint8_t> bytes_of(const char *s)
{
  return std::vector<uint8_t>(s, s + std::strlen(s));
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(seed + i * 7);
  return b;
}

} // namespace dxbtest
