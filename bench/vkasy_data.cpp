/*
 * Throughput of the serial driver's data paths: bytes per second written to and read back
 * from ports whose lines are looped back in the simulated firmware, through one port and
 * through 16 at once, beside a pseudo-terminal pair of the host system. The line model runs
 * on a fast clock, so the figures show the driver and the DXB transport rather than a line
 * speed.
 */
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "vkasy_data_pipe.h"
#include "vkasy_fixture.h"
#include "vkasy_pty.h"
#include "vkk/clock.h"

namespace {

constexpr size_t kBytesPerPort = 4 << 20;
constexpr int kPorts = 16;
constexpr double kTimescale = 200;

/* One board with its ports looped back, opened raw at the fastest speed. */
class Bench : public vkasytest::Vkasy {
 public:
  void TestBody() override {}

  bool start(int nports)
  {
    SetUp();
    vkk::clock_set_timescale(kTimescale);
    add_board({.nports = nports, .total_channels = uint32_t(nports), .firmware = true});
    if (load_vkasy() != 0)
      return false;
    for (int i = 0; i < nports; i++) {
      fw_->plug_loopback(i);
      vkk::StreamFile *sf = nullptr;
      if (open(VKASY_KIND_CU, i, O_NONBLOCK, &sf) != 0)
        return false;
      svr4_termios_t t = {};
      t.c_cflag = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | SVR4_CBAUDEXT | 8;
      int out_len = 0, rval = 0;
      if (vkk::sh_ioctl_str(sf, SVR4_TCSETS, 0, reinterpret_cast<char *>(&t), sizeof t, sizeof t,
                            &out_len, &rval) != 0)
        return false;
      files_.push_back(sf);
      pipes_.push_back(std::make_unique<vkasytest::Pipe>(sf));
    }
    return true;
  }

  void stop()
  {
    pipes_.clear();
    for (vkk::StreamFile *sf : files_)
      vkk::sh_close(sf);
    TearDown();
  }

  /* Every port writes and reads back kBytesPerPort at once; total bytes per second, or -1
   * when some data did not come back whole. */
  double run()
  {
    const std::vector<uint8_t> data = vkasytest::pattern(kBytesPerPort, 9);
    std::vector<std::jthread> threads;
    std::vector<int> ok(pipes_.size(), 0);
    auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < pipes_.size(); i++) {
      threads.emplace_back([&, i] { pipes_[i]->write_all(data); });
      threads.emplace_back([&, i] { ok[i] = pipes_[i]->read_n(data.size()) == data; });
    }
    threads.clear();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (int v : ok)
      if (!v)
        return -1;
    return double(kBytesPerPort) * double(pipes_.size()) / s;
  }

 private:
  std::vector<vkk::StreamFile *> files_;
  std::vector<std::unique_ptr<vkasytest::Pipe>> pipes_;
};

double measure(int nports)
{
  Bench b;
  double bps = b.start(nports) ? b.run() : -1;
  b.stop();
  return bps;
}

} // namespace

int main()
{
  double one = measure(1);
  double many = measure(kPorts);
  double pty = pty_bytes_per_second(kBytesPerPort);
  std::printf("vkasy loopback, 1 port:    %12.0f bytes/s\n", one);
  std::printf("vkasy loopback, %d ports:  %12.0f bytes/s (%.0f per port)\n", kPorts, many,
              many / kPorts);
  std::printf("pseudo-terminal pair:      %12.0f bytes/s\n", pty);
  if (pty > 0)
    std::printf("ratio 1 port / pty: %.3f   %d ports / pty: %.3f\n", one / pty, kPorts, many / pty);
  return one > 0 && many > 0 && pty > 0 ? 0 : 1;
}
