/*
 * The tmux fixture of pmon (see pmon_screen.h).
 */
#include "pmon_screen.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pmontest {

namespace {

// Starts pmon in a pane of a private tmux server, types to it and reads what it shows. The
// constructor fills a session directory, writes a script there that does the mounts and runs pmon,
// and has tmux start it under unshare. After that the test learns of pmon through tmux commands
// and through the files pid, stderr and status in that directory. pmon's arguments pass through
// two shells, so quote wraps them in apostrophes and turns a'b into 'a'\''b'.
std::string quote(const std::string &s)
{
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that cannot be opened reads as an empty string, which atoi turns into 0; pid() and
// signal() count on that for "not there yet".
std::string read_file(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
  std::ofstream(path) << text;
}

} // namespace

std::string private_tmp_lines(const std::string &tmp, const std::vector<std::string> &keep)
{
  // What lies under /tmp of each kept path (its first directory there) is bound at the
  // same place in `tmp` before `tmp` covers /tmp, submounts and all.
  std::set<std::string> tops;
  // The search from offset 5 skips "/tmp/", so /tmp/build/pmon/x gives /tmp/build. The set binds a
  // directory shared by several kept paths once, and empty paths fail the prefix test.
  for (const std::string &path : keep)
    if (path.rfind("/tmp/", 0) == 0)
      tops.insert(path.substr(0, path.find('/', 5)));
  std::string script;
  for (const std::string &top : tops) {
    // Dropping the four characters of "/tmp" puts /tmp/build at `tmp`/build.
    std::string at = tmp + top.substr(4);
    script += "mkdir -p " + quote(at) + " && mount --bind " + quote(top) + " " + quote(at) +
              " || exit 99\n";
  }
  // The recursive bind carries the mounts just made below `tmp` along; a plain bind would show
  // empty directories in their place.
  return script + "mount --rbind " + quote(tmp) + " /tmp || exit 99\n";
}

int run_with_private_tmp(const std::string &script, std::string *out)
{
  std::string tmpl = PMON_TEST_DIR "/pmon_isolatedXXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr)
    return -1;
  // A directory below the run's own, so that run.sh does not show up in the new /tmp.
  std::string tmp = tmpl + "/tmp";
  mkdir(tmp.c_str(), 0700);
  write_file(tmpl + "/run.sh", private_tmp_lines(tmp, {PMON_PROGRAM}) + script + "\n");
  // Status 99 means that a mount failed, unless `script` itself ends with it.
  int status = run_shell("unshare -m sh " + quote(tmpl + "/run.sh"), out);
  // unshare -m makes its mounts private, so the removal out here meets bare mount points and not
  // the kept trees.
  run_shell("rm -rf " + quote(tmpl), nullptr);
  return status;
}

// Returns -1 when the command could not be started or was ended by a signal. Output is read to its
// end before pclose, since closing the pipe early would cut off a command still writing.
int run_shell(const std::string &command, std::string *out)
{
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr)
    return -1;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    text.append(buf, n);
  int status = pclose(p);
  if (out != nullptr)
    *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PmonScreen::PmonScreen(const PmonRun &run)
{
  std::string tmpl = PMON_TEST_DIR "/pmon_screenXXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  socket_ = dir_ + "/tmux";
  // overlayfs wants its upper and work directories on one file system, hence both lie side by side
  // in the session directory.
  std::string upper = dir_ + "/etc-upper";
  mkdir(upper.c_str(), 0755);
  mkdir((dir_ + "/etc-work").c_str(), 0755);
  if (!run.help_dir.empty()) {
    std::string help = upper + "/" + run.help_dir;
    run_shell("mkdir -p " + quote(help + "/text/info"), nullptr);
    // The asterisk stays outside the quotes for the shell to expand.
    if (run.texts.empty())
      run_shell("cp " PMON_HELP_DIR "/pmon_info* " + quote(help + "/text/info/"), nullptr);
    for (const auto &[name, text] : run.texts)
      write_file(help + "/text/info/" + name, text);
  }
  for (const std::string &d : run.etc_dirs)
    run_shell("mkdir -p " + quote(upper + "/" + d), nullptr);
  for (const auto &[path, text] : run.etc_files) {
    std::string full = upper + "/" + path;
    run_shell("mkdir -p " + quote(full.substr(0, full.rfind('/'))), nullptr);
    write_file(full, text);
  }
  // A failing mount ends the script before pmon starts. No status file is written then, so
  // wait_exit() runs to its bound and returns -1.
  std::string script = "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + quote(upper) +
                       ",workdir=" + quote(dir_ + "/etc-work") + " /etc || exit 99\n";
  if (!run.modinfo.empty()) {
    std::string sbin = dir_ + "/sbin-upper";
    mkdir(sbin.c_str(), 0755);
    mkdir((dir_ + "/sbin-work").c_str(), 0755);
    symlink(run.modinfo.c_str(), (sbin + "/modinfo").c_str());
    script += "mount -t overlay overlay -o lowerdir=/usr/sbin,upperdir=" + quote(sbin) +
              ",workdir=" + quote(dir_ + "/sbin-work") + " /usr/sbin || exit 99\n";
  }
  if (run.private_tmp) {
    mkdir(tmp().c_str(), 0700);
    // The session directory must be among the kept paths: if it lies under /tmp, the script still
    // has to write pid, stderr and status there after /tmp is covered.
    script += private_tmp_lines(tmp(), {run.velk_root, dir_, PMON_PROGRAM, run.modinfo});
  }
  if (run.empty_dev) {
    script += "mount -t tmpfs none /dev || exit 99\n";
    for (const std::string &n : run.dev_nulls)
      script += "mknod " + quote("/dev/" + n) + " c 1 3 || exit 99\n";
  }
  // A shell that notes its pid and becomes pmon, so that pmon's own pid is known.
  std::string cmd = "sh -c 'echo $$ >\"$0\"; exec \"$@\"' " + quote(dir_ + "/pid") + " env";
  // env replaces itself with pmon just as the shell before it did, so the process id noted in the
  // pid file stays valid.
  if (!run.velk_root.empty())
    cmd += " VELK_ROOT=" + quote(run.velk_root);
  cmd += " " + quote(PMON_PROGRAM);
  for (const std::string &a : run.args)
    cmd += " " + quote(a);
  script += cmd + " 2>" + quote(dir_ + "/stderr") + "\n";
  // Written under another name and then renamed, so that once exited() sees the file its number is
  // complete; a half-made file would read as status 0.
  script += "echo $? >" + quote(dir_ + "/status.new") + "\n";
  script += "mv " + quote(dir_ + "/status.new") + " " + quote(dir_ + "/status") + "\n";
  if (run.hold_pane)
    script += "exec sleep 3600\n";
  write_file(dir_ + "/run.sh", script);
  // The empty configuration keeps a user's own tmux settings from changing the pane.
  tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(run.cols), "-y",
        std::to_string(run.rows), "unshare -m sh " + quote(dir_ + "/run.sh")});
}

PmonScreen::~PmonScreen()
{
  // The server goes first, so the pane is closed before its directory is removed.
  tmux({"kill-server"});
  run_shell("rm -rf " + quote(dir_), nullptr);
}

std::string PmonScreen::tmux(const std::vector<std::string> &args)
{
  std::string cmd = "tmux -S " + quote(socket_);
  for (const std::string &a : args)
    cmd += " " + quote(a);
  std::string out;
  run_shell(cmd + " 2>/dev/null", &out);
  return out;
}

void PmonScreen::keys(const std::vector<std::string> &k)
{
  for (const std::string &key : k)
    tmux({"send-keys", key});
}

// A blank pane still yields empty lines, so no lines at all means tmux had no pane to show. The
// last rows seen are then returned, which keeps pmon's final screen readable after the session has
// gone.
std::vector<std::string> PmonScreen::rows()
{
  std::vector<std::string> r;
  std::istringstream s(tmux({"capture-pane", "-p"}));
  for (std::string line; std::getline(s, line);)
    r.push_back(line);
  if (!r.empty())
    last_ = r;
  return last_;
}

std::string PmonScreen::text()
{
  std::string t;
  for (const std::string &r : rows())
    t += r + "\n";
  return t;
}

// The needle must lie within one row; text that wraps onto the next is not found.
bool PmonScreen::wait_for(const std::string &needle)
{
  return wait([&](const std::vector<std::string> &r) {
    for (const std::string &line : r)
      if (line.find(needle) != std::string::npos)
        return true;
    return false;
  });
}

bool PmonScreen::exited()
{
  struct stat st;
  return stat((dir_ + "/status").c_str(), &st) == 0;
}

int PmonScreen::wait_exit()
{
  auto end = std::chrono::steady_clock::now() + kBound;
  while (!exited()) {
    if (std::chrono::steady_clock::now() >= end)
      return -1;
    nap();
  }
  return std::atoi(read_file(dir_ + "/status").c_str());
}

int PmonScreen::pid()
{
  auto end = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    int pid = std::atoi(read_file(dir_ + "/pid").c_str());
    if (pid > 0 || std::chrono::steady_clock::now() >= end)
      return pid;
    nap();
  }
}

bool PmonScreen::signal(int sig)
{
  std::string shell = tmux({"display-message", "-p", "#{pane_pid}"});
  int sh = std::atoi(shell.c_str());
  if (sh <= 0)
    return false;
  std::string path = "/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children";
  int child = std::atoi(read_file(path).c_str());
  // The test for a positive number matters: kill with 0 would signal the test's own process group.
  return child > 0 && kill(child, sig) == 0;
}

std::string PmonScreen::pane_tty()
{
  std::string tty = tmux({"display-message", "-p", "#{pane_tty}"});
  while (!tty.empty() && tty.back() == '\n')
    tty.pop_back();
  return tty;
}

std::string PmonScreen::stty()
{
  std::string out;
  run_shell("stty -a -F " + quote(pane_tty()), &out);
  return out;
}

void PmonScreen::spoil(const std::string &bytes)
{
  // Bytes written to the terminal device arrive as output on the pane, not as keys for pmon.
  std::ofstream(pane_tty()) << bytes;
}

bool PmonScreen::alternate_screen()
{
  return tmux({"display-message", "-p", "#{alternate_on}"}).rfind('1', 0) == 0;
}

void PmonScreen::resize(int cols, int rows)
{
  tmux({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string PmonScreen::stderr_text()
{
  return read_file(dir_ + "/stderr");
}

void PmonScreen::nap()
{
  // The pause between two looks at the pane or the status file while waiting for them.
  std::this_thread::sleep_for(20ms);
}

// Columns count bytes, and capture-pane drops trailing blanks, so a blank cell at the end of a row
// also gives '\0'.
char at(const std::vector<std::string> &rows, int row, int col)
{
  if (row < 0 || size_t(row) >= rows.size() || col < 0 || size_t(col) >= rows[size_t(row)].size())
    return '\0';
  return rows[size_t(row)][size_t(col)];
}

} // namespace pmontest
