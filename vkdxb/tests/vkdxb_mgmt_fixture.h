/*
 * Fixture of the management stream tests: one booted simulated board (its firmware serves
 * "MGMT"), the opens of its nodes, management messages on the message path through
 * putmsg/getmsg and ioctls in both forms through the stream head, and a local model of
 * the board's firmware to compare replies with. The test thread is a user-context thread.
 */
#pragma once

#include <poll.h>
#include <sys/ddi.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "mgmt_command_table.h"
#include "mgmt_errors.h"
#include "mgmt_header.h"
#include "vka/mgmt_model.h"
#include "vka/mgmt_service.h"
#include "vkdxb_harness.h"
#include "vkk/clock.h"
#include "vkk/streamhead.h"

namespace vkdxbtest {

using Bytes = std::vector<uint8_t>;

/* Minor numbers of vkdxb's nodes: class << 16 | instance << 8 | index. */
constexpr minor_t node_minor(minor_t cls, minor_t instance, minor_t index)
{
  return cls << 16 | instance << 8 | index;
}

constexpr minor_t kMgmt0 = 0x00000;  // "mgmt0"
constexpr minor_t kClone0 = 0x10000; // "vkdxb_mgmt0"
constexpr minor_t kInfo0 = 0x20005;  // "info0"

inline Bytes u32s(std::initializer_list<uint32_t> words)
{
  Bytes b(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) {
    std::memcpy(&b[i], &w, 4);
    i += 4;
  }
  return b;
}

inline uint32_t word(const Bytes &b, size_t off)
{
  uint32_t v;
  (void)b.at(off + 3);
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

/* What getmsg returned for one management message. */
struct MgmtReply {
  int rc = 0; // getmsg's result, ETIME when nothing came in time
  mgmt_msg_header h = {};
  int ctl_len = 0;
  Bytes data;
};

/* The caller's memory of a transparent ioctl: one buffer; every copy is recorded. */
class Envelope : public vkk::UserMemory {
 public:
  explicit Envelope(Bytes init) : bytes(std::move(init)) {}
  intptr_t arg() const { return reinterpret_cast<intptr_t>(bytes.data()); }
  int copyin(uintptr_t uaddr, void *kbuf, size_t len) override
  {
    copied_in.push_back(len);
    if (!inside(uaddr, len))
      return EFAULT;
    std::memcpy(kbuf, reinterpret_cast<const void *>(uaddr), len);
    return 0;
  }
  int copyout(const void *kbuf, uintptr_t uaddr, size_t len) override
  {
    copied_out.push_back(len);
    if (!inside(uaddr, len))
      return EFAULT;
    std::memcpy(reinterpret_cast<void *>(uaddr), kbuf, len);
    return 0;
  }

  Bytes bytes;
  std::vector<size_t> copied_in, copied_out;

 private:
  bool inside(uintptr_t uaddr, size_t len) const
  {
    auto base = reinterpret_cast<uintptr_t>(bytes.data());
    return uaddr >= base && uaddr + len <= base + bytes.size();
  }
};

class VkdxbMgmt : public Vkdxb {
 protected:
  /* Boots the board of `device`/`subsys` as instance 0 (board number 0). */
  void boot(uint16_t device, uint16_t subsys)
  {
    vkk::clock_set_timescale(20);
    ASSERT_EQ(attach(0, device, subsys), 0);
    start_daemon();
    ASSERT_EQ(boot_pass(), 0);
    model_ = std::make_unique<vka::MgmtModel>(*vka::mgmt_board_model(device, subsys));
  }
  void SetUp() override
  {
    Vkdxb::SetUp();
    boot(0x1D, 0x51); // T1/E1
  }
  void TearDown() override
  {
    for (vkk::StreamFile *sf : open_)
      vkk::sh_close(sf);
    open_.clear();
    Vkdxb::TearDown();
  }

  /* Opens a node and keeps it for TearDown's close; null when the open failed. */
  vkk::StreamFile *open_kept(minor_t minor)
  {
    vkk::StreamFile *sf = nullptr;
    EXPECT_EQ(open_node(minor, &sf), 0);
    if (sf != nullptr)
      open_.push_back(sf);
    return sf;
  }
  void close_kept(vkk::StreamFile *sf)
  {
    std::erase(open_, sf);
    EXPECT_EQ(vkk::sh_close(sf), 0);
  }

  /* Sends one management message: header (declared request length `req_len`, -1 for the
   * payload's) followed by `payload`. */
  static void send(vkk::StreamFile *sf, uint16_t cmd, const Bytes &payload, uint16_t rsp_len,
                   uint32_t board = 1, int req_len = -1)
  {
    mgmt_msg_header h = {board,   cmd, uint16_t(req_len < 0 ? payload.size() : size_t(req_len)),
                         rsp_len, 0,   MGMT_HEADER_LEN};
    Bytes ctl(sizeof h);
    std::memcpy(ctl.data(), &h, sizeof h);
    ctl.insert(ctl.end(), payload.begin(), payload.end());
    strbuf c = {0, int(ctl.size()), reinterpret_cast<char *>(ctl.data())};
    ASSERT_EQ(vkk::sh_putmsg(sf, &c, nullptr, 0), 0);
  }

  /* Waits (bounded, on readiness events) until a message can be read. */
  static bool wait_readable(vkk::StreamFile *sf,
                            std::chrono::seconds bound = std::chrono::seconds(30))
  {
    std::mutex m;
    std::condition_variable cv;
    vkk::sh_set_notify(sf, [&] {
      std::lock_guard g(m);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    bool ready = cv.wait_for(lock, bound, [&] { return (vkk::sh_poll(sf) & POLLIN) != 0; });
    lock.unlock();
    vkk::sh_set_notify(sf, {});
    return ready;
  }

  static MgmtReply receive(vkk::StreamFile *sf)
  {
    MgmtReply r;
    if (!wait_readable(sf)) {
      r.rc = ETIME;
      return r;
    }
    Bytes ctl(1024), data(1024);
    strbuf c = {int(ctl.size()), 0, reinterpret_cast<char *>(ctl.data())};
    strbuf d = {int(data.size()), 0, reinterpret_cast<char *>(data.data())};
    int flags = 0, more = 0;
    r.rc = vkk::sh_getmsg(sf, &c, &d, &flags, &more);
    r.ctl_len = c.len;
    if (c.len >= int(sizeof r.h))
      std::memcpy(&r.h, ctl.data(), sizeof r.h);
    if (d.len > 0)
      r.data.assign(data.begin(), data.begin() + d.len);
    return r;
  }

  /* The next reply that is not an unsolicited message. */
  static MgmtReply exchange(vkk::StreamFile *sf, uint16_t cmd, const Bytes &payload,
                            uint16_t rsp_len, uint32_t board = 1, int req_len = -1)
  {
    send(sf, cmd, payload, rsp_len, board, req_len);
    MgmtReply r;
    do
      r = receive(sf);
    while (r.rc == 0 && r.h.error == MGMT_UNSOLICITED);
    return r;
  }

  /* I_STR ioctl with the envelope as data; the answer replaces it. */
  static int ioctl_str(vkk::StreamFile *sf, int cmd, Bytes *env)
  {
    int len = 0, rval = 0;
    return vkk::sh_ioctl_str(sf, cmd, 120, reinterpret_cast<char *>(env->data()), int(env->size()),
                             int(env->size()), &len, &rval);
  }

  static int ioctl_transparent(vkk::StreamFile *sf, int cmd, Envelope *env)
  {
    int rval = 0;
    return vkk::sh_ioctl_transparent(sf, cmd, env->arg(), *env, &rval);
  }

  /* What the firmware model answers to `cmd` with `request`. */
  Bytes model_reply(uint16_t cmd, const Bytes &request, int *error = nullptr)
  {
    Bytes reply;
    int e = model_->execute(cmd, request, 0, 0, &reply);
    if (error != nullptr)
      *error = e;
    return reply;
  }

  /* The booted board's "MGMT" service, for its fault hooks. */
  vka::MgmtService &service() { return *board(0)->mgmt(); }

  std::unique_ptr<vka::MgmtModel> model_;
  std::vector<vkk::StreamFile *> open_;
};

} // namespace vkdxbtest
