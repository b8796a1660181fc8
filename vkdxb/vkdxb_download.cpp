/*
 * The firmware download protocol on the "download" node and the boot pass of
 * "dload_start".
 *
 * The download daemon keeps one VELK_DLREQ_GET pending; when a boot step needs image data
 * the booting thread completes that GET with a file name and a chunk counter, and the
 * daemon answers with VELK_DLREQ_SET carrying the chunk, which the booting thread
 * acknowledges in turn. The put procedure (daemon's context) only holds the requests; the
 * booting thread (the opener of "dload_start", user context) does everything else.
 *
 * Locks: vkdxb_req_get_mutex and vkdxb_req_set_mutex are each taken alone, and no lock
 * is held while an answer goes up the stream (the stream head may call back down). The
 * "download" slot's ch_lock guards its queue and the count of answers on their way up,
 * which its close waits to drain.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <cstring>

#include "stvelk.h"
#include "vkdxb.h"

static kmutex_t vkdxb_req_get_mutex;
static kcondvar_t vkdxb_req_get_cv;
static mblk_t *vkdxb_req_get_mp; /* under vkdxb_req_get_mutex */
static kmutex_t vkdxb_req_set_mutex;
static kcondvar_t vkdxb_req_set_cv;
static mblk_t *vkdxb_req_set_mp; /* under vkdxb_req_set_mutex */

/* The booting thread's copy of the last chunk; the boot library reads it through data. */
static uint8_t vkdxb_chunk_buf[VELK_DL_CHUNK_MAX];

/* Image file names by boot step and family. */
static constexpr struct {
  int32_t step;
  bool mxb;
  const char *name;
} vkdxb_image_files[] = {
    {TRIBL_DL_POST, true, VELK_FW_MXB_POST},
    {TRIBL_DL_FEP, true, VELK_FW_MXB_FEP},
    {TRIBL_DL_FEP, false, VELK_FW_VOR_FEP},
};

static const char *vkdxb_image_file(int32_t step, uint16_t device_id)
{
  for (const auto &f : vkdxb_image_files)
    if (f.step == step && f.mxb == vkdxb_is_mxb(device_id))
      return f.name;
  return nullptr;
}

static void vkdxb_download_forget(void);

void vkdxb_download_init(void)
{
  mutex_init(&vkdxb_req_get_mutex, "vkdxb_req_get_mutex", MUTEX_DRIVER, nullptr);
  cv_init(&vkdxb_req_get_cv, "vkdxb_req_get_cv", CV_DRIVER, nullptr);
  mutex_init(&vkdxb_req_set_mutex, "vkdxb_req_set_mutex", MUTEX_DRIVER, nullptr);
  cv_init(&vkdxb_req_set_cv, "vkdxb_req_set_cv", CV_DRIVER, nullptr);
}

void vkdxb_download_fini(void)
{
  vkdxb_download_forget();
  cv_destroy(&vkdxb_req_set_cv);
  mutex_destroy(&vkdxb_req_set_mutex);
  cv_destroy(&vkdxb_req_get_cv);
  mutex_destroy(&vkdxb_req_get_mutex);
}

/* Replaces the held request of one kind by mp (or nothing) and wakes its waiter. */
static void vkdxb_hold_request(kmutex_t *lock, kcondvar_t *cv, mblk_t **held, mblk_t *mp)
{
  mutex_enter(lock);
  if (*held != nullptr)
    freemsg(*held);
  *held = mp;
  cv_broadcast(cv);
  mutex_exit(lock);
}

/* Frees the held requests. */
static void vkdxb_download_forget(void)
{
  vkdxb_hold_request(&vkdxb_req_get_mutex, &vkdxb_req_get_cv, &vkdxb_req_get_mp, nullptr);
  vkdxb_hold_request(&vkdxb_req_set_mutex, &vkdxb_req_set_cv, &vkdxb_req_set_mp, nullptr);
}

/* Bytes of the ioctl's data, gathered into its first data block; -1 when it has none. */
static ssize_t vkdxb_ioctl_data(mblk_t *mp)
{
  if (mp->b_cont == nullptr || !pullupmsg(mp->b_cont, -1))
    return -1;
  return ssize_t(MBLKL(mp->b_cont));
}

/*
 * A request the booting thread can answer: a GET with room for the Dlreq_t answer, a SET
 * that carries the bytes its len announces.
 */
static bool vkdxb_request_ok(int cmd, mblk_t *mp)
{
  ssize_t have = vkdxb_ioctl_data(mp);
  if (cmd == VELK_DLREQ_GET)
    return have >= ssize_t(sizeof(Dlreq_t));
  if (have < ssize_t(sizeof(int32_t)))
    return false;
  int32_t len;
  memcpy(&len, mp->b_cont->b_rptr, sizeof len);
  return len <= 0 || len > VELK_DL_CHUNK_MAX || have >= ssize_t(sizeof len) + len;
}

/* Turns the held M_IOCTL into its acknowledgement, return value 0. */
static void vkdxb_iocack(mblk_t *mp)
{
  auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
  DB_TYPE(mp) = M_IOCACK;
  ioc->ioc_error = 0;
  ioc->ioc_rval = 0;
}

void vkdxb_handle_download_ioctl(queue_t *q, mblk_t *mp)
{
  int cmd = reinterpret_cast<struct iocblk *>(mp->b_rptr)->ioc_cmd;
  if (cmd != VELK_DLREQ_GET && cmd != VELK_DLREQ_SET) {
    cmn_err(CE_CONT, "VELKras: unexpected ioctl in vkdxb_handle_download_ioctl()\n");
  } else if (vkdxb_request_ok(cmd, mp)) {
    if (cmd == VELK_DLREQ_GET)
      vkdxb_hold_request(&vkdxb_req_get_mutex, &vkdxb_req_get_cv, &vkdxb_req_get_mp, mp);
    else
      vkdxb_hold_request(&vkdxb_req_set_mutex, &vkdxb_req_set_cv, &vkdxb_req_set_mp, mp);
    return;
  }
  vkdxb_iocnak(q, mp, EINVAL);
}

/* Answers on their way up the "download" stream; under its slot's ch_lock. */
static int vkdxb_download_sending;

/*
 * Sends an answer up the "download" stream; frees it when the node is not open.
 * true when it went up.
 */
static bool vkdxb_download_reply(mblk_t *mp)
{
  Mgmt_t *slot = vkdxb_slot(0, VKDXB_CLASS_DIAG, VKDXB_IDX_DOWNLOAD);
  mutex_enter(&slot->ch_lock);
  queue_t *q = slot->q;
  if (q != nullptr)
    vkdxb_download_sending++;
  mutex_exit(&slot->ch_lock);
  if (q == nullptr) {
    freemsg(mp);
    return false;
  }
  putnext(q, mp);
  mutex_enter(&slot->ch_lock);
  if (--vkdxb_download_sending == 0)
    cv_broadcast(&slot->ch_openclose_cv);
  mutex_exit(&slot->ch_lock);
  return true;
}

void vkdxb_download_close(Mgmt_t *slot)
{
  mutex_enter(&slot->ch_lock);
  slot->q = nullptr;
  while (vkdxb_download_sending > 0)
    cv_wait(&slot->ch_openclose_cv, &slot->ch_lock);
  mutex_exit(&slot->ch_lock);
  vkdxb_download_forget();
}

/*
 * Waits until a request of one kind is held, each wait `usec` long from its start. Returns
 * it (taken out of the slot), or nullptr when a wait ran out. Lock held on entry and exit.
 */
static mblk_t *vkdxb_wait_request(kmutex_t *lock, kcondvar_t *cv, mblk_t **held, clock_t usec)
{
  while (*held == nullptr) {
    clock_t deadline = ddi_get_lbolt() + drv_usectohz(usec);
    if (cv_timedwait(cv, lock, deadline) == -1 && *held == nullptr)
      return nullptr;
  }
  mblk_t *mp = *held;
  *held = nullptr;
  return mp;
}

/* Takes the SET's chunk into the boot context, then acknowledges the SET. */
static void vkdxb_take_chunk(tribl_ctx_t *ctx, mblk_t *set)
{
  const uint8_t *d = set->b_cont->b_rptr;
  int32_t len;
  memcpy(&len, d, sizeof len);
  if (len < 0 || len > VELK_DL_CHUNK_MAX) {
    ctx->chunk = 1;
    ctx->data = nullptr;
    ctx->length = 0;
  } else {
    memcpy(vkdxb_chunk_buf, d + sizeof len, size_t(len));
    ctx->chunk++;
    ctx->data = vkdxb_chunk_buf;
    ctx->length = uint32_t(len);
  }
  vkdxb_iocack(set);
  reinterpret_cast<struct iocblk *>(set->b_rptr)->ioc_count = 0;
  freemsg(unlinkb(set));
  vkdxb_download_reply(set);
}

int vkdxb_fetch_chunk(Dxbbrd_t *board)
{
  tribl_ctx_t *ctx = &board->boot_ctx;
  for (;;) {
    mutex_enter(&vkdxb_req_get_mutex);
    mblk_t *get =
        vkdxb_wait_request(&vkdxb_req_get_mutex, &vkdxb_req_get_cv, &vkdxb_req_get_mp, 60000000);
    if (get == nullptr) {
      cmn_err(CE_WARN, "vkdxb: Firmware download to instance %d failed: No daemon?",
              int(board->instance));
      mutex_exit(&vkdxb_req_get_mutex);
      return -1;
    }
    const char *name = vkdxb_image_file(ctx->step, board->device_id);
    if (name == nullptr) {
      cmn_err(CE_WARN, "vkdxb: Unexpected state/board combination (%d/%d/%d)", ctx->step,
              vkdxb_is_mxb(board->device_id) ? 1 : 0, vkdxb_is_vqt(board->device_id) ? 1 : 0);
      vkdxb_req_get_mp = get;
      mutex_exit(&vkdxb_req_get_mutex);
      return -1;
    }
    mutex_exit(&vkdxb_req_get_mutex);

    /* A SET held now answers a GET given up earlier: stale, and taking it for the answer to
     * this one would put every later chunk one off. */
    vkdxb_hold_request(&vkdxb_req_set_mutex, &vkdxb_req_set_cv, &vkdxb_req_set_mp, nullptr);
    Dlreq_t req = {};
    req.chunk = ctx->chunk;
    memcpy(req.name, name, strlen(name));
    memcpy(get->b_cont->b_rptr, &req, sizeof req);
    vkdxb_iocack(get);
    if (!vkdxb_download_reply(get))
      return -1;

    mutex_enter(&vkdxb_req_set_mutex);
    mblk_t *set =
        vkdxb_wait_request(&vkdxb_req_set_mutex, &vkdxb_req_set_cv, &vkdxb_req_set_mp, 1000000);
    mutex_exit(&vkdxb_req_set_mutex);
    if (set != nullptr) {
      vkdxb_take_chunk(ctx, set);
      return 0;
    }
  }
}

int vkdxb_downld_handler(void)
{
  int rc = ENXIO;
  for (int i = 0; i < VKDXB_MAX_INSTANCES; i++) {
    Dxbbrd_t *board = vkdxb_board_attached[i];
    if (board == nullptr || vkdxb_running_board(i) != nullptr || vkdxb_downld_attempts[i] > 2)
      continue;
    vkdxb_downld_attempts[i]++;
    if (vkdxb_adapter_init(board) == 0)
      rc = 0;
  }
  return rc;
}
