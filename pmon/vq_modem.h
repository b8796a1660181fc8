/*
 * The services the modem tests of the vq modem modules share: a temporary device node
 * for a modem port (in a directory made for it alone, removed with it), the lmbd
 * driver's major number from "modinfo -g lmbd" (run without a shell, by its absolute
 * path, its answer range-checked), the terminal modes of a modem port, and the wait for
 * a modem's answer. Single-threaded.
 */
#pragma once

#include <sys/types.h>

#include <string>

/* Where "modinfo" is run from. */
extern const char *modinfo_path;

/* The lmbd driver's major number, or -1 when modinfo gives none that is valid. */
int lmbd_major();

/* The minor number of channel `c` of lmbd board `b`. */
constexpr unsigned vq_minor(unsigned b, unsigned c)
{
  return (b & 7) * 1024 + (c & 0xFF) * 4 + 1;
}

/* A temporary device node in a private directory; both are removed at destruction. */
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
};

/* Makes the node for port `port` of concentrator k of adapter `board`; 0 or -1. */
int vq_get_device(int board, int k, int port, const char *prefix, const char *leaf, TempNode *node);

/* Sets the terminal modes of a modem port on `fd`; 0 or -1. */
int vq_set_modes(int fd);

/*
 * Reads from `fd` until `expected` has arrived: 0 found, 1 nothing received, 2 something
 * else received, -1 a read error or size below 1. `buffer` has room for size + 1 bytes
 * and holds what arrived, as a text.
 */
int get_vq_resp(int first_wait, int later_wait, int size, const char *expected, char *buffer,
                int fd);
