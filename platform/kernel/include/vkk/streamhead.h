/*
 * The stream head: the user side of a STREAMS device. Turns a user's calls into messages
 * down the driver's write queue and the driver's messages back into results.
 *
 * The interface does not depend on how a user reaches it: the host program serves it to
 * user processes over a connection per open file, tests call it directly. Every call is
 * made from a user-context thread (holding a vkk::UserContext): a call that blocks waits
 * interruptibly and ends with EINTR when that context is signalled. Calls return 0 or an
 * errno value; the byte counts of read and write come back through an out-parameter.
 *
 * One StreamFile is one open file; several opens of the same device share its stream (the
 * driver's open runs for each, its close at the last close), a clone open gets a stream of
 * its own under the device number its driver chooses.
 */
#pragma once

#include <sys/ddi_types.h>
#include <sys/stropts.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vkk {

struct StreamFile;

/* The memory of the user that makes a transparent ioctl, addressed as the user sees it. */
class UserMemory {
 public:
  virtual ~UserMemory() = default;
  /* 0, or EFAULT when [uaddr, uaddr + len) cannot be read. */
  virtual int copyin(uintptr_t uaddr, void* kbuf, size_t len) = 0;
  /* 0, or EFAULT when [uaddr, uaddr + len) cannot be written. */
  virtual int copyout(const void* kbuf, uintptr_t uaddr, size_t len) = 0;
};

/*
 * Opens the STREAMS device `dev` (sflag 0, or CLONEOPEN for a clone node) with the open
 * flags `oflag` (O_NONBLOCK/O_NDELAY...). Runs the driver's open; *newdev is the device
 * number it leaves (a clone open's new one). ENXIO: no such STREAMS driver; otherwise
 * the driver's error.
 */
int sh_open(dev_t dev, int oflag, int sflag, StreamFile** out, dev_t* newdev);

/* Closes the file; at the last close of the stream runs the driver's close and frees the
 * stream. Returns the driver's close result. */
int sh_close(StreamFile* sf);

/*
 * The I_STR ioctl: sends `len` bytes of `buf` with command `cmd` and waits for the answer
 * (timeout in seconds, INFTIM none, 0 the default). On success *out_len is the length of
 * the answer copied back into buf (at most maxlen) and *rval the ioctl's return value.
 * ETIME when the answer does not come in time; the driver's error on M_IOCNAK; EPROTO on
 * a malformed answer (warned on the console).
 */
int sh_ioctl_str(StreamFile* sf, int cmd, int timeout, char* buf, int len, int maxlen, int* out_len,
                 int* rval);

/*
 * A transparent ioctl: `arg` goes to the driver as is; the driver's copy requests are
 * served through `mem`. A copy that fails ends the ioctl with EFAULT (the driver is told
 * and does not answer). *rval on success; the driver's error on M_IOCNAK; EPROTO on a
 * malformed answer or copy request (warned on the console).
 */
int sh_ioctl_transparent(StreamFile* sf, int cmd, intptr_t arg, UserMemory& mem, int* rval);

/* I_FLUSH: flushes the stream head's queues and sends M_FLUSH down (FLUSHR, FLUSHW or
 * FLUSHRW; EINVAL otherwise). */
int sh_flush(StreamFile* sf, int flag);

/* putmsg: the control part (ctl->len >= 0) as M_PROTO, or M_PCPROTO with RS_HIPRI, and
 * the data part as M_DATA. EINVAL bad flags or RS_HIPRI without control; ERANGE sizes
 * outside the stream's packet sizes; EAGAIN when flow-controlled and non-blocking. */
int sh_putmsg(StreamFile* sf, const strbuf* ctl, const strbuf* data, int flags);

/* getmsg: takes the first message (*flags RS_HIPRI: only a high-priority one) into ctl and
 * data; *flags becomes RS_HIPRI or 0 and *more the parts left (MORECTL|MOREDATA), which
 * the next getmsg returns. After a hang-up with nothing left both lengths are 0. */
int sh_getmsg(StreamFile* sf, strbuf* ctl, strbuf* data, int* flags, int* more);

/* read of M_DATA as the read mode (M_SETOPTS) says; *done 0 at the end after a hang-up.
 * EBADMSG when a control part is first in the queue. */
int sh_read(StreamFile* sf, void* buf, size_t len, size_t* done);

/* write: the data as M_DATA messages of at most the stream's packet size. ENXIO after a
 * hang-up. */
int sh_write(StreamFile* sf, const void* buf, size_t len, size_t* done);

/* Readiness now: POLLIN, POLLRDNORM, POLLPRI, POLLOUT, POLLHUP, POLLERR (never blocks). */
short sh_poll(StreamFile* sf);

/*
 * Sets (or with an empty function clears) the function called whenever the readiness of
 * the file may have changed; it runs in the thread that made the change, with no lock of
 * the stream held, and typically calls sh_poll. Clearing waits for running calls to end.
 */
void sh_set_notify(StreamFile* sf, std::function<void()> notify);

}  // namespace vkk
