/*
 * The adapter table and the driver requests of discovery (see adapters.h), made through
 * the device layer on the handles opened at start-up.
 */
#include "adapters.h"

#include <vkdev/dev.h>

#include "settings.h"

adapt_info_t adapt_info[MAX_ADAPTERS];
int num_boards1, num_boards2, num_boards3, num_boards4, num_boards5, total_boards;
int slot;
int afd = -1;
int vq_modem;

bool adapter_present(int i)
{
  return i >= 0 && i < total_boards && adapt_info[i].listed;
}

void adapter_driver(int i, int *fd, int *number)
{
  if (i < num_boards1) {
    *fd = lmaafd;
    *number = i;
  } else if (i < num_boards1 + num_boards2) {
    *fd = lmbdfd;
    *number = i - num_boards1;
  } else {
    *fd = dxbfd;
    *number = dxb_board_number(i);
  }
}

int dxb_board_number(int i)
{
  return i - num_boards1 - num_boards2 - num_boards3 - num_boards4;
}

int board_count(int fd)
{
  Ddinfo_t ddi{};
  if (fd < 0 || dev_ioctl(fd, VELK_GETDD, &ddi) == -1)
    return 0;
  return int(ddi.numbrd);
}

bool describe_board(int fd, int number, Bdinfo_t *di)
{
  *di = Bdinfo_t{};
  di->bdnum = uint32_t(number);
  return fd >= 0 && dev_ioctl(fd, VELK_GETBD, di) != -1;
}
