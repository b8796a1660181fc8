/*
 * The drivers' majors and the modem ports' device numbers under the root (see
 * device_entries.h).
 */
#include "device_entries.h"

#include <unistd.h>
#include <vkdev/root_entries.h>
#include <vkk/devtree.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "stvelk.h"
#include "vq_modem_ports.h"

namespace vkhost {

// Writes the installed drivers, one line of name and major each, to a temporary beside the target
// and renames it into place, so that a reader meets the old table or the complete new one. The
// modem ports become symbolic links, made one by one. Both functions stop at the first failure
// with the reason in *error, and links made before it stay recorded in the RootTree.
bool publish_driver_majors(RootTree& root, const std::vector<std::string>& names,
                           std::string* error)
{
  std::string path = root.path(vkdev::kDriverMajors);
  std::string temp = path + ".new";
  bool existed = access(path.c_str(), F_OK) == 0;
  int rc = root.make_parents(vkdev::kDriverMajors);
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const std::string& name : names) {
      if (auto d = vkk::driver_by_name(name))
        out << d->name << ' ' << d->major << '\n';
    }
    // Closing flushes the buffered lines, so a full disk shows in the stream state before the
    // rename is tried.
    out.close();
    if (rc == 0 && !out)
      rc = EIO;
    if (rc == 0 && std::rename(temp.c_str(), path.c_str()) != 0)
      rc = errno;
  }
  if (rc != 0) {
    unlink(temp.c_str());
    *error = "cannot write " + path + ": " + std::strerror(rc);
    return false;
  }
  // A table that stood there before is replaced but not recorded as created.
  if (!existed)
    root.created(path);
  return true;
}

bool publish_modem_ports(RootTree& root, const vklegacy::VqModemPorts& ports, std::string* error)
{
  auto lmbd = vkk::driver_by_name("lmbd");
  if (!lmbd) {
    *error = "vq modems without the lmbd driver";
    return false;
  }
  for (const vklegacy::VqModemPorts::Served& s : ports.served()) {
    std::string entry = vkdev::device_number_entry(lmbd->major, lmbd_minor(s.board, s.channel));
    std::string path = root.path(entry);
    int rc = root.make_parents(entry);
    if (rc == 0 && symlink(s.slave.c_str(), path.c_str()) != 0)
      rc = errno;
    if (rc != 0) {
      *error = "cannot make " + path + ": " + std::strerror(rc);
      return false;
    }
    root.created(path);
  }
  return true;
}

}  // namespace vkhost
