/*
 * Scripted vq modems on pseudo-terminals (see modem_responder.h).
 */
#include "modem_responder.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace modemtest {

// Plays the modems from one thread, which polls the master sides and a stop pipe. Bytes read go to
// input(), which passes data on between connected modems or cuts lines for command(), and that
// answers according to the port's phase. Logs and phases change under mu_, and the test's thread
// takes copies under the same lock. The thread starts last, once every descriptor is open, because
// serve() reads the port table without locking.
Modems::Modems(std::vector<ModemScript> scripts) : ports_(scripts.size())
{
  for (size_t i = 0; i < scripts.size(); i++) {
    Port &p = ports_[i];
    p.script = scripts[i];
    p.silent = p.script.silent_loader_lines;
    char name[128];
    if (openpty(&p.master, &p.slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    p.path = name; // the slave stays open here, so that pmon's reopen finds the line up
  }
  if (pipe(stop_) != 0)
    throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe wakes a poll() that has no time-out. The join must come before the closes,
// or the thread could still use a closed descriptor.
Modems::~Modems()
{
  (void)!write(stop_[1], "x", 1);
  thread_.join();
  for (Port &p : ports_) {
    close(p.master);
    close(p.slave);
  }
  close(stop_[0]);
  close(stop_[1]);
}

std::vector<std::string> Modems::received(int i)
{
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> log = ports_[size_t(i)].log;
  // Data still being received is shown as a last entry without being stored, so its number can
  // grow between two calls.
  if (ports_[size_t(i)].data > 0)
    log.push_back("<data " + std::to_string(ports_[size_t(i)].data) + ">");
  return log;
}

std::vector<std::string> Modems::received(int i, size_t count)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> log = received(i);
  // The lock is held only inside received(i), never during the sleep, so the serving thread can go
  // on adding entries. Callers still have to check the size, since the wait may run out.
  while (log.size() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = received(i);
  }
  return log;
}

std::string Modems::raw(int i)
{
  std::lock_guard<std::mutex> l(mu_);
  return ports_[size_t(i)].raw;
}

void Modems::serve()
{
  for (;;) {
    std::vector<pollfd> fds;
    // Entry i belongs to port i and the stop pipe comes last, which the checks below rely on.
    for (const Port &p : ports_)
      fds.push_back({p.master, POLLIN, 0});
    fds.push_back({stop_[0], POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0)
      continue;
    if (fds.back().revents != 0)
      return;
    for (size_t i = 0; i < ports_.size(); i++) {
      if (!(fds[i].revents & POLLIN))
        continue;
      char buf[512];
      ssize_t n = read(ports_[i].master, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> l(mu_);
        input(i, std::string(buf, size_t(n)));
      }
    }
  }
}

// Called with mu_ held. An empty text writes nothing, so the modem stays silent.
void Modems::answer(size_t i, const std::string &text)
{
  (void)!write(ports_[i].master, text.data(), text.size());
}

void Modems::input(size_t i, const std::string &bytes)
{
  Port &p = ports_[i];
  p.raw += bytes;
  if (p.phase == Phase::data) {
    // The escape counts only when one read returns exactly these three bytes; inside a longer
    // chunk they are data.
    if (bytes == "+++") {
      p.log.push_back("<data " + std::to_string(p.data) + ">");
      p.log.push_back("+++");
      p.data = 0;
      p.phase = Phase::command;
      return;
    }
    p.data += bytes.size();
    for (size_t j = 0; j < ports_.size(); j++)
      if (j != i && ports_[j].phase == Phase::data)
        answer(j, bytes);
    return;
  }
  p.pending += bytes;
  // X comes without a line end, so it must be caught before the split below, which would leave it
  // pending.
  if (p.phase == Phase::image && p.pending == "X") {
    p.pending.clear();
    p.log.push_back("X");
    answer(i, "READY\r\n");
    p.phase = Phase::restarted;
    return;
  }
  // Commands end with CR, the image's lines with LF (or CR LF).
  const char *ends = p.phase == Phase::image ? "\n" : "\r\n";
  for (size_t at; (at = p.pending.find_first_of(ends)) != std::string::npos;) {
    std::string cmd = p.pending.substr(0, at);
    p.pending.erase(0, at + 1);
    // CR LF gives an empty piece between the two characters in command mode and a trailing CR in
    // the image; neither reaches the log.
    while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == '\n'))
      cmd.pop_back();
    if (!cmd.empty())
      command(i, cmd);
  }
}

void Modems::command(size_t i, const std::string &cmd)
{
  Port &p = ports_[i];
  p.log.push_back(cmd);
  // A scripted answer replaces the phase logic too: AT#C#C0000# answered with ERROR leaves the
  // modem in its command phase.
  auto over = p.script.answers.find(cmd);
  if (over != p.script.answers.end()) {
    answer(i, over->second);
    return;
  }
  switch (p.phase) {
  case Phase::command:
  case Phase::restarted:
    if (cmd == "AT-V-N") {
      answer(i, p.script.version);
    } else if (cmd == "ATD" || cmd == "ATA") {
      (cmd == "ATD" ? p.dialled : p.answering) = true;
      // Whichever of ATD and ATA comes second completes the pair; the first gets no answer until
      // then. Clearing all four flags lets the modems dial again later.
      for (size_t j = 0; j < ports_.size(); j++) {
        Port &q = ports_[j];
        if (j != i && ((p.dialled && q.answering) || (p.answering && q.dialled))) {
          p.phase = q.phase = Phase::data;
          p.dialled = p.answering = q.dialled = q.answering = false;
          answer(i, "\r\nCONNECT 38400\r\n");
          answer(j, "\r\nCONNECT 38400\r\n");
        }
      }
    } else if (cmd == "AT#C#C0000#") {
      answer(i, "READY\r\n");
      // Loader lines arrive before this command, in the command phase, where they get OK.
      p.phase = Phase::loader;
    } else if (cmd.rfind("AT", 0) == 0) {
      answer(i, "\r\nOK\r\n");
    } else if (cmd != "STARTUP") {
      // a line of the loader program
      if (p.silent > 0)
        p.silent--;
      else
        answer(i, "OK\r\n");
    }
    break;
  case Phase::loader:
    if (cmd == "REPROGRAM") {
      answer(i, "REPROGRAM\r0");
      p.phase = Phase::image;
    }
    break;
  case Phase::image:
    answer(i, ".");
    break;
  case Phase::data:
    break;
  }
}

} // namespace modemtest
