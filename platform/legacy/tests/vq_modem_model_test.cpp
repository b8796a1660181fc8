/*
 * The vq modems' dialogue: a table of exchanges on a concentrator of two modems, each
 * step's answers on both ports compared whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vq_modem_model.h"

using vklegacy::VqConcentrator;
using vklegacy::VqKnobs;

namespace {

using namespace std::chrono_literals;

/* A step: bytes sent on a port (or, with `hang_up`, that port closed; with a non-zero
 * `wait`, the clock advanced), then what each port received. */
struct Step {
  size_t port;
  std::string send;
  std::string out0;
  std::string out1;
  // Done after the clock has moved and before `send` is delivered to the same port.
  bool hang_up = false;
  // Added before the step's tick, so a dial that runs out of time in this step is answered in its
  // out0 or out1.
  VqConcentrator::Clock::duration wait{};
};

// One test: each knob list sets up one port, and the steps run in order on the same concentrator.
// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct DialogueCase {
  const char* name;
  std::vector<std::string> knobs0;
  std::vector<std::string> knobs1;
  std::vector<Step> steps;
};

// Objects at namespace scope in one source are built in the order they are defined, so these
// strings must stay above kQuiet, kInLoader and kCases, which copy them.
const std::string kOk = "\r\nOK\r\n";
const std::string kConnect = "\r\nCONNECT 38400\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";
const std::string kError = "\r\nERROR\r\n";

/* Both ports' echo switched off. */
const std::vector<Step> kQuiet = {{0, "\rATE0\r", "\rATE0\r" + kOk, ""},
                                  {1, "\rATE0\r", "", "\rATE0\r" + kOk}};
/* Both quiet, port 0 dialled, port 1 answered. */
std::vector<Step> connected()
{
  std::vector<Step> s = kQuiet;
  // The dialling port hears nothing yet; the answer in the next step brings CONNECT to both ports
  // at once.
  s.push_back({0, "\rATD\r", "", ""});
  s.push_back({1, "\rATA\r", kConnect, kConnect});
  return s;
}

// Takes `a` by value, so shared openings such as kQuiet and kInLoader are copied and stay
// unchanged for the other cases.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* Port 0 quiet, a loader line sent and the loader started. */
const std::vector<Step> kInLoader = {{0, "\rATE0\r", "\rATE0\r" + kOk, ""},
                                     {0, ":1000000012\r\n", kOk, ""},
                                     {0, "AT#C#C0000#\r\n", "READY\r\n", ""}};

// Every case starts with echo on, so a first command comes back ahead of its answer. In the escape
// case \"BB+C++\" delivers \"BB+C\": the lone plus is released by the C, while the last two are
// held until the D of the next step brings \"++D\". In the unanswered dial the clock stands 9 s
// after the dial with no output and 11 s after it with NO CARRIER, so the carrier wait must end
// between the two.
const DialogueCase kCases[] = {
    {"PairTestSettingsAnsweredOk",
     {},
     {},
     {{0, "\rAT&F\r", "\rAT&F\r" + kOk, ""},
      {0, "\rATE0\r", "\rATE0\r" + kOk, ""},
      {0, "\rATS64=10X3&D2\r", kOk, ""},
      {0, "\rATZ\r", kOk, ""},
      {0, "\rAT\r", "\rAT\r" + kOk, ""}}},  // ATZ switched echo on again
    {"DialAndAnswerCarryDataUntilEscape",
     {},
     {},
     connected() + std::vector<Step>{{0, std::string(128, 'A'), "", std::string(128, 'A')},
                                     {1, "BB+C++", "BB+C", ""},
                                     {1, "D", "++D", ""},
                                     {0, "+++", kOk, ""},
                                     {1, "lost", "", ""},
                                     {0, "\rATZ\r", kOk, kNoCarrier},
                                     {1, "\rAT\r", "", kOk}}},
    {"AnswerBeforeDial",
     {},
     {},
     kQuiet + std::vector<Step>{{1, "\rATA\r", "", ""}, {0, "\rATD123\r", kConnect, kConnect}}},
    {"DialWithoutAnswerEndsWithNoCarrier",
     {},
     {},
     kQuiet + std::vector<Step>{{0, "\rATD\r", "", ""},
                                {0, "", "", "", false, 9s},
                                {0, "", kNoCarrier, "", false, 2s},
                                {0, "\rAT\r", kOk, ""}}},
    {"ClosedPortEndsTheCall",
     {},
     {},
     connected() + std::vector<Step>{{0, "", "", kNoCarrier, true}, {1, "\rAT\r", "", kOk}}},
    {"SecondDialInACallRefused",
     {},
     {},
     connected() + std::vector<Step>{{0, "+++", kOk, ""}, {0, "\rATD\r", kError, ""}}},
    {"VersionAnswer",
     {"chipset=I34A2038", "version=02.00"},
     {},
     {{0, "\rATE0\r", "\rATE0\r" + kOk, ""},
      {0, "\rAT-V-N\r", "\r\nI34A2038\r\n02.00\r\n" + kOk, ""}}},
    {"FlashLoaderDialogue",
     {"flashed=01.07"},
     {},
     kInLoader + std::vector<Step>{{0, "REPROGRAM\r", "REPROGRAM\r0", ""},
                                   {0, ":10000000AA\r\n", ".", ""},
                                   {0, ":00000001FF\r\n", ".", ""},
                                   {0, "X", "READY\r\n", ""},
                                   {0, "STARTUP\r", "", ""},
                                   {0, "\rAT&F&W0&W1\r", "\rAT&F&W0&W1\r" + kOk, ""},
                                   {0, "\rATE0\r", "\rATE0\r" + kOk, ""},
                                   {0, "\rAT-V-N\r", "\r\nIE02069\r\n01.07\r\n" + kOk, ""}}},
    {"RestartWithoutImageKeepsTheRevision",
     {"flashed=01.07"},
     {},
     kInLoader + std::vector<Step>{{0, "STARTUP\r", "", ""},
                                   {0, "\rATE0\r", "\rATE0\r" + kOk, ""},
                                   {0, "\rAT-V-N\r", "\r\nIE02069\r\n01.05\r\n" + kOk, ""}}},
    {"StartWithoutLoaderRefused",
     {},
     {},
     {{0, "\rATE0\r", "\rATE0\r" + kOk, ""}, {0, "AT#C#C0000#\r\n", kError, ""}}},
    {"ImageBeforeEraseRefused", {}, {}, kInLoader + std::vector<Step>{{0, ":10\r\n", "E", ""}}},
    {"MutedVersionIsSilent",
     {"mute=version"},
     {},
     {{0, "\rATE0\r", "\rATE0\r" + kOk, ""}, {0, "\rAT-V-N\r", "", ""}}},
    {"MutedEraseIsSilent",
     {"mute=erase"},
     {},
     kInLoader + std::vector<Step>{{0, "REPROGRAM\r", "", ""}, {0, ":10\r\n", ".", ""}}},
    {"BadEchoAnswersErrorAndKeepsEcho",
     {"bad=echo"},
     {},
     {{0, "\rATE0\r", "\rATE0\r" + kError, ""}, {0, "\rAT\r", "\rAT\r" + kOk, ""}}},
    {"BadAnswerRefusesTheCall",
     {},
     {"bad=answer"},
     kQuiet + std::vector<Step>{{0, "\rATD\r", "", ""}, {1, "\rATA\r", "", kError}}},
    {"UnknownCommandsAndOtherLines",
     {},
     {},
     {{0, "\rATQ9\r", "\rATQ9\r" + kError, ""},
      {0, "hello\r", "hello\r", ""},
      {0, "\r\n\r\n", "\r\n\r\n", ""},
      {0, "at&f\r", "at&f\r" + kOk, ""}}},
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

// Makes line ends readable in a failure message: each CR or LF starts a new element, and the text
// after it joins that element. \"\\r\\nOK\\r\\n\" becomes \"\", \"CR\", \"LFOK\", \"CR\", \"LF\",
// so a missing or swapped line end still makes the comparison fail.
std::vector<std::string> visible(const std::string& s)
{
  std::vector<std::string> out{""};
  for (char c : s) {
    if (c == '\r' || c == '\n')
      out.push_back(c == '\r' ? "CR" : "LF");
    else
      out.back() += c;
  }
  return out;
}

TEST_P(Dialogue, AnswersOnBothPorts)
{
  const DialogueCase& c = GetParam();
  VqConcentrator conc;
  // The order of adding gives the port numbers: knobs0 belongs to port 0 and knobs1 to port 1.
  // Each modem gets fresh knobs, so no word carries over from one to the other.
  for (const auto& words : {c.knobs0, c.knobs1}) {
    VqKnobs k;
    for (const std::string& w : words)
      ASSERT_TRUE(vklegacy::parse_vq_knob(w, &k)) << w;
    conc.add(k);
  }
  // The clock is simulated and moves only by a step's wait, so timeouts are tested without
  // sleeping.
  auto now = VqConcentrator::Clock::time_point{} + 1000s;
  for (size_t n = 0; n < c.steps.size(); n++) {
    const Step& s = c.steps[n];
    now += s.wait;
    // Timers run before the input, so a dial that has expired is back in command mode when the
    // step's bytes arrive.
    conc.tick(now);
    if (s.hang_up)
      conc.hang_up(s.port);
    // Called in every step; an empty `send` does nothing, which leaves the effect of the wait or
    // the hang-up alone.
    conc.receive(s.port, s.send, now);
    // Both outputs are emptied after every step, so an unexpected answer on the idle port fails
    // here and cannot slip into a later step.
    EXPECT_EQ(visible(conc.take_output(0)), visible(s.out0)) << "step " << n;
    EXPECT_EQ(visible(conc.take_output(1)), visible(s.out1)) << "step " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Modems, Dialogue, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The accepted words all go into one VqKnobs, so the checks after the loop also show that a later
// word leaves the earlier ones in place.
TEST(VqKnobs, WordsAndRefusals)
{
  VqKnobs k;
  for (const char* w :
       {"chipset=IC02069", "version=02.10", "flashed=03.00", "mute=dial", "bad=image"})
    EXPECT_TRUE(vklegacy::parse_vq_knob(w, &k)) << w;
  EXPECT_EQ(k.chipset, "IC02069");
  EXPECT_EQ(k.revision, "02.10");
  EXPECT_EQ(k.flashed, "03.00");
  EXPECT_EQ(k.mute.count(vklegacy::VqStep::dial), 1u);
  EXPECT_EQ(k.bad.count(vklegacy::VqStep::image), 1u);
  // One word for each way to be refused: an unknown step, an empty value, an unknown knob and a
  // word without a value.
  for (const char* w : {"mute=sideways", "chipset=", "speed=9600", "bad"})
    EXPECT_FALSE(vklegacy::parse_vq_knob(w, &k)) << w;
}

}  // namespace
