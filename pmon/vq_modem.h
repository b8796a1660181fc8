/*
 * The services the modem tests of the vq modem modules share: a temporary device node
 * for a modem port (in a directory made for it alone, removed with it), the lmbd
 * driver's major number from "modinfo -g lmbd" (run without a shell, by its absolute
 * path, its answer range-checked), the terminal modes of a modem port, and the wait for
 * a modem's answer. Single-threaded.
 */
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "signals.h"

struct adapt_info_t;

#include "stvelk.h"

/* Where "modinfo" is run from. */
extern const char *modinfo_path;

/* The lmbd driver's major number, or -1 when modinfo gives none that is valid. */
int lmbd_major();

/* The minor number of channel `c` of lmbd board `b`. */
constexpr unsigned vq_minor(unsigned b, unsigned c)
{
  return lmbd_minor(b, c);
}

/* A temporary device node in a private directory; both are removed at destruction, and
 * when a signal ends pmon while they exist. */
class TempNode {
 public:
  TempNode() = default;
  ~TempNode();
  TempNode(const TempNode &) = delete;
  TempNode &operator=(const TempNode &) = delete;

  /* Makes the directory (from `prefix`, e.g. "/tmp/velk_lbtmp") and in it the character
   * node `leaf` for `dev`; false with errno when either fails. */
  bool make(const char *prefix, const char *leaf, dev_t dev);
  void remove();
  const std::string &path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  std::optional<SignalCleanup> on_signal_;
};

/* Makes the node for port `port` of concentrator k of adapter `board`; 0 or -1. */
int vq_get_device(int board, int k, int port, const char *prefix, const char *leaf, TempNode *node);

/* The vq modem ports of concentrator k of adapter `a`, a list per module: with bit 0x01
 * of its vqm_conc flags the ports of its first module, and for each of the bits 0x02,
 * 0x04, 0x08 the ports of module position 1, 2 or 3 (after those of the positions before
 * it). */
std::vector<std::vector<int>> vq_port_groups(const adapt_info_t &a, int k);

/* Sets the terminal modes of a modem port on `fd`; 0 or -1. */
int vq_set_modes(int fd);

/* Where opening a modem port failed. */
enum class PortFault { none, open, not_terminal, modes };

/* Opens the node `path` of a modem port for reading and writing, exclusively, checks that
 * it is a terminal and sets the modem modes; the descriptor, or -1 and *fault. */
int vq_open_port(const char *path, PortFault *fault);

/* Writes `len` bytes of `data` in one write; true when all went, the write's result in
 * *rc either way. */
bool vq_send(int fd, const void *data, size_t len, ssize_t *rc);
bool vq_send(int fd, const char *text, ssize_t *rc);

/*
 * Reads from `fd` until `expected` has arrived: 0 found, 1 nothing received, 2 something
 * else received, -1 a read error or size below 1. `buffer` has room for size + 1 bytes
 * and holds what arrived, as a text.
 */
int get_vq_resp(int first_wait, int later_wait, int size, const char *expected, char *buffer,
                int fd);
