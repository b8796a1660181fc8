/*
 * The vkdxb test harness: module, boards, daemon and node opens (see vkdxb_harness.h).
 */
#include "vkdxb_harness.h"

#include <sys/ddi.h>

#include <algorithm>
#include <cstring>

#include "fwimage/fw_image.h"
#include "vkk/bus.h"
#include "vkk/callout.h"
#include "vkk/clock.h"
#include "vkk/console.h"
#include "vkk/devtree.h"
#include "vkk/streamhead.h"

namespace vkdxbtest {

/* ---- Daemon --------------------------------------------------------------------------- */

Daemon::Daemon(dev_t download, std::map<std::string, std::vector<uint8_t>> files, Policy policy)
    : dev_(download),
      files_(std::move(files)),
      policy_(std::move(policy)),
      open_rc_(opened_.get_future().share())
{
  // Started in the body, once every member run() uses is initialised. The wait below returns when
  // run() has published its UserContext, which lives on that thread's stack.
  thread_ = std::thread([this] { run(); });
  uc_ = context_.get_future().get();
}

Daemon::~Daemon()
{
  // The pending GET has no timeout, so the signal is what ends it; run() then leaves its loop and
  // closes the stream, and the join can return.
  uc_->post_signal();
  thread_.join();
}

int Daemon::open_result()
{
  return open_rc_.get();
}

std::vector<Request> Daemon::requests() const
{
  std::lock_guard guard(lock_);
  return requests_;
}

// Cuts the file at chunk * 768, with both offset and length clamped to its size. A 2000-byte file
// gives 768, 768 and 464 bytes for chunks 0 to 2, then a length of 0 from chunk 3 on; an unknown
// name gives -1.
Answer Daemon::serve(const Request &req) const
{
  auto f = files_.find(req.name);
  if (f == files_.end())
    return {false, -1, {}};
  size_t off = std::min(f->second.size(), size_t(req.chunk) * VELK_DL_CHUNK_MAX);
  size_t n = std::min(f->second.size() - off, size_t(VELK_DL_CHUNK_MAX));
  auto first = f->second.begin() + std::ptrdiff_t(off);
  return {false, int32_t(n), std::vector<uint8_t>(first, first + std::ptrdiff_t(n))};
}

void Daemon::run()
{
  vkk::UserContext uc;
  context_.set_value(&uc);
  vkk::StreamFile *sf = nullptr;
  dev_t newdev;
  int rc = vkk::sh_open(dev_, 0, 0, &sf, &newdev);
  // Set before the check of rc, so that open_result() also returns when the open failed.
  opened_.set_value(rc);
  if (rc != 0)
    return;
  for (int nth = 0;; nth++) {
    Dlreq_t r = {};
    int len = 0, rval = 0;
    if (vkk::sh_ioctl_str(sf, VELK_DLREQ_GET, INFTIM, reinterpret_cast<char *>(&r), sizeof r,
                          sizeof r, &len, &rval) != 0)
      break;
    // strnlen bounds the read, as the name may fill its field without a terminator.
    Request req{std::string(r.name, strnlen(r.name, sizeof r.name)), r.chunk};
    {
      std::lock_guard guard(lock_);
      // Recorded before the answer goes out, so silent and late requests are listed too, and nth
      // is the request's index in the list.
      requests_.push_back(req);
    }
    Answer a = serve(req);
    // The policy may have altered the answer before returning false, so the default is built
    // afresh.
    if (policy_ && !policy_(req, nth, &a))
      a = serve(req);
    if (a.silent)
      continue;
    Dlchunk_t c = {};
    // The len word is sent as the policy set it, even when it disagrees with the bytes: 769 or -1
    // can go out with an ordinary chunk behind it. Only the copy is bounded by the data field.
    c.len = a.len;
    size_t n = std::min(a.bytes.size(), sizeof c.data);
    if (n > 0)
      std::memcpy(c.data, a.bytes.data(), n);
    int size = int(sizeof c.len + n);
    if (a.late_ms > 0)
      delay(drv_usectohz(clock_t(a.late_ms) * 1000));
    int set_rc = vkk::sh_ioctl_str(sf, VELK_DLREQ_SET, a.late_ms > 0 ? 2 : INFTIM,
                                   reinterpret_cast<char *>(&c), size, size, &len, &rval);
    // A late SET may find nobody waiting for it; its timeout is expected, and the daemon goes back
    // to a new GET. Other errors end the thread.
    if (set_rc == ETIME && a.late_ms > 0)
      continue;
    if (set_rc != 0)
      break;
  }
  vkk::sh_close(sf);
}

std::map<std::string, std::vector<uint8_t>> firmware()
{
  std::map<std::string, std::vector<uint8_t>> files;
  for (const vka::FirmwareFile &f : vka::firmware_files())
    files[f.name] = vka::make_image(f.spec);
  return files;
}

/* ---- Console ------------------------------------------------------------------------------ */

int console_index(const std::string &line)
{
  std::vector<std::string> lines = vkk::console_lines();
  // Compares the whole line, including a trailing newline, whereas console_count() accepts a
  // substring.
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : int(it - lines.begin());
}

int console_count(const std::string &needle)
{
  int n = 0;
  for (const std::string &l : vkk::console_lines())
    n += l.find(needle) != std::string::npos;
  return n;
}

/* ---- Fixture -------------------------------------------------------------------------------- */

void Vkdxb::SetUp()
{
  uc_ = std::make_unique<vkk::UserContext>();
  bus_mappings_ = vkk::BusSpace::instance().mappings();
  vkk::console_clear();
  std::string error;
  module_ = vkk::Module::load(VKDXB_PATH, vkk::Module::Linkage::Exporting, &error);
  ASSERT_NE(module_, nullptr) << error;
}

void Vkdxb::TearDown()
{
  // The daemon goes first because its thread holds a stream open on the driver, which must still
  // be loaded when that stream is closed.
  daemon_.reset();
  for (auto &[instance, device] : devices_) {
    // A test may have detached the instance itself while its device stays in the map.
    if (vkk::find_instance("vkdxb", instance) != nullptr) {
      EXPECT_EQ(vkk::detach_instance("vkdxb", instance), 0);
    }
  }
  // Devices outlive their detach, since the driver was given raw pointers to them. They must be
  // gone before the mapping count is compared, as they hold mappings of their own.
  devices_.clear();
  if (module_ != nullptr) {
    EXPECT_EQ(module_->unload(), 0);
  }
  module_.reset();
  EXPECT_EQ(vkk::callout_pending(), 0u);
  EXPECT_EQ(vkk::BusSpace::instance().mappings(), bus_mappings_);
  vkk::clear_properties();
  vkk::clock_set_timescale(1);
  uc_.reset();
}

int Vkdxb::attach(int instance, uint16_t device, uint16_t subsys, vka::BoardFaults faults,
                  uint16_t vendor)
{
  auto &d = devices_[instance];
  // Replaces and destroys a device left from an earlier attach of this instance, which must be
  // detached by then.
  d = vka::make_board(vendor, device, subsys, faults);
  return vkk::attach_instance("vkdxb", instance, d.get());
}

int Vkdxb::detach(int instance)
{
  return vkk::detach_instance("vkdxb", instance);
}

vka::Board *Vkdxb::board(int instance) const
{
  // Null for a device that is not a simulated board; at() throws for an instance that was never
  // attached.
  return dynamic_cast<vka::Board *>(devices_.at(instance).get());
}

Dxbbrd_t *Vkdxb::attached(int instance) const
{
  return sym<Dxbbrd_t *>("vkdxb_board_attached")[instance];
}

Dxbbrd_t *Vkdxb::polling(int instance) const
{
  return __atomic_load_n(&sym<Dxbbrd_t *>("vkdxb_board_polling")[instance], __ATOMIC_ACQUIRE);
}

Xlate_t &Vkdxb::xlate(int instance) const
{
  return sym<Xlate_t>("vkdxb_translation_table")[instance];
}

dev_t Vkdxb::dev(minor_t minor) const
{
  return makedevice(vkk::driver_by_name("vkdxb")->major, minor);
}

int Vkdxb::open_node(minor_t minor, vkk::StreamFile **sf)
{
  vkk::StreamFile *f = nullptr;
  dev_t newdev;
  int rc = vkk::sh_open(dev(minor), 0, 0, &f, &newdev);
  if (rc == 0) {
    // With sf given, the caller owns the open stream and has to close it.
    if (sf != nullptr)
      *sf = f;
    else
      vkk::sh_close(f);
  }
  return rc;
}

int Vkdxb::boot_pass()
{
  return open_node(0x20001);
}

void Vkdxb::start_daemon(Daemon::Policy policy, std::map<std::string, std::vector<uint8_t>> files)
{
  daemon_ = std::make_unique<Daemon>(dev(0x20000), std::move(files), std::move(policy));
  // Waits until "download" is open, so a boot pass started next finds the daemon there.
  ASSERT_EQ(daemon_->open_result(), 0);
}

} // namespace vkdxbtest
