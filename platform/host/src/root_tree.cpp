/*
 * Bookkeeping of what the host creates under its root (see root_tree.h).
 */
#include "root_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vkhost {

RootTree::RootTree(std::string root) : root_(std::move(root))
{
  // The size test keeps a root of "/" whole, while "/tmp/r//" becomes "/tmp/r".
  while (root_.size() > 1 && root_.back() == '/')
    root_.pop_back();
}

RootTree::~RootTree()
{
  remove_created();
}

std::string RootTree::path(const std::string& relative) const
{
  return root_ == "/" ? "/" + relative : root_ + "/" + relative;
}

int RootTree::make_parents(const std::string& relative)
{
  std::lock_guard g(lock_);
  // For "var/run/vkhost.lock" the slashes give ROOT/var, then ROOT/var/run; the last component is
  // never made.
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    std::string dir = path(relative.substr(0, slash));
    // Only a directory made here is recorded, so one that already stood (EEXIST) outlives the
    // host.
    if (mkdir(dir.c_str(), 0755) == 0)
      dirs_.push_back(dir);
    else if (errno != EEXIST)
      return errno;
  }
  return 0;
}

void RootTree::created(const std::string& file)
{
  std::lock_guard g(lock_);
  files_.push_back(file);
}

void RootTree::remove(const std::string& file)
{
  std::lock_guard g(lock_);
  auto it = std::find(files_.begin(), files_.end(), file);
  // A file not recorded under this exact spelling stays on disk.
  if (it == files_.end())
    return;
  unlink(file.c_str());
  files_.erase(it);
}

void RootTree::remove_created()
{
  std::lock_guard g(lock_);
  for (const std::string& f : files_)
    unlink(f.c_str());
  files_.clear();
  // Parents were recorded before their children, so this goes backwards; rmdir leaves a directory
  // that still holds something.
  for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it)
    rmdir(it->c_str());
  // With both lists empty, a repeated call, such as the destructor's, removes nothing.
  dirs_.clear();
}

}  // namespace vkhost
