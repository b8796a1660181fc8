/*
 * The vkasy test fixture: modules, board record, DXB link, SDXB stub and opens (see
 * vkasy_fixture.h).
 */
#include "vkasy_fixture.h"

#include <sys/ddi.h>
#include <sys/ksynch.h>
#include <sys/stream.h>

#include <poll.h>

#include <chrono>
#include <cstring>

#include "vkk/bus.h"
#include "vkk/callout.h"
#include "vkk/clock.h"
#include "vkk/console.h"
#include "vkk/devtree.h"

namespace vkasytest {

// Runs the driver against a simulated adapter inside the test process. One poller thread plays
// both ends in turn: it polls the adapter's peer, lets the firmware model or the stub's outbox
// answer, then polls the driver's end of the link under the board lock. SdxbStub records requests
// and queues replies under its own lock, while tests wait on those records with a time bound. A
// test calls add_board and then load_vkasy, and TearDown takes everything apart with the driver
// first.
constexpr auto kBound = std::chrono::seconds(20);

/* ---- SdxbStub ----------------------------------------------------------------------------- */

vka::DxbOpenReply SdxbStub::on_open(vka::DxbChannel &ch, std::span<const uint8_t>)
{
  std::lock_guard g(lock_);
  opens_.push_back(ch.number());
  cv_.notify_all();
  // With 0 set, the channel opens without any credits from here, so a test can watch output being
  // held back.
  if (open_credits_ != 0)
    ch.return_credits(open_credits_);
  return open_reply_;
}

void SdxbStub::on_data(vka::DxbChannel &, std::span<const uint8_t> data)
{
  std::lock_guard g(lock_);
  data_sizes_.push_back(data.size());
  cv_.notify_all();
}

void SdxbStub::set_open_credits(uint32_t bytes)
{
  std::lock_guard g(lock_);
  open_credits_ = bytes;
}

std::vector<size_t> SdxbStub::data_sizes() const
{
  std::lock_guard g(lock_);
  return data_sizes_;
}

bool SdxbStub::wait_data(size_t n)
{
  std::unique_lock g(lock_);
  // Sums over all channels since the stub was made; clear does not reset it.
  auto total = [&] {
    size_t got = 0;
    for (size_t s : data_sizes_)
      got += s;
    return got;
  };
  cv_.wait_for(g, kBound, [&] { return total() >= n; });
  // Waits for at least n bytes but accepts exactly n: if 104 arrive where 100 were expected, the
  // result is false.
  return total() == n;
}

void SdxbStub::on_close(vka::DxbChannel &ch)
{
  std::lock_guard g(lock_);
  closes_.push_back(ch.number());
  // A close also enters the packet list, with no bytes, so its place among the requests can be
  // checked.
  packets_.push_back({ch.number(), {}, vkk::clock_ticks()});
  cv_.notify_all();
}

// Builds a zero-filled reply whose first byte repeats the command; an unknown command yields an
// empty one, which means no answer. The caller holds lock_ and has checked that req is not empty.
// MSTAT and PARAM also read further into the request, so those must arrive at full length.
Bytes SdxbStub::reply_to(const Bytes &req) const
{
  Bytes r;
  switch (req[0]) {
  case SDXB_SYNC:
  case SDXB_EVENT:
    r.assign(4, 0);
    break;
  case SDXB_MSTAT:
    r.assign(4, 0);
    // The modem lines the driver asked for are echoed, and carrier comes from the test: a request
    // with DTR alone and carrier on returns DTR and CD.
    r[2] = uint8_t((req[3] & (SDXB_M_DTR | SDXB_M_RTS)) | (carrier_ ? SDXB_M_CD : 0));
    break;
  case SDXB_LERR:
    r.assign(SDXB_LERR_REPLY_LEN, 0);
    break;
  case SDXB_PARAM:
    r.assign(SDXB_PARAM_REPLY_LEN, 0);
    std::memcpy(r.data() + SDXB_PARAM_SPEED, req.data() + SDXB_PARAM_SPEED, 4);
    break;
  case SDXB_SEQ:
    r.assign(SDXB_SEQ_REPLY_LEN, 0);
    break;
  case SDXB_TXPRINT:
    r.assign(4, 0);
    break;
  default:
    return {};
  }
  r[0] = req[0];
  return r;
}

void SdxbStub::on_cdata(vka::DxbChannel &ch, uint16_t, std::span<const uint8_t> ctrl,
                        std::span<const uint8_t>)
{
  Bytes req(ctrl.begin(), ctrl.end());
  std::lock_guard g(lock_);
  // Recorded before the reply is decided, so a withheld command still shows up in the packet list.
  packets_.push_back({ch.number(), req, vkk::clock_ticks()});
  cv_.notify_all();
  if (req.size() < 2 || !(req[1] & SDXB_F_REPLY) || withheld_.count(req[0]) != 0)
    return;
  Bytes r = reply_to(req);
  // Only queued here; the poller's next flush sends it.
  if (!r.empty())
    outbox_.emplace_back(ch.number(), std::move(r));
}

// Sends replies in the order they were queued. When the link has no space the front entry stays
// for the next round, so nothing overtakes it; an entry whose channel no longer exists is dropped.
void SdxbStub::flush(vka::DxbPeer &peer)
{
  std::lock_guard g(lock_);
  while (!outbox_.empty()) {
    auto &[chan, bytes] = outbox_.front();
    vka::DxbChannel *ch = peer.channel(uint8_t(chan));
    if (ch != nullptr && ch->send_cdata(SDXB_CDATA_FLAG, bytes, {}) == vka::kDxbNoSpace)
      return;
    outbox_.erase(outbox_.begin());
  }
}

void SdxbStub::set_open_reply(vka::DxbOpenReply r)
{
  std::lock_guard g(lock_);
  open_reply_ = r;
}

void SdxbStub::set_carrier(bool cd)
{
  std::lock_guard g(lock_);
  carrier_ = cd;
}

// Decides at the moment a request arrives: replies already in the outbox still go out.
void SdxbStub::withhold(int command, bool on)
{
  std::lock_guard g(lock_);
  if (on)
    withheld_.insert(command);
  else
    withheld_.erase(command);
}

// Shares the outbox with the replies, so an unsolicited packet goes behind those already queued.
void SdxbStub::send(int chan, Bytes packet)
{
  std::lock_guard g(lock_);
  outbox_.emplace_back(chan, std::move(packet));
}

std::vector<Packet> SdxbStub::packets() const
{
  std::lock_guard g(lock_);
  return packets_;
}

std::vector<int> SdxbStub::opens() const
{
  std::lock_guard g(lock_);
  return opens_;
}

std::vector<int> SdxbStub::closes() const
{
  std::lock_guard g(lock_);
  return closes_;
}

void SdxbStub::clear()
{
  std::lock_guard g(lock_);
  // Just the packets are forgotten; opens, closes and data sizes keep accumulating.
  packets_.clear();
}

// pred runs with lock_ held, so it must use the vector it is given and not call the stub's locking
// methods.
bool SdxbStub::wait(const std::function<bool(const std::vector<Packet> &)> &pred)
{
  std::unique_lock g(lock_);
  return cv_.wait_for(g, kBound, [&] { return pred(packets_); });
}

bool SdxbStub::wait_command(int command, size_t n)
{
  return wait([&](const std::vector<Packet> &pk) { return count(pk, command) >= n; });
}

bool SdxbStub::wait_closes(size_t n)
{
  std::unique_lock g(lock_);
  return cv_.wait_for(g, kBound, [&] { return closes_.size() >= n; });
}

size_t count(const std::vector<Packet> &pk, int command)
{
  return of(pk, command).size();
}

std::vector<Bytes> of(const std::vector<Packet> &pk, int command)
{
  std::vector<Bytes> out;
  // The empty entries that stand for closes are skipped before the first byte is read.
  for (const Packet &p : pk)
    if (!p.bytes.empty() && p.bytes[0] == command)
      out.push_back(p.bytes);
  return out;
}

bool wait_hangup(vkk::StreamFile *sf)
{
  auto end = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < end) {
    if (vkk::sh_poll(sf) & POLLHUP)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

/* ---- AsyncOpen ---------------------------------------------------------------------------- */

AsyncOpen::AsyncOpen(dev_t dev, int oflag) : fut_(rc_.get_future().share())
{
  // The open gets a thread and a user context of its own, so it can block and be signalled without
  // stopping the test.
  thread_ = std::thread([this, dev, oflag] {
    vkk::UserContext uc;
    ucp_.set_value(&uc);
    dev_t newdev;
    int rc = vkk::sh_open(dev, oflag, 0, &sf_, &newdev);
    rc_.set_value(rc);
  });
  // Waits until the thread has published its context, so signal has a target as soon as the
  // constructor returns.
  uc_ = ucp_.get_future().get();
}

AsyncOpen::~AsyncOpen()
{
  // An open that is still waiting is interrupted first, otherwise the join could block for good.
  // Only a successful open leaves a stream to close.
  if (!done())
    uc_->post_signal();
  thread_.join();
  if (fut_.get() == 0)
    vkk::sh_close(sf_);
}

int AsyncOpen::result()
{
  // -1 stands for an open still pending after the bound; the shared future lets later calls read
  // the same result again.
  if (fut_.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return -1;
  return fut_.get();
}

bool AsyncOpen::done() const
{
  return fut_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void AsyncOpen::signal()
{
  uc_->post_signal();
}

/* ---- Fixture ------------------------------------------------------------------------------- */

void Vkasy::SetUp()
{
  uc_ = std::make_unique<vkk::UserContext>();
  vkk::console_clear();
  std::string error;
  vkdxb_ = vkk::Module::load(VKDXB_PATH, vkk::Module::Linkage::Exporting, &error);
  ASSERT_NE(vkdxb_, nullptr) << error;
}

// Must come before load_vkasy, whose attach looks for the board. The poller starts last because
// its loop uses the peer, the services and the board record at once.
void Vkasy::add_board(BoardSetup setup)
{
  setup_ = setup;
  host_ = std::make_unique<dxbtest::TestHost>();
  ASSERT_EQ(host_->setup(1), 0);
  peer_ = vka::DxbPeer::attach(vkk::BusSpace::instance(), host_->desc_bus());
  ASSERT_NE(peer_, nullptr);
  if (setup.firmware) {
    fw_ = std::make_unique<vka::SerialFirmware>(int(setup.total_channels));
    fw_->register_services(*peer_);
  } else {
    peer_->register_service("SERIAL", stub_);
    peer_->register_service("TXPRINT", stub_);
  }
  board_ = new Dxbbrd_t();
  board_->magic = setup.magic;
  vkdxb_set_board_state(board_, setup.running ? DXBBRD_STATE_RUNNING : DXBBRD_STATE_IDLE);
  board_->dxb = host_->dxb();
  board_->TotalChannels = setup.total_channels;
  board_->instance = uint32_t(setup.instance);
  board_->device_id = setup.device_id;
  board_->nports = setup.nports;
  mutex_init(&board_->board_lock, "vkdxb_board_lock", MUTEX_DRIVER, nullptr);
  cv_init(&board_->board_cv, "vkdxb_board_cv", CV_DRIVER, nullptr);
  auto *attached = static_cast<Dxbbrd_t **>(vkdxb_->symbol("vkdxb_board_attached"));
  // Entered whether or not the board runs; the polling table is filled by set_running alone.
  attached[setup.instance] = board_;
  if (setup.running)
    set_running();
  poller_ = std::thread([this] { poll_loop(); });
}

void Vkasy::set_running()
{
  auto *polling = static_cast<Dxbbrd_t **>(vkdxb_->symbol("vkdxb_board_polling"));
  auto *xlate = static_cast<Xlate_t *>(vkdxb_->symbol("vkdxb_translation_table"));
  // The translation entry is complete before the release store below, so a thread that loads the
  // board pointer with acquire also sees it. The broadcast under board_lock wakes opens that wait
  // for the board.
  xlate[setup_.instance].board = board_;
  xlate[setup_.instance].dxb = board_->dxb;
  mutex_enter(&board_->board_lock);
  __atomic_store_n(&polling[setup_.instance], board_, __ATOMIC_RELEASE); // as vkdxb stores it
  cv_broadcast(&board_->board_cv);
  mutex_exit(&board_->board_lock);
}

void Vkasy::take_offline()
{
  auto *polling = static_cast<Dxbbrd_t **>(vkdxb_->symbol("vkdxb_board_polling"));
  mutex_enter(&board_->board_lock);
  // Removes the board from the polling table only; its attached and translation entries stay.
  __atomic_store_n(&polling[setup_.instance], nullptr, __ATOMIC_RELEASE);
  mutex_exit(&board_->board_lock);
}

/* The adapter's thread and vkdxb's poll timer in one: both sides polled in turn. */
void Vkasy::poll_loop()
{
  while (!stop_) {
    if (!adapter_paused_) {
      // The hold ends with this block, before board_lock is taken below.
      vkk::BusSpace::Hold hold(vkk::BusSpace::instance()); // as a board's step: the bus first
      peer_->poll();
      if (fw_ != nullptr)
        fw_->serve(vkk::clock_seconds());
      else
        stub_.flush(*peer_);
    }
    // The driver's end keeps being polled while the adapter is paused.
    mutex_enter(&board_->board_lock);
    dxb_poll(board_->dxb);
    mutex_exit(&board_->board_lock);
    rounds_++;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void Vkasy::pause_adapter()
{
  adapter_paused_ = true;
  const uint64_t seen = rounds_.load();
  // The round in progress may have tested the flag before it was set, so one more is needed. If
  // seen is 10, the round that makes it 11 may still poll the adapter, but the one that makes it
  // 12 began after the pause.
  for (int i = 0; i < 100000 && rounds_.load() < seen + 2; i++)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_GE(rounds_.load(), seen + 2) << "the adapter's rounds stopped";
}

int Vkasy::load_vkasy()
{
  std::string error;
  vkasy_ = vkk::Module::load(VKASY_PATH, vkk::Module::Linkage::Private, &error);
  EXPECT_NE(vkasy_, nullptr) << error;
  if (vkasy_ == nullptr)
    return -1;
  // Hands back the attach error, so a test can expect a failure such as EIO; -1 means the module
  // did not load.
  return vkk::attach_instance("vkasy", 0, nullptr);
}

void Vkasy::unload_vkasy()
{
  if (vkasy_ == nullptr)
    return;
  // A failed attach leaves no instance, yet the module still has to be unloaded. The reset
  // afterwards makes a second call, as from TearDown, do nothing.
  if (vkk::find_instance("vkasy", 0) != nullptr) {
    EXPECT_EQ(vkk::detach_instance("vkasy", 0), 0);
  }
  EXPECT_EQ(vkasy_->unload(), 0);
  vkasy_.reset();
}

void Vkasy::TearDown()
{
  // The poller still runs here, so the adapter can answer what the driver sends while detaching.
  // It is joined before the board's lock and the link objects go away.
  unload_vkasy();
  if (poller_.joinable()) {
    stop_ = true;
    poller_.join();
  }
  if (vkdxb_ != nullptr) {
    for (const char *table : {"vkdxb_board_attached", "vkdxb_board_polling"})
      static_cast<Dxbbrd_t **>(vkdxb_->symbol(table))[setup_.instance] = nullptr;
    static_cast<Xlate_t *>(vkdxb_->symbol("vkdxb_translation_table"))[setup_.instance] = {};
  }
  if (board_ != nullptr) {
    cv_destroy(&board_->board_cv);
    mutex_destroy(&board_->board_lock);
    delete board_;
  }
  // The peer goes first, since it is attached to the host's bus and has the firmware's services
  // registered.
  peer_.reset();
  fw_.reset();
  host_.reset();
  if (vkdxb_ != nullptr) {
    EXPECT_EQ(vkdxb_->unload(), 0);
  }
  // A timeout left behind by a module would show up here.
  EXPECT_EQ(vkk::callout_pending(), 0u);
  vkk::clear_properties();
  vkk::clock_set_timescale(1);
  uc_.reset();
}

dev_t Vkasy::dev(int kind, int chan) const
{
  return makedevice(vkk::driver_by_name("vkasy")->major,
                    minor_t(VKASY_MINOR(kind, setup_.instance, chan)));
}

int Vkasy::open(int kind, int chan, int oflag, vkk::StreamFile **sf)
{
  dev_t newdev;
  return vkk::sh_open(dev(kind, chan), oflag, 0, sf, &newdev);
}

Port_t *Vkasy::port(int chan, int kind) const
{
  Asynbrd_t *ab = board_->asynbrdp;
  // Null until the table exists, and also for a channel that got no record.
  return ab == nullptr ? nullptr : ab->port[chan][kind];
}

bool Vkasy::wait_port(int chan, const std::function<bool(const Port_t &)> &pred, int kind)
{
  auto end = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < end) {
    // Looked up afresh each round, because the table may be built while this waits. pred runs
    // under ch_lock and so must not take it again.
    Port_t *p = port(chan, kind);
    if (p != nullptr) {
      mutex_enter(&p->ch_lock);
      bool ok = pred(*p);
      mutex_exit(&p->ch_lock);
      if (ok)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

} // namespace vkasytest
