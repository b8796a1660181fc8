/*
 * The client library's device table over the simulated firmware's management
 * model: the host's default boards (a T1/E1, a BRI, a modem and a multiport
 * serial board, as boards 1 to 4), each command relayed as the driver relays
 * it (its row of the driver's command table: request bytes from the start
 * of the caller's buffer, the reply at the row's response offset) and
 * executed against the board's model.  A command the adapter refuses fails
 * the ioctl, as on the ioctl path.  For tests of the agent's texts against
 * the simulated boards; one process-wide set, not thread-safe.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mgmt_command_table.h"
#include "mgmt_device.h"
#include "stvelk.h"
#include "vka/mgmt_model.h"

namespace {

struct pci_ids {
  std::uint16_t device;
  std::uint16_t subsystem;
};

/* The host's default bus, in board order. */
constexpr pci_ids default_boards[] = {{0x1D, 0x51}, {0x24, 0x30}, {0x23, 0x60}, {0x40, 0x44}};

constexpr char MGMT_NODE[] = "/dev/VELKras/vkdxb_mgmt";

struct model_set {
  model_set()
  {
    for (const pci_ids &ids : default_boards)
      models.push_back(
          std::make_unique<vka::MgmtModel>(*vka::mgmt_board_model(ids.device, ids.subsystem)));
  }
  std::vector<std::unique_ptr<vka::MgmtModel>> models;
  std::map<int, int> open; /* fd -> board index */
};

model_set &boards()
{
  static model_set set;
  return set;
}

int model_open(const char *path, int)
{
  const std::string p = path;
  const std::string prefix = MGMT_NODE;
  if (p.compare(0, prefix.size(), prefix) != 0) {
    errno = ENOENT;
    return -1;
  }
  const int index = std::atoi(p.c_str() + prefix.size());
  if (index < 0 || index >= static_cast<int>(boards().models.size())) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::open("/dev/null", O_RDWR);
  if (fd >= 0)
    boards().open[fd] = index;
  return fd;
}

int model_close(int fd)
{
  boards().open.erase(fd);
  return ::close(fd);
}

int model_exists(const char *)
{
  return 0;
}

int model_ioctl(int fd, int cmd, void *arg)
{
  auto node = boards().open.find(fd);
  if (node == boards().open.end()) {
    errno = EBADF;
    return -1;
  }
  if (cmd == VELK_GETDD) {
    Ddinfo_t dd{};
    dd.numbrd = static_cast<std::uint32_t>(boards().models.size());
    std::memcpy(arg, &dd, sizeof dd);
    return 0;
  }
  const vkdxb_ioctl_entry *row = vkdxb_ioctl_find(static_cast<dxb_uint32>(cmd));
  if (row == nullptr) {
    errno = EINVAL;
    return -1;
  }
  auto *buf = static_cast<std::uint8_t *>(arg);
  vka::MgmtBytes reply;
  const int rc = boards().models[static_cast<std::size_t>(node->second)]->execute(
      static_cast<std::uint16_t>(cmd), {buf, row->req_len}, 1, 0.0, &reply);
  if (rc != 0) {
    errno = EIO;
    return -1;
  }
  const std::size_t n = std::min<std::size_t>(reply.size(), row->rsp_len);
  if (n != 0)
    std::memcpy(buf + row->rsp_off, reply.data(), n);
  return 0;
}

int model_str_ioctl(int, int, int, void *, int)
{
  errno = ENOTTY;
  return -1;
}

int model_putmsg(int, const void *, int)
{
  errno = ENOSTR;
  return -1;
}

int model_getmsg(int, void *, int, int *, void *, int, int *)
{
  errno = ENOSTR;
  return -1;
}

constexpr mgmt_device_ops model_ops = {model_open,      model_close,  model_exists, model_ioctl,
                                       model_str_ioctl, model_putmsg, model_getmsg, nullptr};

} // namespace

const mgmt_device_ops &mgmt_device()
{
  return model_ops;
}
