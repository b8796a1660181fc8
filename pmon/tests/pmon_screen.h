/*
 * pmon run as a person runs it: in a tmux session of its own (a private server, 80 x 24
 * unless told otherwise), driven with send-keys and read with capture-pane. pmon runs in
 * a mount namespace of its own in which /etc is overlaid with the help texts the test
 * chooses (and, when asked, /tmp is a directory of the session's own and /dev a fresh
 * tmpfs with only the nodes the test names), so the machine's own files are never
 * touched. The session's directory lies in the build tree; its exit status and standard
 * error are collected there. Every wait polls with a bound.
 */
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace pmontest {

using namespace std::chrono_literals;

/* The bound of every wait for the screen. */
constexpr auto kBound = 40s;

struct PmonRun {
  std::string velk_root;         // VELK_ROOT of pmon ("" none)
  std::vector<std::string> args; // pmon's arguments
  int rows = 24, cols = 80;
  std::string help_dir = "velk";                // "velk", "vkap" or "" (no help texts)
  std::map<std::string, std::string> texts;     // help texts by name; empty: the shipped ones
  bool private_tmp = false;                     // /tmp a directory of the session's own
  bool empty_dev = false;                       // /dev a tmpfs holding only `dev_nulls`
  std::vector<std::string> dev_nulls;           // names under /dev made null devices
  std::map<std::string, std::string> etc_files; // files under /etc by path, e.g. "velk/x"
  std::vector<std::string> etc_dirs;            // directories made under /etc
  std::string modinfo;                          // a program seen as /usr/sbin/modinfo ("" none)
  bool hold_pane = false; // the pane stays open after pmon ended, for a look at its terminal
};

class PmonScreen {
 public:
  explicit PmonScreen(const PmonRun &run);
  ~PmonScreen();
  PmonScreen(const PmonScreen &) = delete;
  PmonScreen &operator=(const PmonScreen &) = delete;

  /* send-keys with each argument as one key name or text ("j", "Enter", "C-p"). */
  void keys(const std::vector<std::string> &k);
  /* The pane as text, one string per row. */
  std::vector<std::string> rows();
  std::string text();
  /* True once `pred` holds for the pane, within kBound. */
  template <class Pred>
  bool wait(Pred pred)
  {
    auto end = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(rows()))
        return true;
      if (exited())
        return false;
      nap();
    }
    return false;
  }
  /* True once the pane holds `needle`. */
  bool wait_for(const std::string &needle);
  /* The exit status of pmon (0-255) once it ended, within kBound; -1 when it did not. */
  int wait_exit();
  bool exited();
  /* pmon's process id, once it started (within kBound); 0 when it did not. */
  int pid();
  /* Sends signal `sig` to pmon, the child of the pane's shell (#{pane_pid}); false when
   * there is none. */
  bool signal(int sig);
  /* The terminal settings of the pane (stty -a). */
  std::string stty();
  /* Writes `bytes` straight to the pane's terminal, behind pmon's back. */
  void spoil(const std::string &bytes);
  /* Whether the pane shows its alternate screen. */
  bool alternate_screen();
  /* The pane becomes `cols` x `rows`. */
  void resize(int cols, int rows);
  /* What pmon wrote to standard error. */
  std::string stderr_text();
  const std::string &dir() const { return dir_; }
  /* Where pmon's /tmp is with private_tmp. */
  std::string tmp() const { return dir_ + "/tmp"; }
  /* Where pmon's /etc + `path` is when pmon wrote it. */
  std::string etc(const std::string &path) const { return dir_ + "/etc-upper/" + path; }

 private:
  static void nap();
  std::string tmux(const std::vector<std::string> &args);
  /* The path of the pane's terminal (#{pane_tty}). */
  std::string pane_tty();

  std::string dir_;
  std::string socket_;
  std::vector<std::string> last_;
};

/* The character at (row, col) of the pane, or '\0' outside it. */
char at(const std::vector<std::string> &rows, int row, int col);

/* Runs `command` with sh -c and waits for it; its exit status and standard output. */
int run_shell(const std::string &command, std::string *out);

/* Shell lines that make the directory `tmp` the /tmp of a mount namespace of its own (run
 * under unshare -m), in which each of the paths `keep` that lie under the real /tmp (the
 * build tree, the host's root) is still seen at its place, wherever the tree was cloned. */
std::string private_tmp_lines(const std::string &tmp, const std::vector<std::string> &keep);

/* Runs the shell text `script` as run_shell does, in a mount namespace of its own whose
 * /tmp is an empty directory of the run's own (pmon still seen in it). */
int run_with_private_tmp(const std::string &script, std::string *out);

} // namespace pmontest
