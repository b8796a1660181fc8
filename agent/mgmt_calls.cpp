/*
 * The typed management calls (see mgmt_calls.h): the channel state, the last
 * error and one function per command over CommandSendReceive.  User context,
 * single-threaded.
 */
#include "mgmt_calls.h"

#include <pthread.h>

#include <csignal>
#include <cstring>

#include "mgmt_codes.h"
#include "mgmt_device.h"
#include "mgmt_errors.h"
#include "shim.h"

namespace {

constexpr mgmt_call_ops library_ops = {build_span, MgmtCommand};

// Set-up and commands are reached through this pointer, so replacing the table redirects all the
// typed calls at once.
const mgmt_call_ops *ops = &library_ops;
int initialized = 0;
dxb_uint32 last_error = 0;
// The SIGTERM handler writes this while ordinary code may be running, which calls for a volatile
// sig_atomic_t.
volatile std::sig_atomic_t stopped = 0;

/* Board argument of the commands that name no board. */
constexpr int NO_BOARD = -1;

/*
 * Holds SIGTERM back from a call's stop check to its end, except while one of
 * its device calls waits: a stop that comes after the check ends that wait at
 * once (EINTR) instead of being waited out.  The calls the channel set-up makes
 * inside a call share the outermost hold.
 */
class stop_hold {
 public:
  stop_hold()
  {
    // Only the outermost hold touches the signal mask. A nested one would save a mask with SIGTERM
    // already blocked, and the waits would then no longer be interruptible.
    if (depth++ != 0)
      return;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Blocking comes first and yields the caller's previous mask, which is then handed to the
    // device layer for use during waits. If the caller already had SIGTERM blocked, it stays
    // blocked there and after the call.
    pthread_sigmask(SIG_BLOCK, &term, &open_mask);
    set_wait_mask(&open_mask);
  }
  ~stop_hold()
  {
    if (--depth != 0)
      return;
    // The wait mask is withdrawn before the thread's own mask is restored. A SIGTERM left pending
    // is delivered by that restore, after the call's device work is over.
    set_wait_mask(nullptr);
    pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);
  }
  // A copy would run the destructor a second time without a matching constructor, upsetting depth
  // and restoring the mask too early.
  stop_hold(const stop_hold &) = delete;
  stop_hold &operator=(const stop_hold &) = delete;

 private:
  static void set_wait_mask(const sigset_t *mask)
  {
    // A device table whose calls never wait may leave this entry null.
    if (mgmt_device().wait_mask != nullptr)
      mgmt_device().wait_mask(mask);
  }

  // Signal masks belong to a thread, so the nesting count does too.
  static inline thread_local int depth = 0;
  sigset_t open_mask;
};

/* A read with no address: the bare record comes back. */
template <class R>
int read_record(int board, dxb_uint16 code, R *reply)
{
  // The reply length comes from the record type, so the pointer type a typed function passes
  // decides how many bytes are cleared and requested.
  return CommandReceive(board, code, reply, sizeof *reply);
}

/* A read addressed by one word (a port or a channel). */
template <class R>
int read_record(int board, dxb_uint16 code, dxb_uint32 address, R *reply)
{
  return CommandSendReceive(board, code, &address, sizeof address, reply, sizeof *reply);
}

/* A read addressed by a port and a channel within it. */
template <class R>
int read_record(int board, dxb_uint16 code, dxb_uint32 port, dxb_uint32 channel, R *reply)
{
  // The port goes first and the channel second; the array lives on the stack until the synchronous
  // call returns.
  const dxb_uint32 address[2] = {port, channel};
  return CommandSendReceive(board, code, address, sizeof address, reply, sizeof *reply);
}

/* A write: the caller's whole envelope. */
template <class E>
int write_envelope(int board, dxb_uint16 code, const E *envelope)
{
  // The envelope already contains its own address, so no separate address word is added, and a
  // write asks for no reply.
  return CommandSend(board, code, envelope, sizeof *envelope);
}

} // namespace

int build_span()
{
  // Non-zero means success: OpenMgmtChannel treats 0 as a failed set-up.
  return 1;
}

void demolish_span() {}

int status_span()
{
  return 0;
}

void mgmt_calls_use(const mgmt_call_ops *replacement)
{
  // Clearing the state along with the switch makes the next typed call open the channel and check
  // the version again through the new table.
  ops = replacement != nullptr ? replacement : &library_ops;
  initialized = 0;
  last_error = 0;
  stopped = 0;
}

void StopMgmtCalls()
{
  // Nothing but a flag store happens here, which keeps it usable inside a signal handler. The flag
  // stays set until mgmt_calls_use clears it.
  stopped = 1;
}

int OpenMgmtChannel()
{
  if (initialized == 1)
    return 1;
  if (ops->build_span() == 0) {
    last_error = UNABLE_TO_LOAD_SHIM;
    return 0;
  }
  // This must be set before the version check. That check is itself a typed call and enters
  // OpenMgmtChannel again; with the flag still 0 it would recurse without end.
  initialized = 1;
  if (ValidateShimVersion() == 1)
    return 1;
  // A failed version command has already left its own code here, which is kept. Zero means the
  // command worked but reported version 0 or 1, so the version error is filled in.
  if (last_error == 0)
    last_error = INVALID_SHIM_VERSION;
  // Closing resets the flag, so the next typed call tries the whole set-up again instead of using
  // a channel that failed its check.
  CloseMgmtChannel();
  return 0;
}

int CloseMgmtChannel()
{
  // The teardown is called directly, not through ops, so it also runs when a replacement table is
  // in use.
  demolish_span();
  initialized = 0;
  return 1;
}

int ValidateShimVersion()
{
  dxb_uint32 version = 0;
  // The command must succeed and report at least 2. Called while the channel is closed, this opens
  // it first, so the version is asked for twice.
  return GetMgmtShimVersion(&version) == 1 && version > 1 ? 1 : 0;
}

dxb_uint32 GetMgmtLastError()
{
  // Each command overwrites the value, a successful one with 0, so read it before making another
  // typed call.
  return last_error;
}

int CallMgmtCommand(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                    void *reply, dxb_uint16 reply_length)
{
  // This is the bare step to the library: it does not check for a stop, open the channel or record
  // the result. CommandSendReceive adds those around it.
  return ops->command(board, code, request, request_length, reply, reply_length);
}

int CommandSendReceive(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                       void *reply, dxb_uint16 reply_length)
{
  // The hold has to precede the stop check. Otherwise a SIGTERM landing between the check and the
  // device wait would only set the flag, and the wait would run its full time.
  stop_hold hold;
  if (stopped) {
    last_error = MGMT_SHIM_ERROR_NOT_INITIALIZED;
    return 0;
  }
  // OpenMgmtChannel has already set last_error on failure, so it is not touched here. The reply is
  // left unchanged on this path and on the stop path.
  if (OpenMgmtChannel() == 0)
    return 0;
  // Fields the library does not fill then read as zero rather than as old data. CommandSend passes
  // a null reply with length 0, which must not reach memset.
  if (reply_length != 0)
    std::memset(reply, 0, reply_length);
  int result = CallMgmtCommand(board, code, request, request_length, reply, reply_length);
  // The library's 0 for success is kept as the error code, while the return value turns it round
  // to 1 for success.
  last_error = static_cast<dxb_uint32>(result);
  return result == 0 ? 1 : 0;
}

int CommandSend(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length)
{
  return CommandSendReceive(board, code, request, request_length, nullptr, 0);
}

int CommandReceive(int board, dxb_uint16 code, void *reply, dxb_uint16 reply_length)
{
  return CommandSendReceive(board, code, nullptr, 0, reply, reply_length);
}

int GetMgmtBoardCount(get_mgmt_board_no_response_t *reply)
{
  // Counting boards has to work before any board number is known, hence NO_BOARD.
  return read_record(NO_BOARD, GET_MGMT_BOARD_NO, reply);
}

int GetMgmtBoardInfo(int board, get_mgmt_board_info_response_t *reply)
{
  // The board number is used twice: to select the board for the call and as the address word in
  // the request.
  return read_record(board, GET_MGMT_BOARD_INFO, static_cast<dxb_uint32>(board), reply);
}

int GetMgmtShimVersion(dxb_uint32 *reply)
{
  // OpenMgmtChannel depends on this call through ValidateShimVersion, so it must keep working with
  // only the initialized flag set and no board named.
  return read_record(NO_BOARD, GET_MGMT_SHIM_VER, reply);
}

int GetMgmtDriverVersions(int board, get_mgmt_drv_vers_response_t *reply)
{
  return read_record(board, GET_MGMT_DRV_VERS, reply);
}

int GetAdapterInfo(int board, adapter_info_t *reply)
{
  return read_record(board, GET_ADAPTER_INFO, reply);
}

int GetAdapterState(int board, adapter_state_t *reply)
{
  return read_record(board, GET_ADAPTER_STATE, reply);
}

int GetModemNationality(int board, modem_nationality_t *reply)
{
  return read_record(board, GET_MODEM_NATIONALITY, reply);
}

int SetModemNationality(int board, dxb_uint32 country_code)
{
  // Unlike the other writes, this one sends a bare word with no envelope around it.
  return CommandSend(board, SET_MODEM_NATIONALITY, &country_code, sizeof country_code);
}

int GetManagementProtocolVersion(int board, mgmt_protocol_version_t *reply)
{
  return read_record(board, GET_MGMT_PROTOCOL_VERSION, reply);
}

int GetDS1Configuration(int board, dxb_uint32 port, ds1_config_t *reply)
{
  return read_record(board, GET_DS1_CONFIG, port, reply);
}

int SetDS1Configuration(int board, const getset_ds1_config_t *envelope)
{
  return write_envelope(board, SET_DS1_CONFIG, envelope);
}

int GetDS1ExtendedConfiguration(int board, dxb_uint32 port, ds1_ext_config_t *reply)
{
  return read_record(board, GET_DS1_EXT_CONFIG, port, reply);
}

int SetDS1ExtendedConfiguration(int board, const getset_ds1_ext_config_t *envelope)
{
  return write_envelope(board, SET_DS1_EXT_CONFIG, envelope);
}

int GetDS1Status(int board, dxb_uint32 port, ds1_status_t *reply)
{
  return read_record(board, GET_DS1_STATUS, port, reply);
}

int GetDS1ExtendedStatus(int board, dxb_uint32 port, ds1_ext_status_t *reply)
{
  return read_record(board, GET_DS1_EXT_STATUS, port, reply);
}

int GetDS1CT1SignalStatus(int board, dxb_uint32 port, dxb_uint32 channel,
                          ds1_ct1_sig_status_t *reply)
{
  // One channel's signals need both address words; the all-channels read below sends just the
  // port.
  return read_record(board, GET_DS1_CT1_SIG_STATUS, port, channel, reply);
}

int GetDS1AllCT1SignalStatus(int board, dxb_uint32 port, ds1_all_ct1_sig_status_t *reply)
{
  return read_record(board, GET_DS1_ALL_CT1_SIG_STATUS, port, reply);
}

int GetBRIConfiguration(int board, dxb_uint32 port, bri_config_t *reply)
{
  return read_record(board, GET_BRI_CONFIG, port, reply);
}

int SetBRIConfiguration(int board, const getset_bri_config_t *envelope)
{
  return write_envelope(board, SET_BRI_CONFIG, envelope);
}

int GetBRIStatus(int board, dxb_uint32 port, bri_status_t *reply)
{
  return read_record(board, GET_BRI_STATUS, port, reply);
}

int GetSerialConfiguration(int board, dxb_uint32 channel, serial_config_t *reply)
{
  // Serial reads send the flat channel index alone, without a port.
  return read_record(board, GET_SERIAL_CONFIG, channel, reply);
}

int SetSerialConfiguration(int board, const getset_serial_config_t *envelope)
{
  return write_envelope(board, SET_SERIAL_CONFIG, envelope);
}

int GetSerialStatus(int board, dxb_uint32 channel, serial_status_t *reply)
{
  return read_record(board, GET_SERIAL_STATUS, channel, reply);
}

int GetSerialExtendedConfiguration(int board, dxb_uint32 channel, serial_ext_config_t *reply)
{
  return read_record(board, GET_SERIAL_EXT_CONFIG, channel, reply);
}

int SetSerialExtendedConfiguration(int board, const getset_serial_ext_config_t *envelope)
{
  return write_envelope(board, SET_SERIAL_EXT_CONFIG, envelope);
}

int GetSerialExtendedStatus(int board, dxb_uint32 channel, serial_ext_status_t *reply)
{
  return read_record(board, GET_SERIAL_EXT_STATUS, channel, reply);
}

int GetSerialTestChannelMode(int board, dxb_uint32 channel, serial_channel_test_t *reply)
{
  return read_record(board, GET_SERIAL_CHANNEL_MODE, channel, reply);
}

int SetSerialTestChannelMode(int board, const getset_serial_channel_test_t *envelope)
{
  return write_envelope(board, SET_SERIAL_CHANNEL_MODE, envelope);
}

int GetSerialTestStatus(int board, dxb_uint32 channel, serial_status_t *reply)
{
  // The test status comes back in the same record type as the ordinary serial status; the command
  // code alone tells them apart.
  return read_record(board, GET_SERIAL_TEST_STATUS, channel, reply);
}

int SetSerialTestStatus(int board, getset_serial_test_status_t *envelope)
{
  // The caller's envelope is changed in place, which is why it is not const here; whatever frame
  // mode it held is lost after the call.
  envelope->status.frame_mode = SERIAL_FRAME_NONE;
  return write_envelope(board, SET_SERIAL_TEST_STATUS, envelope);
}

int GetSerialTestConfiguration(int board, dxb_uint32 channel, serial_config_t *reply)
{
  return read_record(board, GET_SERIAL_TEST_CONFIG, channel, reply);
}

int SetSerialTestConfiguration(int board, const getset_serial_test_config_t *envelope)
{
  return write_envelope(board, SET_SERIAL_TEST_CONFIG, envelope);
}

int GetCallStatus(int board, dxb_uint32 port, dxb_uint32 channel, call_status_t *reply)
{
  // The channel here is sent together with its port, whereas the modem and B-channel reads send a
  // channel alone.
  return read_record(board, GET_CALL_STATUS, port, channel, reply);
}

int GetAllCallStatus(int board, dxb_uint32 port, all_call_status_t *reply)
{
  return read_record(board, GET_ALL_CALL_STATUS, port, reply);
}

int GetModemConfiguration(int board, dxb_uint32 channel, modem_config_t *reply)
{
  return read_record(board, GET_MODEM_CONFIG, channel, reply);
}

int SetModemConfiguration(int board, const getset_modem_config_t *envelope)
{
  return write_envelope(board, SET_MODEM_CONFIG, envelope);
}

int GetModemStatus(int board, dxb_uint32 channel, modem_status_t *reply)
{
  return read_record(board, GET_MODEM_STATUS, channel, reply);
}

int GetModemExtendedConfiguration(int board, dxb_uint32 channel, modem_ext_config_t *reply)
{
  return read_record(board, GET_MODEM_EXT_CONFIG, channel, reply);
}

int SetModemExtendedConfiguration(int board, const getset_modem_ext_config_t *envelope)
{
  return write_envelope(board, SET_MODEM_EXT_CONFIG, envelope);
}

int GetModemExtendedStatus(int board, dxb_uint32 channel, modem_ext_status_t *reply)
{
  return read_record(board, GET_MODEM_EXT_STATUS, channel, reply);
}

int GetDChannelExtendedConfiguration(int board, dxb_uint32 port, dchan_ext_config_t *reply)
{
  // D-channel records are addressed by port, not by channel index; passing a flat channel here
  // would select by the wrong number without a compile error, as both are dxb_uint32.
  return read_record(board, GET_DCHAN_EXT_CONFIG, port, reply);
}

int SetDChannelExtendedConfiguration(int board, const getset_dchan_ext_config_t *envelope)
{
  return write_envelope(board, SET_DCHAN_EXT_CONFIG, envelope);
}

int GetDChannelExtendedStatus(int board, dxb_uint32 port, dchan_ext_status_t *reply)
{
  return read_record(board, GET_DCHAN_EXT_STATUS, port, reply);
}

int GetBChannelStatus(int board, dxb_uint32 channel, bchan_status_t *reply)
{
  // B-channel reads go back to the flat channel index as their single address word.
  return read_record(board, GET_BCHAN_STATUS, channel, reply);
}

int GetBChannelExtendedConfiguration(int board, dxb_uint32 channel, bchan_ext_config_t *reply)
{
  return read_record(board, GET_BCHAN_EXT_CONFIG, channel, reply);
}

int SetBChannelExtendedConfiguration(int board, const getset_bchan_ext_config_t *envelope)
{
  return write_envelope(board, SET_BCHAN_EXT_CONFIG, envelope);
}

int GetBChannelExtendedStatus(int board, dxb_uint32 channel, bchan_ext_status_t *reply)
{
  return read_record(board, GET_BCHAN_EXT_STATUS, channel, reply);
}
