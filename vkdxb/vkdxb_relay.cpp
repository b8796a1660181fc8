/*
 * The management relay: the write service of vkdxb's streams, the message path (M_PROTO
 * whose control part is the 12-byte management header and the request), the driver-local
 * commands, the sending of one command as a DXB IOCTL on the slot's "MGMT" channel, its
 * acknowledgement, its 40-second timeout, and the messages the adapter sends on the
 * channel on its own. The write service runs in STREAMS service context, the channel
 * callbacks in the poll timer, the watchdog or the interrupt handler (board_lock held),
 * the timeout in the callout thread.
 *
 * Locks: the slot's ch_lock before board_lock. The held message, the timeout and
 * `functional` change only under ch_lock. The channel callbacks release board_lock while
 * they take ch_lock and retake it to read the message: the DXB library's one reader at a
 * time keeps the other polls of the board (poll timer, watchdog, interrupt) off the
 * message meanwhile.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <cstring>

#include "mgmt_command_table.h"
#include "mgmt_errors.h"
#include "mgmt_header.h"
#include "vkdxb.h"

static const clock_t vkdxb_mgmt_timeout_s = 40; /* an outstanding command's limit */

static mgmt_msg_header *vkdxb_header(mblk_t *mp)
{
  return reinterpret_cast<mgmt_msg_header *>(mp->b_rptr);
}

static void vkdxb_put32(mblk_t *bp, uint32_t value)
{
  std::memcpy(bp->b_wptr, &value, sizeof value);
  bp->b_wptr += sizeof value;
}

static void vkdxb_handle_PROTO_ioctl(queue_t *q, mblk_t *mp);

/* ---- Write service -------------------------------------------------------------------- */

int vkdxb_wsrv(queue_t *q)
{
  auto *slot = static_cast<Mgmt_t *>(q->q_ptr);
  for (;;) {
    mutex_enter(&slot->ch_lock);
    bool waiting = slot->wsrv_held != 0;
    mutex_exit(&slot->ch_lock);
    mblk_t *mp;
    if (waiting || (mp = getq(q)) == nullptr)
      return 0;
    switch (DB_TYPE(mp)) {
    case M_PROTO:
      vkdxb_handle_PROTO_ioctl(q, mp);
      break;
    case M_IOCTL:
      vkdxb_handle_MIOCTL_ioctl(q, mp, false);
      break;
    case M_IOCDATA:
      vkdxb_handle_IOCDATA_ioctl(q, mp, false);
      break;
    default:
      freemsg(mp);
      break;
    }
  }
}

/* Lets the write service run again after a command ended. Slot lock held. */
static void vkdxb_restart_wsrv_locked(Mgmt_t *slot)
{
  ASSERT(mutex_owned(&slot->ch_lock));
  slot->wsrv_held = 0;
  if (slot->q != nullptr) {
    enableok(WR(slot->q));
    qenable(WR(slot->q));
  }
}

/* ---- Message path ----------------------------------------------------------------------- */

/* Sends the request's own message back up with `error` in its header and no data part. */
static void vkdxb_proto_error(queue_t *q, mblk_t *mp, int error)
{
  freemsg(unlinkb(mp));
  vkdxb_header(mp)->error = uint8_t(error);
  qreply(q, mp);
}

/*
 * Answers a driver-local command into `reply` (response-length bytes, or null when the
 * response length is 0). 0 or the management error code.
 */
static int vkdxb_driver_local(const mgmt_msg_header *h, mblk_t *reply, uint32_t room)
{
  switch (h->command) {
  case GET_MGMT_BOARD_NO:
    if (h->response_length < sizeof(get_mgmt_board_no_response_t)) {
      cmn_err(CE_NOTE,
              "vkdxb: GET_MGMT_BOARD_NO failed: rpkt_len(%x) != "
              "sizeof(get_mgmt_board_no_response_t)(%x)\n",
              h->response_length, unsigned(sizeof(get_mgmt_board_no_response_t)));
      return REPLY_OVERRUN;
    }
    vkdxb_put32(reply, uint32_t(vkdxb_current_board_count));
    return MGMT_OK;
  case GET_MGMT_BOARD_INFO: {
    if (h->response_length < sizeof(get_mgmt_board_info_response_t)) {
      cmn_err(CE_NOTE,
              "vkdxb: GET_MGMT_BOARD_INFO failed: rpkt_len(%x) < "
              "sizeof(get_mgmt_board_info_response_t)(%x)\n",
              h->response_length, unsigned(sizeof(get_mgmt_board_info_response_t)));
      return REPLY_OVERRUN;
    }
    if (room < sizeof(get_mgmt_board_info_request)) {
      cmn_err(CE_NOTE,
              "vkdxb: GET_MGMT_BOARD_INFO failed: req_data_size(%x) < "
              "sizeof(get_mgmt_board_info_request)(%x)\n",
              room, unsigned(sizeof(get_mgmt_board_info_request)));
      return MGMT_SIZE_INVALID;
    }
    Dxbbrd_t *board = vkdxb_get_board_pointer(h->board - 1);
    if (board == nullptr) {
      cmn_err(CE_NOTE, "vkdxb: GET_MGMT_BOARD_INFO failed: error:%x\n", NO_SUCH_BOARD);
      return NO_SUCH_BOARD;
    }
    vkdxb_put32(reply, board->boardno);
    vkdxb_put32(reply, board->instance);
    vkdxb_put32(reply, board->subsys_id);
    vkdxb_put32(reply, board->TotalChannels);
    vkdxb_put32(reply, board->post_e8);
    return MGMT_OK;
  }
  case GET_MGMT_SHIM_VER:
    if (h->response_length < sizeof(dxb_uint32)) {
      cmn_err(CE_NOTE,
              "vkdxb: GET_MGMT_SHIM_VER failed: req_data_size(%x) < "
              "sizeof(get_mgmt_board_info_request)(%x)\n",
              room, unsigned(sizeof(get_mgmt_board_info_request)));
      return MGMT_SIZE_INVALID;
    }
    vkdxb_put32(reply, MGMT_SHIM_VERSION);
    return MGMT_OK;
  case GET_MGMT_DRV_VERS:
    /* Its reply is longer than any response this path carries. */
    return MGMT_SIZE_INVALID;
  default:
    cmn_err(CE_NOTE, "vkdxb: MGMTSHIM: BAD COMMAND\n");
    return BAD_COMMAND;
  }
}

static void vkdxb_handle_PROTO_ioctl(queue_t *q, mblk_t *mp)
{
  auto *slot = static_cast<Mgmt_t *>(q->q_ptr);
  size_t bpsize = MBLKL(mp);
  if (bpsize < MGMT_HEADER_LEN) {
    cmn_err(CE_NOTE, "vkdxb: M_PROTO bpsize is too small: bpsize:%x\n", unsigned(bpsize));
    qreply(q, mp);
    return;
  }
  mgmt_msg_header *h = vkdxb_header(mp);
  uint32_t room = uint32_t(bpsize - MGMT_HEADER_LEN);
  if (h->request_length != 0 && h->request_length > room) {
    cmn_err(CE_NOTE,
            "vkdxb: M_PROTO: Message is not big enough: data_size: %x expected "
            "data_size: %x\n",
            room, h->request_length);
    vkdxb_proto_error(q, mp, MGMT_SIZE_INVALID);
    return;
  }
  h->error = MGMT_OK;
  if (h->response_length > MGMT_MAX_RESPONSE) {
    cmn_err(CE_NOTE,
            "vkdxb: M_PROTO: Request for response packet size is too big: "
            "rpkt_len(%x)\n",
            h->response_length);
    vkdxb_proto_error(q, mp, MGMT_SIZE_INVALID);
    return;
  }
  /* The reply carries the header and the response only: a data part the client sent
   * is no part of the request. */
  freemsg(unlinkb(mp));
  mblk_t *reply = nullptr;
  if (h->response_length != 0) {
    if ((reply = allocb(h->response_length, BPRI_MED)) == nullptr) {
      vkdxb_proto_error(q, mp, MGMT_SHIM_ERROR_SERIALIZE_FAIL);
      return;
    }
    std::memset(reply->b_rptr, 0, h->response_length);
    linkb(mp, reply);
  }

  if (h->command & MGMT_DRIVER_LOCAL) {
    int error = vkdxb_driver_local(h, reply, room);
    if (error != MGMT_OK) {
      vkdxb_proto_error(q, mp, error);
      return;
    }
    h->request_length = 0;
    mp->b_wptr = mp->b_rptr + MGMT_HEADER_LEN;
    qreply(q, mp);
    return;
  }

  const vkdxb_ioctl_entry *row = vkdxb_ioctl_find(h->command);
  if (row == nullptr) {
    cmn_err(CE_NOTE, "vkdxb: PROTO: mgmt ioctl not found: cmd:%x\n", h->command);
    vkdxb_proto_error(q, mp, BAD_COMMAND);
    return;
  }
  if (room < row->req_len || h->response_length < row->rsp_len) {
    cmn_err(CE_NOTE,
            "vkdxb: proto: data size mismatch: SEND: expect data size(%x) < actual "
            "data_size(%x) RECV: expect data size(%x) actual data size(%x)\n",
            row->req_len, room, row->rsp_len, h->response_length);
    vkdxb_proto_error(q, mp, REPLY_OVERRUN);
    return;
  }
  h->request_length = 0;
  mp->b_wptr = mp->b_rptr + MGMT_HEADER_LEN;
  uint8_t *area = nullptr;
  if (reply != nullptr) {
    reply->b_wptr = reply->b_rptr + row->rsp_len;
    area = reply->b_rptr;
  }
  int rc = vkdxb_send_mgmt_ioctl(slot, int(row->code), row->rsp_len, area, row->req_len,
                                 mp->b_rptr + MGMT_HEADER_LEN, VKDXB_KIND_PROTO, mp);
  if (rc != 0) {
    cmn_err(CE_NOTE, "vkdxb: PROTO: mgmt ioctl failed: error =%i\n", rc);
    vkdxb_proto_error(
        q, mp, rc == ENXIO ? MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL : MGMT_SHIM_ERROR_INTERNAL);
  }
}

/* ---- Sending, acknowledgement, timeout ---------------------------------------------------- */

static void vkdxb_mgmt_ioctl_timeout(void *arg);

int vkdxb_send_mgmt_ioctl(Mgmt_t *slot, int code, uint32_t rsp_len, uint8_t *reply,
                          uint32_t req_len, const uint8_t *req, int kind, mblk_t *mp)
{
  mutex_enter(&slot->ch_lock);
  if (slot->dxb == nullptr && slot->functional) {
    cmn_err(CE_NOTE, "mgmt channel: the adapter went off line\n");
    mutex_exit(&slot->ch_lock);
    return ENXIO;
  }
  if (!slot->functional) {
    cmn_err(CE_NOTE, "mgmt channel not functional\n");
    mutex_exit(&slot->ch_lock);
    return EIO;
  }
  if (slot->openstate != 1) {
    cmn_err(CE_NOTE, "mgmt channel closed\n");
    mutex_exit(&slot->ch_lock);
    return EIO;
  }
  noenable(WR(slot->q));
  slot->wsrv_held = 1;
  slot->held = mp;
  slot->held_kind = uint8_t(kind);
  slot->held_cmd = uint16_t(code);
  slot->reply = reply;
  slot->reply_len = rsp_len;

  Dxbbrd_t *board = slot->board;
  mutex_enter(&board->board_lock);
  bool room = dxb_space_avail(slot->dxb, slot->chan, 0, int(req_len), 1) == DXB_OK;
  if (room) {
    dxb_ioctl(slot->dxb, slot->chan, code, int(req_len));
    if (req_len != 0)
      dxb_write_data_block(slot->dxb, req, int(req_len));
    dxb_write_done(slot->dxb);
  }
  mutex_exit(&board->board_lock);
  if (!room) {
    slot->held = nullptr;
    vkdxb_restart_wsrv_locked(slot);
    mutex_exit(&slot->ch_lock);
    return EIO;
  }
  slot->tid = timeout(vkdxb_mgmt_ioctl_timeout, slot, vkdxb_mgmt_timeout_s * hz);
  mutex_exit(&slot->ch_lock);
  return 0;
}

/*
 * Ends the held command with `result` (0 or a management error code) and puts its
 * answer on the read queue: the message path's header carries the result; an ioctl is
 * acknowledged, or refused with `ioctl_error` (the adapter's code does not reach an
 * ioctl's caller).
 */
static void vkdxb_finish_locked(Mgmt_t *slot, int result, int ioctl_error)
{
  ASSERT(mutex_owned(&slot->ch_lock));
  mblk_t *mp = slot->held;
  slot->held = nullptr;
  if (slot->held_kind == VKDXB_KIND_PROTO) {
    if (result != MGMT_OK)
      freemsg(unlinkb(mp));
    vkdxb_header(mp)->error = uint8_t(result);
  } else if (result != MGMT_OK) {
    vkdxb_ioctl_to_nak(mp, ioctl_error);
  } else if (slot->held_kind == VKDXB_KIND_IOCTL) {
    const vkdxb_ioctl_entry *row = vkdxb_ioctl_find(slot->held_cmd);
    vkdxb_ioctl_to_ack(mp, row->req_len + row->rsp_len);
  }
  putq(slot->q, mp);
}

/* Cancels the ended command's timeout outside the slot lock (the handler takes it), then
 * lets the write service take the next request. Slot lock held on entry and exit. */
static void vkdxb_end_command_locked(Mgmt_t *slot)
{
  ASSERT(mutex_owned(&slot->ch_lock));
  timeout_id_t tid = slot->tid;
  slot->tid = 0;
  if (tid != 0) {
    mutex_exit(&slot->ch_lock);
    (void)untimeout(tid);
    mutex_enter(&slot->ch_lock);
  }
  vkdxb_restart_wsrv_locked(slot);
}

void vkdxb_relay_abort_locked(Mgmt_t *slot, int result, int ioctl_error)
{
  ASSERT(mutex_owned(&slot->ch_lock));
  if (slot->held == nullptr)
    return;
  vkdxb_finish_locked(slot, result, ioctl_error);
  vkdxb_end_command_locked(slot);
}

timeout_id_t vkdxb_relay_reset_locked(Mgmt_t *slot)
{
  ASSERT(mutex_owned(&slot->ch_lock));
  if (slot->held != nullptr) {
    if (slot->held_kind == VKDXB_KIND_TRANSPARENT)
      vkdxb_ioctl_drop_state(slot->held);
    freemsg(slot->held);
    slot->held = nullptr;
  }
  slot->wsrv_held = 0;
  timeout_id_t tid = slot->tid;
  slot->tid = 0;
  return tid;
}

/* Reads and drops the rest of the message being read. board_lock held. */
static void vkdxb_discard(Dxb_t *dxb, int len)
{
  dxb_read_data_block(dxb, nullptr, 0, len);
  dxb_read_done(dxb);
}

int vkdxb_mgmt_ioctl_ack_cb(Dxb_t *dxb, int, int cmd, int len, int err, void *arg)
{
  auto *slot = static_cast<Mgmt_t *>(arg);
  Dxbbrd_t *board = slot->board;
  if (board == nullptr) {
    cmn_err(CE_WARN, "vkdxb: mgmt_ioctl_cb: board is null\n");
    return MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL;
  }
  mutex_exit(&board->board_lock);
  mutex_enter(&slot->ch_lock);
  int result;
  if (!slot->functional) {
    cmn_err(CE_WARN, "vkdxb: mgmt_ioctl_cb: mgmt is closed\n");
    result = NO_MANAGEMENT_CHANNEL;
  } else if (slot->held == nullptr) {
    cmn_err(CE_NOTE, "vkdxb: mgmt_ioctl_cb: no saved message\n");
    result = MGMT_SHIM_ERROR_INTERNAL;
  } else {
    bool good =
        err == 0 && len >= 0 && uint32_t(len) <= slot->reply_len && uint16_t(cmd) == slot->held_cmd;
    result = good ? MGMT_OK : (err != 0 ? err : MGMT_SHIM_ERROR_INTERNAL);
    mutex_enter(&board->board_lock);
    if (good) {
      if (slot->reply_len != 0)
        std::memset(slot->reply, 0, slot->reply_len);
      dxb_read_data_block(dxb, slot->reply, int(slot->reply_len), len);
      dxb_read_done(dxb);
    } else {
      vkdxb_discard(dxb, len);
    }
    mutex_exit(&board->board_lock);
    vkdxb_finish_locked(slot, result, EIO);
    vkdxb_end_command_locked(slot);
  }
  mutex_exit(&slot->ch_lock);
  mutex_enter(&board->board_lock);
  return result;
}

static void vkdxb_mgmt_ioctl_timeout(void *arg)
{
  auto *slot = static_cast<Mgmt_t *>(arg);
  mutex_enter(&slot->ch_lock);
  if (!slot->functional) {
    cmn_err(CE_NOTE, "vkdxb_mgmt_ioctl_timout: mgmt is closed\n");
  } else if (slot->held == nullptr || slot->tid == 0) {
    /* A late run of a timeout that the acknowledgement cancelled. */
    cmn_err(CE_NOTE, "vkdxb_mgmt_ioctl_timeout: no saved message\n");
  } else {
    slot->tid = 0;
    vkdxb_finish_locked(slot, MGMT_SHIM_ERROR_OPERATION_TIMEOUT, EIO);
    vkdxb_restart_wsrv_locked(slot);
  }
  mutex_exit(&slot->ch_lock);
}

/* ---- Unsolicited messages ------------------------------------------------------------------- */

/* The header of an unsolicited message of `len` data bytes. */
static void vkdxb_Fill_Control(Mgmt_t *slot, mblk_t *ctl, uint16_t len)
{
  DB_TYPE(ctl) = M_PROTO;
  mgmt_msg_header h = {};
  h.board = slot->boardsel;
  h.command = slot->held_cmd;
  h.request_length = 0;
  h.response_length = len;
  h.error = MGMT_UNSOLICITED;
  h.header_length = MGMT_HEADER_LEN;
  std::memcpy(ctl->b_wptr, &h, sizeof h);
  ctl->b_wptr += sizeof h;
}

/* Header and data blocks of an unsolicited message of `len` bytes, or null. */
static mblk_t *vkdxb_unsolicited_alloc(Mgmt_t *slot, int len)
{
  mblk_t *ctl = allocb(MGMT_HEADER_LEN, BPRI_MED);
  if (ctl == nullptr) {
    cmn_err(CE_WARN, "dxb_Data: Header Block allocation failed");
    return nullptr;
  }
  mblk_t *data = allocb(size_t(len), BPRI_MED);
  if (data == nullptr) {
    cmn_err(CE_WARN, "dxb_Data: Data Block allocation failed");
    freeb(ctl);
    return nullptr;
  }
  vkdxb_Fill_Control(slot, ctl, uint16_t(len));
  linkb(ctl, data);
  return ctl;
}

int vkdxb_DataCB(Dxb_t *dxb, int chan, int len, void *arg)
{
  auto *slot = static_cast<Mgmt_t *>(arg);
  Dxbbrd_t *board = slot->board;
  if (board == nullptr) {
    cmn_err(CE_CONT, "dxb_DataCB no adapter\n");
    return 1;
  }
  mutex_exit(&board->board_lock);
  mutex_enter(&slot->ch_lock);
  if (len == 0 || slot->openstate != 1 || slot->q == nullptr) {
    cmn_err(CE_WARN, "dxb_dataCB: Bad data or No management opened !");
    mutex_exit(&slot->ch_lock);
    mutex_enter(&board->board_lock);
    vkdxb_discard(dxb, len);
    dxb_return_fixed_cost(dxb, chan, 1);
    dxb_return_credits(dxb, chan, len);
    cmn_err(CE_NOTE, "dxb_DataCB: return (1)");
    return 1;
  }
  mblk_t *mp = vkdxb_unsolicited_alloc(slot, len);
  mutex_enter(&board->board_lock);
  if (mp != nullptr) {
    dxb_read_data_block(dxb, mp->b_cont->b_wptr, len, len);
    mp->b_cont->b_wptr += len;
    dxb_read_done(dxb);
  } else {
    vkdxb_discard(dxb, len);
  }
  mutex_exit(&board->board_lock);
  /* Behind the replies on the read queue, so that the stream sees the adapter's order. */
  if (mp != nullptr && canputnext(slot->q)) {
    putq(slot->q, mp);
  } else if (mp != nullptr) {
    freemsg(mp);
    if (vkdxb_debuglevel != 0)
      cmn_err(CE_NOTE, "dxb_DataCB: management data loss");
  }
  mutex_enter(&board->board_lock);
  dxb_return_fixed_cost(dxb, chan, 1);
  dxb_return_credits(dxb, chan, len);
  mutex_exit(&board->board_lock);
  mutex_exit(&slot->ch_lock);
  mutex_enter(&board->board_lock);
  return 0;
}
