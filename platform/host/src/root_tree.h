/*
 * The host's files under its root directory: node sockets, the directories made for them
 * and the message log. Whatever the host creates there it records, and removes again at
 * shutdown, so that a host leaves the root as it found it. Main thread and the node
 * server's listener (user context); internally locked.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vkhost {

class RootTree {
 public:
  explicit RootTree(std::string root);
  ~RootTree();  // remove_created()
  RootTree(const RootTree&) = delete;
  RootTree& operator=(const RootTree&) = delete;

  /* The root directory itself. */
  const std::string& dir() const { return root_; }
  /* ROOT/relative. */
  std::string path(const std::string& relative) const;

  /* Makes the missing directories above ROOT/relative, recording them. 0 or errno. */
  int make_parents(const std::string& relative);
  /* Records a file the host made (a socket, the log). */
  void created(const std::string& file);
  /* Removes a recorded file now. */
  void remove(const std::string& file);
  /* Removes every recorded file, then the recorded directories, deepest first. */
  void remove_created();

 private:
  std::string root_;
  std::mutex lock_;
  std::vector<std::string> files_;  // under lock_
  std::vector<std::string> dirs_;   // in creation order, under lock_
};

}  // namespace vkhost
