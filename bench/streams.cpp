/*
 * Messages per second through the STREAMS framework: a writer puts M_DATA messages down a
 * stream of the test driver strtst, whose write queue (put and service procedure) passes
 * them to its read queue (put and service procedure), which sends them up to the stream
 * head, where a reader takes them. Prints one line per message size.
 */
#include <sys/ddi.h>
#include <sys/stropts.h>
#include <vkk/devtree.h>
#include <vkk/kthread.h>
#include <vkk/modload.h>
#include <vkk/streamhead.h>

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
  std::printf("%-10s %12s %14s\n", "bytes", "messages/s", "MB/s");
  for (const Run &r : kRuns) {
    double secs = run(sf, r.size, r.messages);
    if (secs < 0) {
      std::fprintf(stderr, "streams_bench: transfer of %d-byte messages failed\n", r.size);
      return 1;
    }
    std::printf("%-10d %12.0f %14.1f\n", r.size, r.messages / secs,
                r.messages * static_cast<double>(r.size) / secs / 1e6);
  }
  vkk::sh_close(sf);
  return 0;
}
