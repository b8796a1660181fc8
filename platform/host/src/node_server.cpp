/*
 * Node sockets and the accept loop (see node_server.h).
 *
 * Locks: lock_ guards the node table and the connection list; it is not held while a
 * connection is hung up or joined.
 */
#include "node_server.h"

#include <sys/cmn_err.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vkhost {

namespace {

constexpr uint64_t kWakeKey = 0;
constexpr int kBacklog = 128;

/* Directory of each driver's nodes below the root, and whether they are terminal nodes;
 * every other driver's are in kOther. */
struct NodeDir {
  const char* driver;
  const char* dir;
  bool terminal;
};
constexpr NodeDir kNodeDirs[] = {
    {"vkasy", "dev", true},
    {"lmaa", "dev", false},
    {"lmbd", "dev", false},
};

bool is_terminal(const vkk::MinorNode& node)
{
  for (const NodeDir& d : kNodeDirs) {
    if (node.driver == d.driver)
      return d.terminal;
  }
  return false;
}
constexpr const char* kOther = "dev/VELKras";

/* Removes the socket at `path` when nothing listens on it any more (a host that died
 * left it): true when it was removed. A live listener, or anything but a socket, stays. */
bool reclaim_dead(const std::string& path)
{
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
    return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return false;
  bool dead =
      connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  close(probe);
  if (dead && unlink(path.c_str()) == 0) {
    cmn_err(CE_NOTE, "vkhost: removed the dead node socket %s", path.c_str());
    return true;
  }
  errno = EADDRINUSE;
  return false;
}

void wake(int fd)
{
  uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

}  // namespace

NodeServer::NodeServer(RootTree& root) : root_(root) {}

NodeServer::~NodeServer()
{
  stop();
  if (listener_ >= 0)
    vkk::remove_minor_node_listener(listener_);
  std::lock_guard g(lock_);
  for (auto& [key, l] : nodes_)
    close(l.fd);
  nodes_.clear();
  if (epoll_ >= 0)
    close(epoll_);
  if (wake_ >= 0)
    close(wake_);
}

std::string NodeServer::node_path(const vkk::MinorNode& node)
{
  for (const NodeDir& d : kNodeDirs) {
    if (node.driver == d.driver)
      return std::string(d.dir) + "/" + node.name;
  }
  return std::string(kOther) + "/" + node.name;
}

bool NodeServer::start(OpenListener opened, std::string* error)
{
  opened_ = std::move(opened);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{EPOLLIN, {.u64 = kWakeKey}};
  if (epoll_ < 0 || wake_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
    *error = std::string("cannot set up the accept loop: ") + std::strerror(errno);
    return false;
  }
  listener_ = vkk::on_minor_nodes_changed(
      [this](const vkk::MinorNode& node, bool added) { node_changed(node, added); });
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void NodeServer::stop()
{
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  if (acceptor_.joinable()) {
    wake(wake_);
    acceptor_.join();
  }
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard g(lock_);
    all.swap(connections_);
  }
  for (auto& c : all)
    c->hang_up();
  all.clear();  // each destructor waits for its file to be closed
}

void NodeServer::node_changed(const vkk::MinorNode& node, bool added)
{
  if (added)
    publish(node);
  else
    withdraw(node);
}

/* Makes the node's listening socket at ROOT/path: the socket, or -1 with *error set. */
int NodeServer::listen_at(const std::string& relative, const std::string& path, int* error)
{
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = ENAMETOOLONG;
    return -1;
  }
  path.copy(addr.sun_path, path.size());
  if ((*error = root_.make_parents(relative)) != 0)
    return -1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      !(errno == EADDRINUSE && reclaim_dead(path) &&
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)) {
    *error = errno;
    close(fd);
    return -1;
  }
  root_.created(path);
  if (listen(fd, kBacklog) != 0) {
    *error = errno;
    close(fd);
    root_.remove(path);
    return -1;
  }
  return fd;
}

/* Publishes one node; a node that cannot be published is reported and skipped. */
void NodeServer::publish(const vkk::MinorNode& node)
{
  std::string relative = node_path(node);
  std::string path = root_.path(relative);
  int error = 0;
  int fd = listen_at(relative, path, &error);
  std::lock_guard g(lock_);
  uint64_t key = ++last_key_;
  epoll_event ev{EPOLLIN, {.u64 = key}};
  if (fd >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    error = errno;
    close(fd);
    root_.remove(path);
    fd = -1;
  }
  if (fd < 0) {
    if (failure_.empty())
      failure_ = "cannot publish node " + node.name + " at " + path + ": " + std::strerror(error);
    cmn_err(CE_WARN, "vkhost: cannot publish node %s at %s: %s", node.name.c_str(), path.c_str(),
            std::strerror(error));
    return;
  }
  nodes_.emplace(key, Listening{fd, node, path});
}

bool NodeServer::published_all(std::string* error)
{
  std::lock_guard g(lock_);
  *error = failure_;
  return failure_.empty();
}

void NodeServer::withdraw(const vkk::MinorNode& node)
{
  std::lock_guard g(lock_);
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    if (it->second.node.driver == node.driver && it->second.node.name == node.name &&
        it->second.node.instance == node.instance) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
      close(it->second.fd);
      root_.remove(it->second.path);
      nodes_.erase(it);
      return;
    }
  }
}

void NodeServer::accept_loop()
{
  epoll_event events[16];
  for (;;) {
    int n = epoll_wait(epoll_, events, 16, -1);
    std::lock_guard g(lock_);
    if (stopping_)
      return;
    for (int i = 0; i < n; i++) {
      if (events[i].data.u64 == kWakeKey) {
        uint64_t count;
        (void)!read(wake_, &count, sizeof count);
        reap();
        continue;
      }
      auto it = nodes_.find(events[i].data.u64);
      if (it != nodes_.end())
        accept_on(it->second);
    }
  }
}

/* Takes every pending connection of one node. Under lock_. */
void NodeServer::accept_on(Listening& l)
{
  for (;;) {
    int sock = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0)
      return;  // EAGAIN: none left; anything else: the client gave up
    auto opened = [this, node = l.node] {
      if (opened_)
        opened_(node);
    };
    connections_.push_back(std::make_unique<Connection>(sock, l.node, is_terminal(l.node), opened,
                                                        [this] { wake(wake_); }));
  }
}

/* Joins the connections that have ended. Under lock_. */
void NodeServer::reap()
{
  connections_.remove_if([](const std::unique_ptr<Connection>& c) { return c->finished(); });
}

}  // namespace vkhost
