/*
 * The flash loader's dialogue with one port (see flash_dialogue.h).
 */
#include "flash_dialogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <vkdev/dev.h>

#include "settings.h"
#include "vq_modem.h"

namespace {

constexpr int kAnswer = 128; // room for a modem's answer
constexpr size_t kShortBlock = 20;

/* The answers of get_vq_resp. */
enum class Answer { read_failed = -1, found = 0, silence = 1, other = 2 };

/* What one kind of answer to a command does: without `fail` the dialogue goes on, noting
 * `note`; with it the dialogue ends in `fail`, noting the answer under `note` if given. */
struct Reply {
  const char *note;
  const char *fail = nullptr;
};

/* One command to the modem: the step shown, the text sent (and the outcome when its write
 * is incomplete), the answer awaited with the waits, and what each answer does. Without
 * `expected` no answer is awaited. */
struct Command {
  const char *step;
  const char *text;
  const char *write_fail;
  const char *expected = nullptr;
  int first = 0, later = 0;
  Reply found{}, silence{}, other{};
  const char *read_fail = nullptr;
};

constexpr Command kFactory = {"Flash ROM: Set Modem Factory Options",
                              "\rAT&F\r",
                              "Set Factory Defaults Write Failed To",
                              "OK\r\n",
                              30,
                              1,
                              {"Set factory defaults"},
                              {"Set factory defaults"},
                              {"Set factory defaults"},
                              "Set Factory Defaults Read Failed on"};

constexpr Command kEchoOff = {"Flash ROM: Set Surpress Echo",
                              "\rATE0\r",
                              "Surpress Echo Write Failed To",
                              "OK\r\n",
                              10,
                              1,
                              {"Surpress echo"},
                              {"Bad rsp to surpress echo cmd", "Set Surpress Echo Bad Response on"},
                              {"Bad rsp to surpress echo cmd", "Set Surpress Echo Bad Response on"},
                              "Surpress Echo Read Failed on"};

constexpr Command kVersion = {"Flash ROM: Get Modem Version",
                              "\rAT-V-N\r",
                              "Get Modem Version Write Failed To",
                              "OK\r\n",
                              10,
                              1,
                              {"Get modem version"},
                              {"Timeout on get modem version cmd", "Get Modem Version Timeout on"},
                              {"Get modem version"},
                              "Get Modem Version Read Failed on"};

constexpr Command kStartLoader = {
    "Flash ROM: Send Start Loader Command to the Modem",
    "AT#C#C0000#\r\n",
    "Start Loader Cmd Write Failed To",
    "READY\r\n",
    10,
    1,
    {"Start loader"},
    {"Bad rsp to start loader cmd", "Start Loader Cmd Bad Response on"},
    {"Bad rsp to start loader cmd", "Start Loader Cmd Bad Response on"},
    "Start Loader Cmd Read Failed on"};

constexpr Command kErase = {"Flash ROM: Erase Old Flash ROM",
                            "REPROGRAM\r",
                            "Erase Flash ROM Write Failed To",
                            "REPROGRAM\r0",
                            90,
                            90,
                            {"Erase ROM"},
                            {"Timeout to erase ROM cmd", "Erase Flash ROM Timeout on"},
                            {"Bad rsp to erase ROM cmd", "Erase Flash ROM Bad Response on"},
                            "Erase Flash ROM Read Failed on"};

constexpr Command kResetLoader = {
    "Flash ROM: Send Reset Loader Command to the Modem",
    "X",
    "Reset Loader Cmd Write Failed To",
    "READY\r\n",
    10,
    1,
    {"Reset loader"},
    {"Bad rsp to reset loader cmd", "Reset Loader Cmd Bad Response on"},
    {"Bad rsp to reset loader cmd", "Reset Loader Cmd Bad Response on"},
    "Reset Loader Cmd Read Failed on"};

constexpr Command kStartup = {"Flash ROM: Send Restart Command to the Modem", "STARTUP\r",
                              "Startup Cmd Write Failed To"};

constexpr Command kNewDefaults = {"Flash ROM: Send 'Set New Factory Defaults' Command to the Modem",
                                  "\rAT&F&W0&W1\r", "Set New Factory Defaults Write Failed To"};

/* One port's dialogue: the descriptor, the numbers of its texts and the last answer. */
class Dialogue {
 public:
  Dialogue(const FlashData &data, PortNumbers n, FlashScreen &screen)
      : data_(data), n_(n), screen_(screen)
  {
  }
  ~Dialogue()
  {
    if (fd_ >= 0)
      dev_close(fd_);
  }
  Dialogue(const Dialogue &) = delete;
  Dialogue &operator=(const Dialogue &) = delete;

  std::string run(const char *path);

 private:
  /* `what` and the port: "... Adpt=%d, Conc=%d, Port %d" (with the write's result). */
  std::string on_port(const char *what) const
  {
    return text_of("%s Adpt=%d, Conc=%d, Port %d", what, n_.adpt, n_.conc, n_.port);
  }
  std::string on_port(const char *what, long rc) const
  {
    return text_of("%s Adpt=%d, Conc=%d, Port %d, rtn=%ld", what, n_.adpt, n_.conc, n_.port, rc);
  }
  /* "... Adpt=%d, Conc=%d, Port=%d". */
  std::string for_port(const char *what) const
  {
    return text_of("%s Adpt=%d, Conc=%d, Port=%d", what, n_.adpt, n_.conc, n_.port);
  }
  /* Sends `len` bytes; on an incomplete write the outcome is `fail` with its result. */
  bool send(const void *data, size_t len, const char *fail)
  {
    ssize_t rc;
    if (vq_send(fd_, data, len, &rc))
      return true;
    outcome_ = on_port(fail, long(rc));
    return false;
  }
  Answer await(int first, int later, const char *expected)
  {
    return Answer(get_vq_resp(first, later, kAnswer, expected, answer_, fd_));
  }
  /* The debug note of an answer: "`what` to chan=%d rsp=%s", or "`what`=%s" (noted with
   * `bad`). */
  void note(const char *what, bool bad = false)
  {
    dbg("***** flash rom load *****\n");
    if (bad)
      dbg("%s=%s\n", what, answer_);
    else
      dbg("%s to chan=%d rsp=%s\n", what, n_.port - 1, answer_);
  }
  bool open_port(const char *path);
  bool command(const Command &c);
  bool identify(std::string *revision);
  bool send_lines(const LineFile &file, const char *expected, int first, bool loader);
  bool restart(const char *path);

  const FlashData &data_;
  PortNumbers n_;
  FlashScreen &screen_;
  int fd_ = -1;
  char answer_[kAnswer + 1] = {};
  std::string outcome_;
};

bool Dialogue::open_port(const char *path)
{
  PortFault fault;
  fd_ = vq_open_port(path, &fault);
  if (fd_ >= 0)
    return true;
  outcome_ = for_port(fault == PortFault::open           ? "Open failed for"
                      : fault == PortFault::not_terminal ? "Can't find device name for"
                                                         : "Failed ioctl for");
  return false;
}

/* Shows the command's step, sends it and acts on its answer; false with the outcome set
 * when the dialogue ends there. */
bool Dialogue::command(const Command &c)
{
  screen_.step(c.step);
  if (!send(c.text, std::strlen(c.text), c.write_fail))
    return false;
  if (c.expected == nullptr)
    return true;
  const Reply *reply;
  switch (await(c.first, c.later, c.expected)) {
  case Answer::found:
    reply = &c.found;
    break;
  case Answer::silence:
    reply = &c.silence;
    break;
  case Answer::other:
    reply = &c.other;
    break;
  default:
    outcome_ = on_port(c.read_fail);
    return false;
  }
  if (reply->fail == nullptr) {
    note(reply->note);
    return true;
  }
  if (reply->note != nullptr)
    note(reply->note, true);
  outcome_ = on_port(reply->fail);
  return false;
}

/* The modem's chipset, which the image must suit, and its revision. */
bool Dialogue::identify(std::string *revision)
{
  if (!command(kVersion))
    return false;
  const Chipset *cs = identify_chipset(answer_);
  if (cs == nullptr) {
    dbg("Unidentified chipset\n");
    outcome_ = on_port("Unidentifiable modem on");
    return false;
  }
  if (data_.image_name.compare(0, std::strlen(cs->image), cs->image) != 0) {
    dbg("File '%s' not valid for %s chipset\n", data_.image_name.c_str(), cs->chip);
    outcome_ =
        on_port(text_of("%s invalid for %s Modem on", data_.image_name.c_str(), cs->modem).c_str());
    return false;
  }
  *revision = modem_revision(answer_);
  return true;
}

/* Sends `file` line by line, each with the line end its first line calls for, awaiting
 * `expected` after each: the loader's lines are sent again once after a silence and fail
 * on any other answer; the image's go on whatever the answer. */
bool Dialogue::send_lines(const LineFile &file, const char *expected, int first, bool loader)
{
  const char *line_end = "\r\n";
  if (file.size() > 0) {
    size_t len = std::strlen(file.line(0));
    if (len > 0 && file.line(0)[len - 1] == '\r')
      line_end = "\n";
  }
  const char *write_fail =
      loader ? "Send Loader Write Failed To" : "Send Flash ROM Write Failed To";
  for (size_t pos = 0; pos < file.size();) {
    const char *line = file.line(pos);
    size_t len = std::strlen(line);
    screen_.remain(file.size() - pos);
    std::string out = std::string(line, len) + line_end; // one write of the line and its end
    for (int tries = 0;; tries++) {
      if (!send(out.data(), out.size(), write_fail))
        return false;
      if (!loader && len < kShortBlock)
        dbg("Short block, should timeout\n");
      Answer r = await(first, 1, expected);
      if (r == Answer::read_failed) {
        outcome_ = on_port(loader ? "Send Loader Read Failed on" : "Send Flash ROM Read Failed on");
        return false;
      }
      if (!loader || r == Answer::found) {
        note(loader ? "Send loader" : "Send flash ROM");
        break;
      }
      if (r == Answer::other || tries > 0) {
        note("Bad rsp to send loader cmd", true);
        outcome_ = on_port("Send Loader Bad Response on");
        return false;
      }
    }
    pos += len + 1;
  }
  return true;
}

/* The loader's reset, the modem's restart and its new factory settings. */
bool Dialogue::restart(const char *path)
{
  if (!command(kResetLoader) || !command(kStartup))
    return false;
  sleep_through(1);
  dev_close(fd_);
  fd_ = dev_open(path, O_RDWR | O_EXCL | O_NOCTTY);
  if (fd_ < 0) {
    outcome_ = for_port("Second open failed for");
    return false;
  }
  return command(kNewDefaults);
}

std::string Dialogue::run(const char *path)
{
  std::string revision;
  if (!open_port(path) || !command(kFactory) || !command(kEchoOff) || !identify(&revision))
    return outcome_;
  int cmp = compare_revs(revision, data_.image_rev);
  if (cmp != 1 && !screen_.load_anyway(cmp))
    return for_port("Flash ROM Load for") + ", cancelled";
  screen_.step("Flash ROM: Send Loader to Modem");
  if (!send_lines(data_.loader, "OK\r\n", 10, true) || !command(kStartLoader) || !command(kErase))
    return outcome_;
  screen_.step("Flash ROM: Send New Flash ROM to Modem");
  if (!send_lines(data_.image, ".", 5, false) || !restart(path))
    return outcome_;
  return on_port("Flash ROM Load Successful on");
}

} // namespace

std::string text_of(const char *format, ...)
{
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

std::string flash_port(const char *path, const FlashData &data, PortNumbers n, FlashScreen &screen)
{
  Dialogue d(data, n, screen);
  return d.run(path);
}
