/*
 * The test STREAMS driver "strtst": its ioctl commands and records, shared by the tests
 * that drive it through the stream head.
 *
 * Minor 0 is a clone node: a clone open gets the first free minor of 1..STRTST_MINORS-1.
 * Other minors open directly; several opens of one minor share its stream.
 * Both sides have high water 1024 and low water 256 bytes and no packet size limits.
 *
 * Data: M_DATA, M_PROTO and M_PCPROTO written down come back up unchanged through the
 * driver's read side (M_PCPROTO at once from the put procedure, the others through the
 * write and read service procedures, so that both flow-control the sender).
 *
 * ioctls (I_STR unless marked transparent):
 *   STRTST_ECHO        acknowledged with the data it carries.
 *   STRTST_XFORM       transparent; arg: address of a u32 n followed by n (<= 256) bytes.
 *                      Copies in the length, then the bytes, copies them out reversed at
 *                      the same place and acknowledges with rval n.
 *   STRTST_COPYOUT_SHORT  transparent; M_COPYOUT of 64 bytes to arg carrying only 16.
 *   STRTST_COPYOUT_HUGE   transparent; M_COPYOUT of 1 MiB to arg.
 *   STRTST_ACK_TWICE   acknowledged twice.
 *   STRTST_WRONG_ID    acknowledged with another ioctl's id.
 *   STRTST_UNKNOWN     sends a message of type 0x77 up, then acknowledges.
 *   STRTST_BLOCK       waits in cv_wait_sig (in the caller's context) until signalled,
 *                      then refuses with EINTR.
 *   STRTST_HANGUP      acknowledges, then sends M_HANGUP up.
 *   STRTST_ERROR       data: 1 or 2 bytes; acknowledges, then sends them up as M_ERROR.
 *   STRTST_FLUSH       data: 1 byte; acknowledges, then sends M_FLUSH with it up.
 *   STRTST_SETOPTS     data: struct stroptions; acknowledges, then sends it as M_SETOPTS.
 *   STRTST_STOP        the write service procedure stops taking messages.
 *   STRTST_START       it takes them again.
 *   STRTST_GENERATE    data: struct strtst_gen; the read side sends `count` M_DATA messages
 *                      of `size` bytes ("0123456789..." repeating) as flow control allows.
 *   STRTST_STATS       acknowledged with struct strtst_stats.
 *   STRTST_DELAYED     data: u32 ticks; acknowledged from a timeout after that many ticks
 *                      (EBUSY while an earlier one or a STRTST_BUFCALL is held).
 *   STRTST_BUFCALL     forces the driver's next allocation to fail, waits for memory with
 *                      bufcall and acknowledges from the callback with rval = 1.
 *   other commands     refused with EINVAL.
 */
#ifndef STRTST_H
#define STRTST_H

#include <stdint.h>

#define STRTST_MINORS 16

#define STRTST_IOC ('t' << 8)
#define STRTST_ECHO (STRTST_IOC | 1)
#define STRTST_XFORM (STRTST_IOC | 2)
#define STRTST_COPYOUT_SHORT (STRTST_IOC | 3)
#define STRTST_COPYOUT_HUGE (STRTST_IOC | 4)
#define STRTST_ACK_TWICE (STRTST_IOC | 5)
#define STRTST_WRONG_ID (STRTST_IOC | 6)
#define STRTST_UNKNOWN (STRTST_IOC | 7)
#define STRTST_BLOCK (STRTST_IOC | 8)
#define STRTST_HANGUP (STRTST_IOC | 9)
#define STRTST_ERROR (STRTST_IOC | 10)
#define STRTST_FLUSH (STRTST_IOC | 11)
#define STRTST_SETOPTS (STRTST_IOC | 12)
#define STRTST_STOP (STRTST_IOC | 13)
#define STRTST_START (STRTST_IOC | 14)
#define STRTST_GENERATE (STRTST_IOC | 15)
#define STRTST_STATS (STRTST_IOC | 16)
#define STRTST_DELAYED (STRTST_IOC | 17)
#define STRTST_BUFCALL (STRTST_IOC | 18)

#define STRTST_XFORM_MAX 256

struct strtst_gen {
  uint32_t count;
  uint32_t size;
};

struct strtst_stats {
  uint32_t generated;  /* messages the read side has sent up so far */
  uint32_t flushes;    /* M_FLUSH messages received from above */
  uint32_t last_flush; /* the flag of the last one */
  uint32_t wq_bytes;   /* q_count of the write queue */
};

#endif
