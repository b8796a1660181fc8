/*
 * The vq modems of one concentrator of an older board, as their host ports see them: what
 * each modem answers to what its port sends, and the calls between two modems of the
 * concentrator. Bytes in, bytes out; time is passed in by the caller. Not locked: one
 * thread drives a concentrator.
 *
 * Command mode (after a start or "STARTUP"): every byte is echoed while echo is on
 * ("AT&F", "ATE1", "ATZ" and a restart switch it on, "ATE0" off). A line ends at CR or LF;
 * empty lines are ignored, and so are lines that begin neither with "AT" nor with ':'.
 * Answers are "\r\nTEXT\r\n":
 *   AT, AT&F, ATE0, ATE1, ATS64=10X3&D2, ATZ, AT&F&W0&W1   OK (AT&F and ATZ end a call)
 *   ATD...  dial; ATA  answer: a dialling and an answering modem of the concentrator are
 *           joined, each answers CONNECT 38400 and is online; one waiting kCarrierWait
 *           for the other answers NO CARRIER
 *   AT-V-N  the chipset id line, then the revision line, then OK
 *   :...    a line of the loader program: OK
 *   AT#C#C0000#  starts the loader received: "READY\r\n" (ERROR when none was received)
 *   any other AT command: ERROR
 * Online: what the port sends goes to the other modem's port while that one is online;
 * "+++" returns to command mode (OK), the call stays until AT&F, ATZ or a hang-up of
 * either side, which gives the other side NO CARRIER.
 * Loader (after AT#C#C0000#), no echo: "REPROGRAM" CR erases the flash ("REPROGRAM\r0");
 * each ':' line after the erase is written ("."; "E" before an erase); "X" at the start of
 * a line answers "READY\r\n"; "STARTUP" CR restarts the modem in command mode, with the
 * revision `flashed` when an image was written and the knob gives one.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vklegacy {

/* The steps of the dialogue whose answer a knob can withhold or spoil. */
enum class VqStep {
  factory,  // AT&F
  echo,     // ATE0, ATE1
  mode,     // ATS64=10X3&D2
  dial,     // ATD: its CONNECT
  answer,   // ATA: its CONNECT
  reset,    // ATZ
  version,  // AT-V-N
  store,    // AT&F&W0&W1
  loader,   // a loader line
  start,    // AT#C#C0000#
  erase,    // REPROGRAM
  image,    // an image line
  ready,    // X
};

struct VqKnobs {
  std::string chipset = "IE02069";
  std::string revision = "01.05";
  std::string flashed;    // the revision after a load; empty: unchanged
  std::set<VqStep> mute;  // steps answered with silence
  std::set<VqStep> bad;   // steps answered with ERROR (and not carried out)
};

/* Reads one knob word "chipset=ID", "version=TEXT", "flashed=TEXT", "mute=STEP" or
 * "bad=STEP" (STEP one of the names of VqStep) into *knobs; false when it is none. */
bool parse_vq_knob(const std::string& word, VqKnobs* knobs);

class VqConcentrator {
 public:
  using Clock = std::chrono::steady_clock;
  /* How long a dialling or answering modem waits for the other side. */
  static constexpr Clock::duration kCarrierWait = std::chrono::seconds(10);

  /* Adds a modem; its index. */
  size_t add(const VqKnobs& knobs);
  size_t size() const { return modems_.size(); }

  /* Bytes that modem i's port sent. */
  void receive(size_t i, std::string_view bytes, Clock::time_point now);
  /* Modem i's port was closed (its DTR dropped): a call ends, a dial is abandoned. */
  void hang_up(size_t i);
  /* Ends the waits that are due at `now`. */
  void tick(Clock::time_point now);
  /* The end of the earliest wait; Clock::time_point::max() when none. */
  Clock::time_point next_timer() const;
  /* What modem i sent its port since the last call. */
  std::string take_output(size_t i);
  const std::string& revision(size_t i) const { return modems_[i].revision; }

 private:
  static constexpr size_t kNone = size_t(-1);
  enum class Mode { command, waiting, online, loader };

  struct Modem {
    VqKnobs knobs;
    std::string revision;
    Mode mode = Mode::command;
    bool echo = true;
    bool dialer = false;  // waiting: dialled (else answering)
    bool loader_received = false;
    bool erased = false;
    bool imaged = false;  // an image line was written since the erase
    std::string line;
    int pluses = 0;              // online: '+' held back
    size_t peer = kNone;         // the other end of the call
    Clock::time_point deadline;  // waiting
    std::string out;
  };

  void answer(Modem& m, VqStep step, std::string_view text);
  void command_byte(size_t i, char c, Clock::time_point now);
  void command_line(size_t i, Clock::time_point now);
  void at_command(size_t i, const std::string& cmd, Clock::time_point now);
  void online_byte(size_t i, char c);
  void loader_byte(Modem& m, char c);
  void loader_line(Modem& m);
  void pair_waiting();
  void end_call(size_t i);
  void restart(Modem& m);

  std::vector<Modem> modems_;
};

}  // namespace vklegacy
