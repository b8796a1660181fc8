/*
 * The loopback test of a vq modem port, with a second modem port of the same
 * concentrator: both modems put into a test mode with AT commands, one dialling the
 * other, 128 bytes sent across in alternating directions until the user stops the test,
 * and both modems given back their stored settings. What the user sees goes through a
 * PairScreen, so the dialogue runs the same on the test screen and in the tests.
 * Single-threaded; the test blocks the screen while it waits.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

struct adapt_info_t;

inline constexpr int PAIR_CANDIDATES_MAX = 48;

/* The ports (from 0) of concentrator k of `a` that may be the second port for a test of
 * `port`, a list per module, at most PAIR_CANDIDATES_MAX in all. */
std::vector<std::vector<int>> pair_candidates(const adapt_info_t &a, int k, int port);

/* Their display text: numbered from 1, a run as "first - last", runs and modules
 * separated by ", ". */
std::string candidate_text(const std::vector<std::vector<int>> &candidates);

/* What the test shows while it runs. */
class PairScreen {
 public:
  virtual ~PairScreen() = default;
  /* A message on the next row. */
  virtual void line(const char *text) = 0;
  /* A pass begins on a cleared window. */
  virtual void new_pass() = 0;
  /* A pass has passed: true when the user halts the test (a key within a second). */
  virtual bool halted() = 0;
  /* The restore of the modems begins. */
  virtual void restoring() = 0;
};

/* The test of ports[0] (sending first) with ports[1]; `make_node(i)` makes the node of
 * ports[i] and gives its path ("" when it cannot). The ports are closed at the end; the
 * nodes are the caller's. */
void pair_test(const int ports[2], const std::function<std::string(int)> &make_node,
               PairScreen &screen);

/* The test screen for the selected port (channel of concentrator conc on line a_line of
 * adapter slot), from the choice of the second port to the restore. */
void loop_back_modem();
