/*
 * Messages per second through the STREAMS framework: a writer puts M_DATA messages down a
 * stream of the test driver strtst, whose write queue (put and service procedure) passes
 * them to its read queue (put and service procedure), which sends them up to the stream
 * head, where a reader takes them. Its baseline is the same messages from the same writer
 * thread to the same reader through a SOCK_SEQPACKET socket pair, which keeps message
 * boundaries as a stream does. Prints one line per message size with the figure, the
 * baseline and the ratio.
 */
#include <sys/ddi.h>
#include <sys/stropts.h>
#include <vkk/devtree.h>
#include <vkk/kthread.h>
#include <vkk/modload.h>
#include <vkk/streamhead.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Run {
  int size; // bytes per message
  int messages;
};
constexpr Run kRuns[] = {{16, 200000}, {256, 50000}, {1024, 20000}};

/* Seconds to pass `messages` messages of `size` bytes, or a negative value on failure. */
double run(vkk::StreamFile *sf, int size, int messages)
{
  std::vector<char> out(static_cast<size_t>(size), 'b');
  auto start = std::chrono::steady_clock::now();
  bool write_ok = true;
  std::thread writer([&] {
    vkk::UserContext uc;
    strbuf data{0, size, out.data()};
    for (int i = 0; i < messages && write_ok; i++)
      write_ok = vkk::sh_putmsg(sf, nullptr, &data, 0) == 0;
  });
  std::vector<char> in(static_cast<size_t>(size) + 1);
  bool read_ok = true;
  for (int i = 0; i < messages && read_ok; i++) {
    strbuf data{size + 1, 0, in.data()};
    int flags = 0, more = 0;
    read_ok = vkk::sh_getmsg(sf, nullptr, &data, &flags, &more) == 0 && data.len == size;
  }
  writer.join();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return write_ok && read_ok ? elapsed.count() : -1;
}

/* Seconds to pass the same messages through a SOCK_SEQPACKET socket pair, or a negative
 * value on failure. */
double run_socketpair(int size, int messages)
{
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
    return -1;
  std::vector<char> out(static_cast<size_t>(size), 'b');
  auto start = std::chrono::steady_clock::now();
  bool write_ok = true;
  std::thread writer([&] {
    for (int i = 0; i < messages && write_ok; i++)
      write_ok = write(sv[0], out.data(), out.size()) == size;
  });
  std::vector<char> in(static_cast<size_t>(size) + 1);
  bool read_ok = true;
  for (int i = 0; i < messages && read_ok; i++)
    read_ok = read(sv[1], in.data(), in.size()) == size;
  writer.join();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  close(sv[0]);
  close(sv[1]);
  return write_ok && read_ok ? elapsed.count() : -1;
}

} // namespace

int main()
{
  vkk::UserContext uc;
  std::string error;
  auto module = vkk::Module::load(STRTST_PATH, vkk::Module::Linkage::Private, &error);
  if (!module) {
    std::fprintf(stderr, "streams_bench: %s\n", error.c_str());
    return 1;
  }
  vkk::StreamFile *sf = nullptr;
  dev_t dev;
  if (vkk::sh_open(makedevice(vkk::driver_by_name("strtst")->major, 1), 0, 0, &sf, &dev) != 0) {
    std::fprintf(stderr, "streams_bench: cannot open strtst\n");
    return 1;
  }
  for (const Run &r : kRuns) {
    double secs = run(sf, r.size, r.messages);
    double raw = run_socketpair(r.size, r.messages);
    if (secs < 0 || raw < 0) {
      std::fprintf(stderr, "streams_bench: transfer of %d-byte messages failed\n", r.size);
      return 1;
    }
    std::printf(
        "%5d-byte messages: %.0f messages/s (%.1f MB/s); baseline SOCK_SEQPACKET socket "
        "pair %.0f messages/s; ratio %.2f\n",
        r.size, r.messages / secs, r.messages * static_cast<double>(r.size) / secs / 1e6,
        r.messages / raw, raw / secs);
  }
  vkk::sh_close(sf);
  return 0;
}
