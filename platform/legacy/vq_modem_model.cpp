/*
 * The vq modems' dialogue and calls (see vq_modem_model.h).
 */
#include "vq_modem_model.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

namespace vklegacy {

namespace {

// Plays the modems of one concentrator, each a small state machine fed byte by byte. receive hands
// a byte to the handler of the modem's mode, and answers gather in that modem's output until
// take_output collects them. A dialling or answering modem waits until pair_waiting joins it to a
// partner; end_call takes both sides apart again. Time comes from the caller: next_timer tells
// when the next wait runs out, and tick must be called for it to end. Knobs silence or spoil the
// answers to single steps.
struct StepName {
  const char* name;
  VqStep step;
};

constexpr StepName kSteps[] = {
    {"factory", VqStep::factory}, {"echo", VqStep::echo},     {"mode", VqStep::mode},
    {"dial", VqStep::dial},       {"answer", VqStep::answer}, {"reset", VqStep::reset},
    {"version", VqStep::version}, {"store", VqStep::store},   {"loader", VqStep::loader},
    {"start", VqStep::start},     {"erase", VqStep::erase},   {"image", VqStep::image},
    {"ready", VqStep::ready},
};

/* Commands answered OK whose only effect is on echo (-1 none). */
struct Simple {
  // Compared with the whole line after it was put in upper case, so an entry with small letters
  // would never match.
  const char* text;
  VqStep step;
  int echo;
};

constexpr Simple kSimple[] = {
    {"ATE0", VqStep::echo, 0},
    {"ATE1", VqStep::echo, 1},
    {"ATS64=10X3&D2", VqStep::mode, -1},
    {"AT&F&W0&W1", VqStep::store, 1},
};

// A line is stored up to 513 bytes, one more than this: the extra byte marks it as too long for
// command_line, and later bytes are dropped.
constexpr size_t kLineMax = 512;
constexpr const char* kOk = "\r\nOK\r\n";
constexpr const char* kError = "\r\nERROR\r\n";
constexpr const char* kNoCarrier = "\r\nNO CARRIER\r\n";
constexpr const char* kConnect = "\r\nCONNECT 38400\r\n";
constexpr const char* kReady = "READY\r\n";

// Needs at least one character behind the prefix: \"version=02.00\" yields \"02.00\", while
// \"version=\" is refused. On false `value` is untouched, so parse_vq_knob can try one prefix
// after another.
bool after(const std::string& word, const char* prefix, std::string* value)
{
  size_t n = std::char_traits<char>::length(prefix);
  if (word.compare(0, n, prefix) != 0 || word.size() == n)
    return false;
  *value = word.substr(n);
  return true;
}

}  // namespace

bool parse_vq_knob(const std::string& word, VqKnobs* knobs)
{
  std::string v;
  if (after(word, "chipset=", &knobs->chipset) || after(word, "version=", &knobs->revision) ||
      after(word, "flashed=", &knobs->flashed))
    return true;
  bool mute = after(word, "mute=", &v);
  if (!mute && !after(word, "bad=", &v))
    return false;
  for (const StepName& s : kSteps) {
    if (v == s.name) {
      (mute ? knobs->mute : knobs->bad).insert(s.step);
      return true;
    }
  }
  return false;
}

size_t VqConcentrator::add(const VqKnobs& knobs)
{
  Modem m;
  m.knobs = knobs;
  // Kept apart from the knobs because restart replaces it after a flash.
  m.revision = knobs.revision;
  modems_.push_back(std::move(m));
  return modems_.size() - 1;
}

// Touches only the text, and mute wins over bad. Whether the step takes effect is up to the
// caller: a muted erase still erases, it just says nothing.
void VqConcentrator::answer(Modem& m, VqStep step, std::string_view text)
{
  if (m.knobs.mute.count(step) != 0)
    return;
  m.out += m.knobs.bad.count(step) != 0 ? std::string_view(kError) : text;
}

void VqConcentrator::receive(size_t i, std::string_view bytes, Clock::time_point now)
{
  for (char c : bytes) {
    // Looked up anew for every byte, since a byte can change the mode: in \"ATD\\rxyz\" the CR
    // starts the dial and xyz is dropped.
    switch (modems_[i].mode) {
      case Mode::command:
        command_byte(i, c, now);
        break;
      case Mode::online:
        online_byte(i, c);
        break;
      case Mode::loader:
        loader_byte(modems_[i], c);
        break;
      case Mode::waiting:
        break;  // a dial in progress takes no input
    }
  }
}

void VqConcentrator::command_byte(size_t i, char c, Clock::time_point now)
{
  Modem& m = modems_[i];
  // Echo comes before the line is run, so ATE0 itself, with its CR, is still echoed.
  if (m.echo)
    m.out += c;
  if (c == '\r' || c == '\n') {
    command_line(i, now);
    m.line.clear();
  } else if (m.line.size() <= kLineMax) {
    m.line += c;
  }
}

void VqConcentrator::command_line(size_t i, Clock::time_point now)
{
  Modem& m = modems_[i];
  if (m.line.empty())
    return;
  if (m.line.size() > kLineMax) {
    m.out += kError;
    return;
  }
  if (m.line[0] == ':') {
    // AT#C#C0000# is refused until such a line has come. The flag is set even when the answer is
    // muted or bad.
    m.loader_received = true;
    answer(m, VqStep::loader, kOk);
    return;
  }
  std::string cmd = m.line;
  std::transform(cmd.begin(), cmd.end(), cmd.begin(),
                 [](unsigned char ch) { return char(std::toupper(ch)); });
  if (cmd.compare(0, 2, "AT") == 0)
    at_command(i, cmd, now);
}

void VqConcentrator::at_command(size_t i, const std::string& cmd, Clock::time_point now)
{
  Modem& m = modems_[i];
  for (const Simple& s : kSimple) {
    if (cmd == s.text) {
      bool refused = m.knobs.bad.count(s.step) != 0;
      if (!refused && s.echo >= 0)
        m.echo = s.echo == 1;
      answer(m, s.step, kOk);
      return;
    }
  }
  if (cmd == "AT") {
    m.out += kOk;
  } else if (cmd == "AT&F" || cmd == "ATZ") {
    VqStep step = cmd == "ATZ" ? VqStep::reset : VqStep::factory;
    // A refused reset or factory command leaves both the call and the echo as they were.
    if (m.knobs.bad.count(step) == 0) {
      end_call(i);
      m.echo = true;
    }
    answer(m, step, kOk);
  } else if (cmd == "AT-V-N") {
    answer(m, VqStep::version,
           "\r\n" + m.knobs.chipset + "\r\n" + m.revision + "\r\n" + std::string(kOk));
  } else if (cmd == "AT#C#C0000#") {
    if (!m.loader_received) {
      m.out += kError;
      return;
    }
    if (m.knobs.bad.count(VqStep::start) == 0) {
      m.mode = Mode::loader;
      // Each loader session starts blank, so an image line is accepted only after a REPROGRAM in
      // this session.
      m.erased = m.imaged = false;
      m.line.clear();
    }
    answer(m, VqStep::start, kReady);
  } else if ((cmd.compare(0, 3, "ATD") == 0 || cmd == "ATA") && m.peer == kNone) {
    VqStep step = cmd == "ATA" ? VqStep::answer : VqStep::dial;
    if (m.knobs.bad.count(step) != 0) {
      m.out += kError;
      return;
    }
    // The modem must be waiting before pair_waiting looks, so that a partner already waiting is
    // joined at once.
    m.mode = Mode::waiting;
    m.dialer = step == VqStep::dial;
    m.deadline = now + kCarrierWait;
    pair_waiting();
  } else {
    m.out += kError;
  }
}

/* Joins the first dialling and the first answering modem, while there are both. */
void VqConcentrator::pair_waiting()
{
  // Each pass takes two modems out of waiting, so the loop ends; the lowest index goes first on
  // either side.
  for (;;) {
    size_t d = kNone, a = kNone;
    for (size_t j = 0; j < modems_.size(); j++) {
      const Modem& m = modems_[j];
      if (m.mode == Mode::waiting && m.dialer && d == kNone)
        d = j;
      if (m.mode == Mode::waiting && !m.dialer && a == kNone)
        a = j;
    }
    if (d == kNone || a == kNone)
      return;
    for (auto [self, other, step] :
         {std::tuple{d, a, VqStep::dial}, std::tuple{a, d, VqStep::answer}}) {
      Modem& m = modems_[self];
      m.mode = Mode::online;
      m.peer = other;
      m.pluses = 0;
      answer(m, step, kConnect);
    }
  }
}

void VqConcentrator::online_byte(size_t i, char c)
{
  Modem& m = modems_[i];
  // Pluses are held back until it is clear whether they form the escape. After two of them a D
  // sends \"++D\" to the peer; a third plus sends nothing and returns to command mode with the
  // call kept.
  if (c == '+' && ++m.pluses < 3)
    return;
  if (c == '+') {
    m.pluses = 0;
    m.mode = Mode::command;
    m.line.clear();
    m.out += kOk;
    return;
  }
  std::string data(size_t(m.pluses), '+');
  data += c;
  m.pluses = 0;
  // An online modem has a peer: pair_waiting sets both together and end_call undoes both. Data for
  // a peer that has escaped to command mode is dropped.
  Modem& peer = modems_[m.peer];
  if (peer.mode == Mode::online)
    peer.out += data;
}

void VqConcentrator::loader_byte(Modem& m, char c)
{
  // X counts only at the start of a line. It withdraws the erase but keeps `imaged`, so a later
  // STARTUP still takes up the new revision.
  if (m.line.empty() && c == 'X') {
    m.erased = false;
    answer(m, VqStep::ready, kReady);
  } else if (c == '\r' || c == '\n') {
    loader_line(m);
    m.line.clear();
  } else if (m.line.size() <= kLineMax) {
    m.line += c;
  }
}

void VqConcentrator::loader_line(Modem& m)
{
  if (m.line == "REPROGRAM") {
    if (m.knobs.bad.count(VqStep::erase) == 0)
      m.erased = true;
    answer(m, VqStep::erase, "REPROGRAM\r0");
  } else if (m.line == "STARTUP") {
    restart(m);
  } else if (!m.line.empty() && m.line[0] == ':') {
    // One written line is enough to set `imaged` for the session. A refused line answers \"E\"
    // instead of ERROR, which is why answer() is not used.
    bool written = m.erased && m.knobs.bad.count(VqStep::image) == 0;
    m.imaged = m.imaged || written;
    if (m.knobs.mute.count(VqStep::image) == 0)
      m.out += written ? "." : "E";
  }
}

void VqConcentrator::restart(Modem& m)
{
  // Without a written image or a `flashed` knob the old revision stays.
  if (m.imaged && !m.knobs.flashed.empty())
    m.revision = m.knobs.flashed;
  m.mode = Mode::command;
  m.echo = true;
  m.loader_received = m.erased = m.imaged = false;
}

void VqConcentrator::end_call(size_t i)
{
  Modem& m = modems_[i];
  if (m.mode == Mode::waiting || m.mode == Mode::online)
    m.mode = Mode::command;
  if (m.peer == kNone)
    return;
  // Peer links are mutual, so both are cleared. Only the other side is told NO CARRIER, even if it
  // had already escaped to command mode.
  Modem& peer = modems_[m.peer];
  peer.peer = kNone;
  peer.pluses = 0;
  if (peer.mode == Mode::online)
    peer.mode = Mode::command;
  peer.line.clear();
  peer.out += kNoCarrier;
  m.peer = kNone;
}

void VqConcentrator::hang_up(size_t i)
{
  end_call(i);
  // A half-typed command or held pluses must not run into what the next user of the port sends.
  modems_[i].line.clear();
  modems_[i].pluses = 0;
}

void VqConcentrator::tick(Clock::time_point now)
{
  for (Modem& m : modems_) {
    // A waiting modem has no peer yet, so changing its mode is enough. A deadline equal to `now`
    // counts as passed.
    if (m.mode == Mode::waiting && m.deadline <= now) {
      m.mode = Mode::command;
      m.out += kNoCarrier;
    }
  }
}

VqConcentrator::Clock::time_point VqConcentrator::next_timer() const
{
  // The greatest time point means that no modem is waiting.
  Clock::time_point t = Clock::time_point::max();
  for (const Modem& m : modems_) {
    if (m.mode == Mode::waiting)
      t = std::min(t, m.deadline);
  }
  return t;
}

std::string VqConcentrator::take_output(size_t i)
{
  // Leaves the buffer empty, so each byte is handed out once.
  return std::exchange(modems_[i].out, std::string());
}

}  // namespace vklegacy
