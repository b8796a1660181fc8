/*
 * The information ioctls: driver, board and ring facts answered without the adapter.
 * The record handlers fill the record in the ioctl's data block in place; the "info"
 * nodes answer six ioctls from the write put procedure, the management streams four of
 * them through their ioctl paths (vkdxb_ioctl.cpp). Only a serial port's status takes
 * locks (its board's board_lock, then vkasy's ch_lock of the port); the board tables
 * change only in attach and detach, and the ring dump is a debugging snapshot.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "stvelk.h"
#include "vk_table.h"
#include "vkasy/vkasy.h"
#include "vkdxb.h"

/* The ALTPIN flag of a port's option block. */
#define VKDXB_OPT_ALTPIN 0x0200

Dxbbrd_t *vkdxb_get_board_pointer(uint32_t boardno)
{
  if (boardno >= VKDXB_MAX_INSTANCES) {
    cmn_err(CE_NOTE, "vkdxb error: get_board_pointer: invalid board number: %u\n", boardno);
    return nullptr;
  }
  int32_t inst = vkdxb_board_number_to_instance_table[boardno];
  if (inst < 0 || inst >= VKDXB_MAX_INSTANCES) {
    cmn_err(CE_NOTE, "vkdxb error: get_board_pointer: invalid instance number: %i\n", inst);
    return nullptr;
  }
  Dxbbrd_t *board = vkdxb_board_attached[inst];
  if (board == nullptr)
    cmn_err(CE_NOTE, "vkdxb error: get_board_pointer: board is NULL\n");
  return board;
}

/* Board type of the information records by PCI device. */
struct vkdxb_bdtype_entry {
  uint16_t device;
  uint16_t bdtype;
};

static constexpr vkdxb_bdtype_entry vkdxb_bdtypes[] = {
    {0x1D, VELK_BDTYPE_PRI},   {0x35, VELK_BDTYPE_PRI},    {0x24, VELK_BDTYPE_BRI},
    {0x23, VELK_BDTYPE_MODEM}, {0x40, VELK_BDTYPE_SERIAL},
};

/* What an information ioctl says of a data block it cannot use: the note for none (EFAULT),
 * and for one too short either a plain note or, after `short_who`, the note of both sizes
 * (nullptr for neither: no note), with the error `short_error`. */
struct vkdxb_block_rule {
  const char *none_note;
  const char *short_note;
  const char *short_who;
  int short_error;
};

/* Sets `*rec` to the ioctl's record in its data block, which must hold `need` bytes, and
 * returns 0; without such a block the rule's note and error. */
template <typename T>
static int vkdxb_record(mblk_t *mp, const vkdxb_block_rule &rule, T **rec, size_t need = sizeof(T))
{
  if (mp->b_cont == nullptr) {
    cmn_err(CE_NOTE, "%s", rule.none_note);
    return EFAULT;
  }
  size_t have = MBLKL(mp->b_cont);
  if (have < need) {
    if (rule.short_note != nullptr)
      cmn_err(CE_NOTE, "%s", rule.short_note);
    else if (rule.short_who != nullptr)
      cmn_err(CE_NOTE, "%s: bpsize(%d) < sizeof(%d)\n", rule.short_who, int(have), int(need));
    return rule.short_error;
  }
  *rec = reinterpret_cast<T *>(mp->b_cont->b_rptr);
  return 0;
}

static int vkdxb_handle_GETDD_ioctl(mblk_t *mp)
{
  static constexpr const char *note = "vkdxb: GETDD: mblk has wrong size\n";
  Ddinfo_t *dd;
  if (int error = vkdxb_record(mp, {note, note, nullptr, EFAULT}, &dd))
    return error;
  dd->numbrd = uint32_t(vkdxb_current_board_count);
  std::memset(dd->version, 0, sizeof dd->version);
  dd->version[0] = 'C';
  return 0;
}

static int vkdxb_handle_GETBD_ioctl(mblk_t *mp)
{
  static constexpr const char *note = "vkdxb: GETBD: mblk_ptr has wrong size\n";
  Bdinfo_t *bd;
  if (int error = vkdxb_record(mp, {note, note, nullptr, EFAULT}, &bd))
    return error;
  Dxbbrd_t *board = vkdxb_get_board_pointer(bd->bdnum);
  if (board == nullptr) {
    cmn_err(CE_NOTE, "vkdxb: GETBD: invalid board\n");
    return EINVAL;
  }
  const vkdxb_bdtype_entry *type = vk_find(
      vkdxb_bdtypes, [board](const vkdxb_bdtype_entry &e) { return e.device == board->device_id; });
  bd->ioport = 0;
  bd->physaddr = uint32_t(reinterpret_cast<uintptr_t>(board->ram_vaddr));
  bd->physsize = board->physsize;
  bd->physsize2 = board->physsize;
  bd->bdtype = type != nullptr ? type->bdtype : 0;
  bd->nports = uint16_t(board->TotalChannels);
  bd->status = vkdxb_board_state(board) == DXBBRD_STATE_RUNNING ? VELK_BDSTATUS_RUNNING
                                                                : VELK_BDSTATUS_NO_FEP;
  return 0;
}

/* Fills the port fields of the status record from vkasy's port, under the port's ch_lock,
 * which its writers hold. board_lock held. */
static void vkdxb_fill_port_locked(Dxbstat_t *ds, Dxbbrd_t *board, Port_t *port)
{
  ASSERT(mutex_owned(&board->board_lock));
  mutex_enter(&port->ch_lock);
  bool altpin = board->altpin != 0 || (port->opts.flags & VKDXB_OPT_ALTPIN) != 0;
  ds->info_cflag = port->cflag & 0xFFFF;
  ds->info_iflag = (port->iflag & 0xFFFF & ~0x4000u) | (altpin ? 0x80 : 0);
  ds->info_oflag = port->oflag & 0xFFFF;
  ds->info_mstat = port->mstat & 0xF3;
  ds->info_tx_data = port->tx_count;
  ds->info_rx_data = port->rx_count;
  ds->info_hflow = port->flow & 0x93;
  mutex_exit(&port->ch_lock);
}

static int vkdxb_handle_GETSTAT_ioctl(mblk_t *mp)
{
  static constexpr vkdxb_block_rule rule = {"vkdxb: GETSTAT: mp is NULL\n",
                                            "vkdxb: GETSTAT: mp->b_cont has wrong size\n", nullptr,
                                            EFAULT};
  Dxbstat_t *ds;
  if (int error = vkdxb_record(mp, rule, &ds, offsetof(Dxbstat_t, rsvd)))
    return error;
  Dxbbrd_t *board = vkdxb_get_board_pointer(ds->info_brd);
  if (board == nullptr) {
    cmn_err(CE_NOTE, "vkdxb: GETSTAT ioctl: invalid board\n");
    return EINVAL;
  }
  if (ds->info_chan >= VKASY_MAX_CHANNELS)
    return EINVAL;
  int rc = 0;
  mutex_enter(&board->board_lock);
  const Asynbrd_t *ab = board->asynbrdp;
  Port_t *port = ab != nullptr ? ab->port[ds->info_chan][PORT_SERIAL] : nullptr;
  if (port != nullptr) {
    vkdxb_fill_port_locked(ds, board, port);
  } else {
    std::memset(&ds->info_cflag, 0, offsetof(Dxbstat_t, rsvd) - offsetof(Dxbstat_t, info_cflag));
    if (ab != nullptr) {
      cmn_err(CE_NOTE, "vkdxb: GETSTAT: port[ds->info_chan][PORT_SERIAL] is NULL\n");
      rc = EIO;
    }
  }
  mutex_exit(&board->board_lock);
  return rc;
}

static int vkdxb_handle_board_to_instance_ioctl(mblk_t *mp)
{
  static constexpr vkdxb_block_rule rule = {
      "vkdxb: board_to_instance_ioctl: mblk_ptr->b_cont is NULL\n", nullptr, nullptr, EINVAL};
  uint32_t *v;
  if (int error = vkdxb_record(mp, rule, &v))
    return error;
  if (*v >= VKDXB_MAX_INSTANCES)
    return EINVAL;
  *v = uint32_t(vkdxb_board_number_to_instance_table[*v]);
  return 0;
}

static int vkdxb_dump_dxb_queue_page(mblk_t *mp)
{
  static constexpr vkdxb_block_rule rule = {
      "vkdxb error: dump_queue_page:  mblk_ptr->b_cont is NULL\n", nullptr,
      "vkdxb error: dump_queue_page", EINVAL};
  Dxbqpage_t *qp;
  if (int error = vkdxb_record(mp, rule, &qp))
    return error;
  Dxbbrd_t *board = vkdxb_get_board_pointer(qp->board);
  if (board == nullptr || board->dxb == nullptr) {
    cmn_err(CE_NOTE, "vkdxb error: dump_queue_page: no valid boards\n");
    return EINVAL;
  }
  if (qp->offset >= VELK_RING_BYTES)
    return EINVAL;
  const Dxbbuf_t &buf = board->dxb->q[qp->ring == 0 ? 0 : 1].buf;
  uint32_t pos = qp->offset;
  uint32_t end = pos + std::min(VELK_QPAGE_BYTES, VELK_RING_BYTES - pos);
  uint8_t *out = qp->data;
  while (pos < end) {
    uint32_t in_page = pos & buf.pagemask;
    uint32_t n = std::min(buf.pagesize - in_page, end - pos);
    std::memcpy(out, static_cast<uint8_t *>(buf.page[pos >> buf.pageshift].virt) + in_page, n);
    out += n;
    pos += n;
  }
  return 0;
}

static int vkdxb_handle_get_velkras_info_ioctl(mblk_t *mp)
{
  static constexpr vkdxb_block_rule rule = {
      "vkdxb error: get_velkras_info: mblk_ptr->b_cont is NULL\n", nullptr,
      "vkdxb error: get_velkras_info", EINVAL};
  Velkinfo_t *vi;
  if (int error = vkdxb_record(mp, rule, &vi))
    return error;
  Dxbbrd_t *board = vkdxb_get_board_pointer(vi->board);
  if (board == nullptr) {
    cmn_err(CE_NOTE, "vkdxb error: get_velkras_info: invalid board\n");
    return EINVAL;
  }
  vi->instance = board->instance;
  vi->device_id = board->device_id;
  vi->subsystem_id = board->subsys_id;
  vi->total_channels = board->TotalChannels;
  vi->letter = uint8_t(vkasy_module_id[board->instance][0]);
  return 0;
}

/* The information ioctls: record size, whether management streams answer it, handler. */
struct vkdxb_info_entry {
  int cmd;
  size_t size;
  bool on_mgmt;
  int (*handler)(mblk_t *mp);
};

static constexpr vkdxb_info_entry vkdxb_info_table[] = {
    {VELK_GETBD, sizeof(Bdinfo_t), true, vkdxb_handle_GETBD_ioctl},
    {VELK_GETSTAT, sizeof(Dxbstat_t), true, vkdxb_handle_GETSTAT_ioctl},
    {VELK_GETDD, sizeof(Ddinfo_t), true, vkdxb_handle_GETDD_ioctl},
    {VELK_DUMPQPAGE, sizeof(Dxbqpage_t), false, vkdxb_dump_dxb_queue_page},
    {VELK_BRD2INST, sizeof(uint32_t), true, vkdxb_handle_board_to_instance_ioctl},
    {VELK_GETINFO, sizeof(Velkinfo_t), false, vkdxb_handle_get_velkras_info_ioctl},
};

static const vkdxb_info_entry *vkdxb_info_find(int cmd, bool info_node)
{
  return vk_find(vkdxb_info_table, [cmd, info_node](const vkdxb_info_entry &e) {
    return e.cmd == cmd && (info_node || e.on_mgmt);
  });
}

size_t vkdxb_info_size(int cmd, bool info_node)
{
  const vkdxb_info_entry *e = vkdxb_info_find(cmd, info_node);
  return e != nullptr ? e->size : 0;
}

int vkdxb_info_handle(int cmd, mblk_t *mp)
{
  return vkdxb_info_find(cmd, true)->handler(mp);
}
