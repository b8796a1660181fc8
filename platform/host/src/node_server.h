/*
 * Publishes every minor node of the device tree as a listening socket under the root
 * (vkasy's at ROOT/dev/<name>, every other driver's at ROOT/dev/VELKras/<name>) and
 * serves each connection to it as one open file (connection.h). Nodes come and go with
 * the device tree's change listener, which runs in the attaching or detaching thread; one
 * accept thread takes the connections and reaps the ended ones.
 */
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <vkk/devtree.h>

#include "connection.h"
#include "root_tree.h"

namespace vkhost {

class NodeServer {
 public:
  explicit NodeServer(RootTree& root);
  /* stop(), then withdraws the listener; remaining sockets are left to the RootTree. */
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  /* Called in the open file's user-context thread each time a client's open of a node has
   * succeeded; outside every lock of the server. */
  using OpenListener = std::function<void(const vkk::MinorNode& node)>;

  /* Starts following the device tree and taking connections, telling `opened` (may be
   * empty) of every successful open. False with the reason in *error when the accept
   * thread's set-up fails. */
  bool start(OpenListener opened, std::string* error);

  /* Stops taking connections, hangs up every open file and returns when each has been
   * closed. The node sockets stay until their nodes are removed. */
  void stop();

  /* False with the first failure in *error once a node could not be published. */
  bool published_all(std::string* error);

  /* Where `node` is published, relative to the root. */
  static std::string node_path(const vkk::MinorNode& node);

 private:
  struct Listening {
    int fd;
    vkk::MinorNode node;
    std::string path;
  };

  void node_changed(const vkk::MinorNode& node, bool added);
  int listen_at(const std::string& relative, const std::string& path, int* error);
  void publish(const vkk::MinorNode& node);
  void withdraw(const vkk::MinorNode& node);
  void accept_loop();
  void accept_on(Listening& l);
  void reap();

  RootTree& root_;
  OpenListener opened_;  // set by start()
  int epoll_ = -1;
  int wake_ = -1;          // eventfd: stop, or a connection ended
  int listener_ = -1;      // device-tree listener id
  bool stopping_ = false;  // under lock_
  std::thread acceptor_;

  std::mutex lock_;
  std::map<uint64_t, Listening> nodes_;  // by epoll key, under lock_
  uint64_t last_key_ = 0;
  std::list<std::unique_ptr<Connection>> connections_;  // under lock_
  std::string failure_;  // the first node that could not be published, under lock_
};

}  // namespace vkhost
