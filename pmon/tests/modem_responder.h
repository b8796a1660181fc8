/*
 * Scripted vq modems on pseudo-terminals for the tests of the modem dialogues: each
 * modem is the master side of a pseudo-terminal whose slave is the port pmon opens. The
 * modems answer the AT commands (factory settings, echo off, test mode, dial and answer
 * paired between two modems, data across, command mode, user settings) and the flash
 * loader's dialogue (version, "OK" per loader line, READY, the erase, "." per image
 * line, the reset, the restart), and note what they received. One thread serves all.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modemtest {

struct ModemScript {
  std::string version = "IE02069\r\n01.05\r\nOK\r\n"; // the answer to AT-V-N ("" none)
  std::map<std::string, std::string> answers;         // a command's answer instead
  int silent_loader_lines = 0;                        // loader lines first not answered
};

class Modems {
 public:
  explicit Modems(std::vector<ModemScript> scripts);
  ~Modems();
  Modems(const Modems &) = delete;
  Modems &operator=(const Modems &) = delete;

  /* The node pmon opens for modem i. */
  std::string path(int i) const { return ports_[size_t(i)].path; }
  /* What modem i received: its commands and lines, each without its line end ("<data n>"
   * for n bytes received in data mode). */
  std::vector<std::string> received(int i);
  /* Every byte modem i received. */
  std::string raw(int i);
  /* received(i) once it holds `count` entries, or as it is after a bound of 10 s (the
   * last command may still be on its way when the dialogue returns). */
  std::vector<std::string> received(int i, size_t count);

 private:
  enum class Phase { command, data, loader, image, restarted };
  struct Port {
    ModemScript script;
    int master = -1, slave = -1;
    std::string path;
    std::string pending;
    Phase phase = Phase::command;
    bool dialled = false, answering = false;
    int silent = 0;
    size_t data = 0;
    std::vector<std::string> log;
    std::string raw;
  };
  void serve();
  void input(size_t i, const std::string &bytes);
  void command(size_t i, const std::string &cmd);
  void answer(size_t i, const std::string &text);

  std::vector<Port> ports_;
  std::mutex mu_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

} // namespace modemtest
