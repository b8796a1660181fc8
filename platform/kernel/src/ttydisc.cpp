/*
 * The terminal line discipline's requests (see vkk/ttydisc.h): one row per request, with
 * the size of the record it carries and its direction.
 */
#include "vkk/ttydisc.h"

#include <cerrno>
#include <cstring>

#include "svr4_termios.h"
#include "vk_table.h"

namespace vkk {
namespace {

// Checks a terminal request against a fixed table and passes it down a stream, moving its argument
// between user memory and a kernel buffer. The row found for the command decides the copying: a
// record in before the call, a record out after it, or the argument itself as a 32-bit value. A
// command without a row is refused before user memory is touched.
enum class Carries { record_in, record_out, value };

struct TtyRequest {
  int cmd;
  Carries carries;
  size_t size;  // of the record or the value
};

constexpr TtyRequest kRequests[] = {
    {SVR4_TCGETA, Carries::record_out, sizeof(svr4_termio_t)},
    {SVR4_TCSETA, Carries::record_in, sizeof(svr4_termio_t)},
    {SVR4_TCSETAW, Carries::record_in, sizeof(svr4_termio_t)},
    {SVR4_TCSETAF, Carries::record_in, sizeof(svr4_termio_t)},
    {SVR4_TCGETS, Carries::record_out, sizeof(svr4_termios_t)},
    {SVR4_TCSETS, Carries::record_in, sizeof(svr4_termios_t)},
    {SVR4_TCSETSW, Carries::record_in, sizeof(svr4_termios_t)},
    {SVR4_TCSETSF, Carries::record_in, sizeof(svr4_termios_t)},
    {SVR4_TCSBRK, Carries::value, sizeof(int32_t)},
    {SVR4_TCXONC, Carries::value, sizeof(int32_t)},
    {SVR4_TCFLSH, Carries::value, sizeof(int32_t)},
};

const TtyRequest* find_request(int cmd)
{
  return vk_find(kRequests, [cmd](const TtyRequest& r) { return r.cmd == cmd; });
}

}  // namespace

bool ttydisc_takes(int cmd)
{
  return find_request(cmd) != nullptr;
}

int ttydisc_ioctl(StreamFile* sf, int cmd, intptr_t arg, UserMemory& mem, int* rval)
{
  const TtyRequest* r = find_request(cmd);
  if (r == nullptr)
    return EINVAL;
  // Must hold the largest record in kRequests, since copyin fills r->size bytes without a further
  // check; a row with a bigger record needs a bigger buffer.
  char buf[sizeof(svr4_termios_t)] = {};
  int len = 0;
  switch (r->carries) {
    case Carries::record_in:
      if (mem.copyin(uintptr_t(arg), buf, r->size) != 0)
        return EFAULT;
      len = int(r->size);
      break;
    case Carries::value: {
      int32_t value = int32_t(arg);
      std::memcpy(buf, &value, sizeof value);
      len = int(sizeof value);
      break;
    }
    case Carries::record_out:
      break;
  }
  int out_len = 0;
  int rc = sh_ioctl_str(sf, cmd, 0, buf, len, int(r->size), &out_len, rval);
  if (rc != 0 || r->carries != Carries::record_out)
    return rc;
  // A reply of any other length is a protocol error, and the user's record is then left unwritten.
  if (out_len != int(r->size))
    return EPROTO;
  return mem.copyout(buf, uintptr_t(arg), r->size) != 0 ? EFAULT : 0;
}

}  // namespace vkk
