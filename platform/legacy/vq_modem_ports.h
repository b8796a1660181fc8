/*
 * The vq modems of the lmbd boards on pseudo-terminals: one pair per modem port, whose
 * slave is the port's terminal and whose master this server plays the modem on
 * (vq_modem_model.h), the modems of one concentrator of one board forming a concentrator.
 * One thread serves every master (epoll, edge-triggered) and runs the modems' timers.
 *
 * A port's use runs from an open of its slave to a close. A close hangs the modem up, as a
 * dropped DTR does, and discards what the modem sent that was not read (the server keeps
 * the slave open itself for that); an open discards what it sent while nobody had the
 * port open. So the next user of a port starts with nothing waiting, once the server has
 * seen the close: a pseudo-terminal does not tell whose bytes are whose, and a user that
 * opens and reads before then may still read what the last one left.
 */
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "legacy_boards.h"
#include "vq_modem_model.h"

namespace vklegacy {

class VqModemPorts {
 public:
  struct Served {
    unsigned board;     // the board's number among the lmbd boards
    unsigned channel;   // the board's channel number
    std::string slave;  // the port's terminal
  };

  VqModemPorts() = default;
  ~VqModemPorts();  // stop()
  VqModemPorts(const VqModemPorts&) = delete;
  VqModemPorts& operator=(const VqModemPorts&) = delete;

  /* Opens a pseudo-terminal for each modem of `boards` (the modems of each lmbd board, by
   * board number) and starts serving them. False with the reason in *error. */
  bool start(const std::vector<std::vector<VqModemPort>>& boards, std::string* error);
  /* Stops serving and closes the masters (a user of a port sees a hang-up). */
  void stop();
  const std::vector<Served>& served() const { return served_; }

 private:
  struct Port {
    int master = -1;
    int slave = -1;  // kept open by the server
    VqConcentrator* conc = nullptr;
    size_t index = 0;  // within conc
    int watch = -1;    // of the slave's opens and closes
  };

  bool open_port(const VqModemPort& modem, unsigned board, VqConcentrator* conc,
                 std::string* error);
  void serve();
  void read_port(Port& p);
  void take_uses();
  void deliver();
  int timeout_ms() const;

  std::vector<std::unique_ptr<VqConcentrator>> concs_;
  std::vector<Port> ports_;
  std::vector<Served> served_;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd: stop
  int uses_ = -1;  // inotify: the slaves' opens and closes
  std::thread thread_;
};

}  // namespace vklegacy
