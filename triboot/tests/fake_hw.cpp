/*
 * The fake board memory and host loop of the boot library's unit tests (fake_hw.h).
 */
#include "fake_hw.h"

#include "triboot/tribl_image.h"

namespace tribltest {

namespace {

FakeHw *current; // the callback's board: one FakeHw at a time per test

// The swap assumes a little-endian host, so 0x0040 with big_endian set lands in memory as bytes 00
// 40.
void put16(uint8_t *p, uint16_t v, bool big_endian)
{
  v = big_endian ? __builtin_bswap16(v) : v;
  std::memcpy(p, &v, 2);
}

} // namespace

uint32_t le32(const uint8_t *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t be32(const uint8_t *p)
{
  return __builtin_bswap32(le32(p));
}

void put_le32(uint8_t *p, uint32_t v)
{
  std::memcpy(p, &v, 4);
}

// `pages` must be at least 1, because the header is written into the first page. The filler goes
// in first, then the header fields over it.
Bytes image(bool big_endian, uint16_t pages, uint16_t start_page)
{
  Bytes img(size_t{pages} * TRIBL_PAGE);
  for (size_t i = 0; i < img.size(); i++)
    img[i] = uint8_t(i * 7 + 3);
  put16(&img[0], 2, big_endian);
  put16(&img[TRIBL_IMG_START_PAGE], start_page, big_endian);
  put16(&img[TRIBL_IMG_PAGE_COUNT], pages, big_endian);
  put16(&img[TRIBL_IMG_ENTRY], 0x40, big_endian);
  // The CRC is taken after the other header fields are in place, since it covers bytes 0-23; its
  // own field at 24-27 is left out, so storing it changes nothing.
  uint32_t crc = tribl_image_crc(img.data(), pages);
  crc = big_endian ? __builtin_bswap32(crc) : crc;
  std::memcpy(&img[TRIBL_IMG_CRC], &crc, 4);
  return img;
}

// Only prepares the context at TRIBL_REGISTER; the test makes the first tri_boot call itself and
// can spoil the context or window table before that.
FakeHw::FakeHw(uint16_t device, uint32_t ram_size, uint32_t id) : device_(device)
{
  uint32_t def = device == 0x40   ? 0x200000
                 : device == 0x35 ? 0x1000000
                 : device == 0x1D ? 0x800000
                                  : 0x400000;
  ram_.resize(ram_size != 0 ? ram_size : def);
  regs_.resize(0x10000);
  third_.resize(mxb() ? 0 : 0x100000);
  // A `ram_size` of 0 is passed on as 0, which leaves the library to fill in its default; `def`
  // has to match that default.
  bars[0] = {kRamBus, ram_size, TRIBL_BAR_RAM};
  if (mxb()) {
    bars[1] = {kRegsBus, 0, TRIBL_BAR_REGS};
  } else {
    bars[3] = {kThirdBus, 0, TRIBL_BAR_THIRD};
    bars[4] = {kRegsBus, 0, TRIBL_BAR_REGS};
  }
  ctx.id = id;
  ctx.step = TRIBL_REGISTER;
  ctx.vendor = 0x7E3C;
  ctx.device = device;
  ctx.instance = id - 1;
  ctx.data = bars;
  ctx.callback = callback;
  current = this;
}

// Unregisters through a fresh context, whatever state the test left `ctx` in, so that the next
// board can reuse the id. If the id is already gone, the error stays in the local context.
FakeHw::~FakeHw()
{
  tribl_ctx_t c{};
  c.id = ctx.id;
  c.step = TRIBL_UNREGISTER;
  tri_boot(&c);
  current = nullptr;
}

// Answering a map request with 0 means that a window without a recorded address has none at all.
void FakeHw::callback(int op, void *arg, uint32_t *)
{
  if (op == TRIBL_CB_WAIT) {
    current->waits++;
    current->wait_ticks += *static_cast<int32_t *>(arg);
  } else if (op == TRIBL_CB_MAP) {
    *static_cast<uintptr_t *>(arg) = 0;
  }
}

void FakeHw::show(uint32_t signature)
{
  put_le32(ram() + 0x1000, kGc);
  put_le32(ram() + kGc, signature);
  put_le32(ram() + kGc + 4, 0x10000);
}

void FakeHw::show_post(uint32_t memsize, uint32_t e8, uint32_t channels, uint32_t table,
                       int entries)
{
  show(0x74736F70);
  put_le32(ram() + kGc + 0xE4, memsize);
  put_le32(ram() + kGc + 0xE8, e8);
  put_le32(ram() + kGc + 0xF0, channels);
  put_le32(ram() + kGc + 0xF8, table);
  // Entries are 16 bytes and hold the index of the next one: three entries hold 1, 2, 0xFFFF, with
  // words 0xA0, 0xA1, 0xA2 at offset 4.
  for (int n = 0; n < entries; n++) {
    uint16_t first = n == entries - 1 ? 0xFFFF : uint16_t(n + 1);
    std::memcpy(ram() + table + 16 * n, &first, 2);
    put_le32(ram() + table + 16 * n + 4, 0xA0 + n);
  }
}

/* One host step, as the driver performs it. */
void FakeHw::step()
{
  switch (ctx.step) {
  case TRIBL_MAP_ADDRS:
    for (tribl_bar_t &b : bars) {
      uint8_t *v = b.type == TRIBL_BAR_RAM     ? ram()
                   : b.type == TRIBL_BAR_REGS  ? regs()
                   : b.type == TRIBL_BAR_THIRD ? third()
                                               : nullptr;
      b.base = reinterpret_cast<uintptr_t>(v);
    }
    ctx.data = bars;
    ctx.step = TRIBL_MADDRS_DONE;
    break;
  case TRIBL_DXB_SETUP:
    ctx.data = reinterpret_cast<void *>(uintptr_t{kGhdBus});
    break;
  case TRIBL_DELAY:
    ctx.step = TRIBL_WAIT_SIG;
    break;
  default:
    break;
  }
  tri_boot(&ctx);
}

int32_t FakeHw::run_to_download()
{
  // Steps before it tests, so a call made while already at TRIBL_DELAY performs one more poll.
  do
    step();
  while (ctx.step != TRIBL_DONE && ctx.step != TRIBL_DL_POST && ctx.step != TRIBL_DL_FEP &&
         ctx.step != TRIBL_DELAY);
  return ctx.step;
}

void FakeHw::chunk(uint32_t n, const uint8_t *data, uint32_t length)
{
  ctx.chunk = n;
  ctx.data = const_cast<uint8_t *>(data);
  ctx.length = length;
  tri_boot(&ctx);
}

int32_t FakeHw::feed(const Bytes &img, size_t size)
{
  int32_t step0 = ctx.step;
  uint32_t n = 0;
  // A 4-page image at 768 bytes takes 22 chunks, the last of 256 bytes, and chunk 23 is the empty
  // end mark. A changed step, such as an error, stops the feed early.
  for (size_t off = 0; off < img.size() && ctx.step == step0; off += size)
    chunk(++n, img.data() + off, uint32_t(std::min(size, img.size() - off)));
  if (ctx.step == step0)
    chunk(++n, nullptr, 0);
  return ctx.step;
}

int FakeHw::poll_signature()
{
  int polls = 0;
  while (ctx.step == TRIBL_DELAY) {
    ctx.step = TRIBL_WAIT_SIG;
    tri_boot(&ctx);
    polls++;
  }
  return polls;
}

} // namespace tribltest
