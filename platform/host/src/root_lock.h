/*
 * One host per device root: a lock file in the root, held with flock for the host's
 * lifetime and holding the host's process id. Main thread.
 */
#pragma once

#include <string>

#include "root_tree.h"

namespace vkhost {

class RootLock {
 public:
  RootLock() = default;
  /* Removes the lock file, then releases the lock. */
  ~RootLock();
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

  /* Takes the lock of `root`. False with the reason in *error when another host holds it
   * (the message names the root and that host's process id) or the file cannot be made. */
  bool take(RootTree& root, std::string* error);
  /* Removes the lock file and releases the lock now (a forced stop). */
  void release();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vkhost
