/*
 * km_admin: shows and changes the settings of one adapter through its
 * management node "/dev/VELKras/vkdxb_mgmt%d".  Reads the options, checks the
 * adapter number and the channel's port, opens the node (six tries), asks the
 * protocol version and the adapter's identity, checks the port and channel
 * against it and runs the queries or the changes.  Exit status 0 after a
 * fixed text or a run that reached its end, 1 after a usage, option, range,
 * open or validation error, 2 after a failed ioctl.
 */
#include <fcntl.h>
#include <vkdev/dev.h>

#include <cstdio>
#include <cstdlib>

#include "km_admin_change.h"
#include "km_admin_options.h"
#include "km_admin_query.h"
#include "km_admin_usage.h"
#include "mgmt_codes.h"

namespace {

constexpr int open_tries = 6;
constexpr unsigned boards = 4;

[[noreturn]] void range_error(int fd)
{
  km::usage(stdout);
  if (fd >= 0)
    dev_close(fd);
  std::exit(1);
}

int open_node(int board)
{
  char path[64];
  std::snprintf(path, sizeof path, "/dev/VELKras/vkdxb_mgmt%d", board);
  int fd = -1;
  for (int i = 0; i < open_tries && fd < 0; ++i)
    fd = dev_open(path, O_RDWR);
  if (fd < 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Cannot open device %s", path);
    std::perror(text);
    std::exit(1);
  }
  return fd;
}

} // namespace

int main(int argc, char **argv)
{
  km::km_options o;
  km::km_read_result r = km::km_read_options(argc, argv, &o);
  if (r.finished)
    return r.status;

  if (static_cast<unsigned>(o.board) >= boards) {
    std::fprintf(stderr, "km_admin: adapter %d out of range\n", o.board);
    range_error(-1);
  }
  if (o.channel != -1 && o.port == -1) {
    std::fprintf(stderr, "km_admin: no port specified for channel %d\n", o.channel);
    range_error(-1);
  }

  int fd = open_node(o.board);
  get_mgmt_protocol_version_t version{};
  km::km_ioctl(fd, GET_MGMT_PROTOCOL_VERSION, &version);
  get_adapter_info_t got{};
  km::km_ioctl(fd, GET_ADAPTER_INFO, &got);
  const adapter_info_t &info = got.info;

  if (o.port != -1 && (o.port < 1 || static_cast<dxb_uint32>(o.port) > info.port_count)) {
    std::fprintf(stderr, "km_admin: port %d out of range (1 - %d)\n", o.port,
                 static_cast<int>(info.port_count));
    range_error(fd);
  }
  if (o.channel != -1 &&
      (o.channel < 1 || static_cast<dxb_uint32>(o.channel) > info.channels_per_port)) {
    std::fprintf(stderr, "km_admin: channel %d out of range  (1 - %d)\n", o.channel,
                 static_cast<int>(info.channels_per_port));
    range_error(fd);
  }
  o.flat_channel = (o.port - 1) * static_cast<std::int32_t>(info.channels_per_port) + o.channel - 1;

  if (o.query_call != 0) {
    km::process_queries(fd, info, &o);
    dev_close(fd);
    return 0;
  }
  km::change_run(fd, info, &o);
}
