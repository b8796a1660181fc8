/*
 * A small host for whole boots of the simulated boards in-process: it registers a board
 * with the boot library, maps its windows, sets up a DXB object on a DMA area for step 12,
 * serves image chunks of at most 768 bytes from files held in memory (as the download
 * daemon does) and waits on the host clock, as the driver's boot loop does.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boards/board.h"
#include "testhost.h"
#include "triboot/triboot.h"

namespace tribltest {

class BootHost {
 public:
  BootHost(uint16_t device, uint16_t subsystem, vka::BoardFaults faults = {});
  ~BootHost();

  /* Runs the step machine to its end; the error code (0: the firmware runs). */
  uint32_t boot();

  vka::Board &board() { return *board_; }
  tribl_ctx_t ctx{};
  std::map<std::string, std::vector<uint8_t>> files; // the daemon's firmware directory
  int polls = 0;                                     // signature polls (step 11)
  int polls_before_fep = -1;                         // polls when the FEP step first came
  int chunks = 0;                                    // chunks handed to the library
  double waited = 0;                                 // clock seconds of the waits asked

 private:
  static void callback(int op, void *arg, uint32_t *size);
  void wait_ticks(clock_t ticks);
  void map_windows();
  void fetch_chunk();
  void dxb_setup();

  std::unique_ptr<vkk::PciDevice> dev_;
  vka::Board *board_;
  tribl_bar_t bars_[TRIBL_NBARS]{};
  dxbtest::TestHost dma_;
  uint8_t chunk_[768];
};

} // namespace tribltest
