/*
 * VELK_KME requests on the older drivers (see board_memory.h), through the device layer.
 */
#include "board_memory.h"

#include <sys/stropts.h>

#include <vkdev/dev.h>

#include "adapters.h"

Rwreq_t rw;

int kme_plain()
{
  return dev_request(&rw);
}

int dev_request(Rwreq_t *req)
{
  return dev_ioctl(afd, VELK_KME, req);
}

int kme_stream()
{
  strioctl s{};
  s.ic_cmd = VELK_KME;
  s.ic_timout = -1;
  s.ic_len = sizeof rw;
  s.ic_dp = reinterpret_cast<char *>(&rw);
  return dev_ioctl(afd, I_STR, &s);
}

void rw_target(int board, uint8_t conc, uint8_t req)
{
  int fd, number;
  // rw takes the driver's own number: after two lmaa boards, an lmbd board at table index 3 is
  // sent as 1. Fields not set here keep their values from the previous request.
  adapter_driver(board, &fd, &number);
  rw.rw_board = uint8_t(number);
  rw.rw_conc = conc;
  rw.rw_req = req;
}
