/*
 * The typed management calls: one function per management command that
 * builds the request from its arguments, sends it through the client library
 * and returns 1 for success or 0 for failure, keeping the result code for
 * GetMgmtLastError.  The first call of the process opens the management
 * channel and checks the library's version.  Single-threaded: the channel
 * state and the last error are process globals without a lock.  Called by
 * the agent's handlers in user context.
 */
#pragma once

#include "mgmt_records.h"

int OpenMgmtChannel();
int CloseMgmtChannel();
int ValidateShimVersion();
/* The result of the last command, or UNABLE_TO_LOAD_SHIM / INVALID_SHIM_VERSION
 * when opening the channel failed; -1 from the library reads as 0xFFFFFFFF. */
dxb_uint32 GetMgmtLastError();

/* Channel hooks: where a persistent management channel would be set up. */
int build_span();
void demolish_span();
int status_span();

/* What the typed calls reach: the channel set-up and the library's entry. */
struct mgmt_call_ops {
  int (*build_span)();
  int (*command)(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                 void *reply, dxb_uint16 reply_length);
};

/* Replaces what the typed calls reach (tests); nullptr restores build_span
 * and MgmtCommand.  Also forgets the open channel, the last error and a stop. */
void mgmt_calls_use(const mgmt_call_ops *ops);

/* Stops the management calls of the process: every typed call from now on
 * fails at once with MGMT_SHIM_ERROR_NOT_INITIALIZED and reaches nothing; a
 * call under way when the stop comes ends as its wait does (EINTR), also when
 * the wait begins later.  Only sets a flag: the agent's SIGTERM handler calls
 * it.  A typed call holds SIGTERM back outside its device calls' waits. */
void StopMgmtCalls();

/* Opens the channel, clears the reply room, sends; 1 when the result is 0. */
int CommandSendReceive(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                       void *reply, dxb_uint16 reply_length);
int CommandSend(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length);
int CommandReceive(int board, dxb_uint16 code, void *reply, dxb_uint16 reply_length);
int CallMgmtCommand(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                    void *reply, dxb_uint16 reply_length);

/* Boards count from 1, ports (lines) from 1, channels are flat indexes from 0. */
int GetMgmtBoardCount(get_mgmt_board_no_response_t *reply);
int GetMgmtBoardInfo(int board, get_mgmt_board_info_response_t *reply);
int GetMgmtShimVersion(dxb_uint32 *reply);
int GetMgmtDriverVersions(int board, get_mgmt_drv_vers_response_t *reply);
int GetAdapterInfo(int board, adapter_info_t *reply);
int GetAdapterState(int board, adapter_state_t *reply);
int GetModemNationality(int board, modem_nationality_t *reply);
int SetModemNationality(int board, dxb_uint32 country_code);
int GetManagementProtocolVersion(int board, mgmt_protocol_version_t *reply);
int GetDS1Configuration(int board, dxb_uint32 port, ds1_config_t *reply);
int SetDS1Configuration(int board, const getset_ds1_config_t *envelope);
int GetDS1ExtendedConfiguration(int board, dxb_uint32 port, ds1_ext_config_t *reply);
int SetDS1ExtendedConfiguration(int board, const getset_ds1_ext_config_t *envelope);
int GetDS1Status(int board, dxb_uint32 port, ds1_status_t *reply);
int GetDS1ExtendedStatus(int board, dxb_uint32 port, ds1_ext_status_t *reply);
int GetDS1CT1SignalStatus(int board, dxb_uint32 port, dxb_uint32 channel,
                          ds1_ct1_sig_status_t *reply);
int GetDS1AllCT1SignalStatus(int board, dxb_uint32 port, ds1_all_ct1_sig_status_t *reply);
int GetBRIConfiguration(int board, dxb_uint32 port, bri_config_t *reply);
int SetBRIConfiguration(int board, const getset_bri_config_t *envelope);
int GetBRIStatus(int board, dxb_uint32 port, bri_status_t *reply);
int GetSerialConfiguration(int board, dxb_uint32 channel, serial_config_t *reply);
int SetSerialConfiguration(int board, const getset_serial_config_t *envelope);
int GetSerialStatus(int board, dxb_uint32 channel, serial_status_t *reply);
int GetSerialExtendedConfiguration(int board, dxb_uint32 channel, serial_ext_config_t *reply);
int SetSerialExtendedConfiguration(int board, const getset_serial_ext_config_t *envelope);
int GetSerialExtendedStatus(int board, dxb_uint32 channel, serial_ext_status_t *reply);
int GetSerialTestChannelMode(int board, dxb_uint32 channel, serial_channel_test_t *reply);
int SetSerialTestChannelMode(int board, const getset_serial_channel_test_t *envelope);
int GetSerialTestStatus(int board, dxb_uint32 channel, serial_status_t *reply);
/* Sets frame_mode of the envelope's status to SERIAL_FRAME_NONE before sending. */
int SetSerialTestStatus(int board, getset_serial_test_status_t *envelope);
int GetSerialTestConfiguration(int board, dxb_uint32 channel, serial_config_t *reply);
int SetSerialTestConfiguration(int board, const getset_serial_test_config_t *envelope);
int GetCallStatus(int board, dxb_uint32 port, dxb_uint32 channel, call_status_t *reply);
int GetAllCallStatus(int board, dxb_uint32 port, all_call_status_t *reply);
int GetModemConfiguration(int board, dxb_uint32 channel, modem_config_t *reply);
int SetModemConfiguration(int board, const getset_modem_config_t *envelope);
int GetModemStatus(int board, dxb_uint32 channel, modem_status_t *reply);
int GetModemExtendedConfiguration(int board, dxb_uint32 channel, modem_ext_config_t *reply);
int SetModemExtendedConfiguration(int board, const getset_modem_ext_config_t *envelope);
int GetModemExtendedStatus(int board, dxb_uint32 channel, modem_ext_status_t *reply);
int GetDChannelExtendedConfiguration(int board, dxb_uint32 port, dchan_ext_config_t *reply);
int SetDChannelExtendedConfiguration(int board, const getset_dchan_ext_config_t *envelope);
int GetDChannelExtendedStatus(int board, dxb_uint32 port, dchan_ext_status_t *reply);
int GetBChannelStatus(int board, dxb_uint32 channel, bchan_status_t *reply);
int GetBChannelExtendedConfiguration(int board, dxb_uint32 channel, bchan_ext_config_t *reply);
int SetBChannelExtendedConfiguration(int board, const getset_bchan_ext_config_t *envelope);
int GetBChannelExtendedStatus(int board, dxb_uint32 channel, bchan_ext_status_t *reply);
