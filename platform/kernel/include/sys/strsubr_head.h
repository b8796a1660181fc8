/*
 * The stream head's state, shared by its parts (open/close and data in stream_head.cpp,
 * ioctls in stream_head_ioctl.cpp). Not for drivers.
 *
 * Everything below sd_lock is guarded by it, except sd_refs and sd_dead, guarded by the
 * lock of the table of open streams.
 */
#ifndef VKK_SYS_STRSUBR_HEAD_H
#define VKK_SYS_STRSUBR_HEAD_H

#include <sys/strsubr.h>

#include <functional>
#include <vector>

namespace vkk {
struct StreamFile;
}

/* Queues of a stream, top to bottom. */
enum { SD_HEAD_RQ = 0, SD_HEAD_WQ = 1, SD_DRV_RQ = 2, SD_DRV_WQ = 3, SD_NQUEUES = 4 };

struct stdata {
  kmutex_t sd_lock;
  kcondvar_t sd_read_cv;  /* a message, hang-up or error reached the stream head */
  kcondvar_t sd_write_cv; /* flow control relieved, hang-up or error */
  kcondvar_t sd_ioctl_cv; /* an ioctl answer arrived or the ioctl slot is free */
  kcondvar_t sd_state_cv; /* an open or close ended, a readiness callback returned */
  queue_t sd_q[SD_NQUEUES];
  struct strqueue sd_sq[SD_NQUEUES];
  dev_t sd_dev;

  int sd_refs;  /* files and opens in progress holding the stream */
  bool sd_dead; /* closed for good: out of the table, freed at the last ref */

  bool sd_opclose; /* an open or close of the stream runs the driver */
  int sd_opens;    /* open files */
  bool sd_hangup;
  int sd_rerror;           /* M_ERROR for read-like calls, 0 none */
  int sd_werror;           /* for write-like calls */
  bool sd_bad_message;     /* a message of unknown type arrived: the next read fails */
  short sd_readopt;        /* RNORM, RMSGD or RMSGN */
  unsigned short sd_wroff; /* bytes left free before written data */

  bool sd_ioc_busy;         /* an ioctl is active */
  unsigned int sd_ioc_id;   /* its id while it waits for answers, 0 none */
  unsigned int sd_ioc_gone; /* id of an ioctl given up (time-out, signal) */
  mblk_t* sd_ioc_answer;    /* the answer waiting for the caller */
  bool sd_ioc_bad;          /* a malformed or duplicate answer arrived */

  std::vector<vkk::StreamFile*> sd_files;
};

namespace vkk {

struct StreamFile {
  stdata* sd;
  int oflag;
  std::function<void()> notify; /* under sd_lock */
  int notify_running;           /* calls of notify in progress, under sd_lock */
};

namespace streams {

/* Calls the readiness callbacks of the stream's files; sd_lock not held. */
void notify_files(stdata* sd);

/* The stream head's handling of ioctl answers (M_IOCACK, M_IOCNAK, M_COPYIN,
 * M_COPYOUT) arriving from the driver; sd_lock not held. */
void ioctl_answer(stdata* sd, mblk_t* mp);

/* True when the file was opened with O_NONBLOCK or O_NDELAY. */
bool nonblocking(const StreamFile* sf);

/* Waits on cv with sd_lock held, interruptibly; until the absolute tick `deadline`
 * unless it is negative. 0, EINTR or ETIME. */
int head_wait(stdata* sd, kcondvar_t* cv, clock_t deadline);

}  // namespace streams
}  // namespace vkk

#endif
