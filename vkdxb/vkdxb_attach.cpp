/*
 * Finding and numbering the adapters: identify, probe, attach and detach of vkdxb, the
 * model table that turns PCI ids into a model name and a port count, the board numbers,
 * the device nodes and the per-instance properties. Called by the DDI framework in user
 * context, serialised with the opens of the instance. Attach touches nothing of the
 * adapter beyond its PCI configuration header.
 */
#include <sys/cmn_err.h>
#include <sys/sunddi.h>

#include <cstdio>

#include "adapter_types.h"
#include "vkdxb.h"

/* ---- Model table --------------------------------------------------------------------- */

struct vkdxb_model {
  // The key is the pair of device and subsystem id: one device id covers several models, which
  // only the subsystem id tells apart.
  uint16_t device;
  uint16_t subsys;
  const char *name;
  // Port count that attach copies into the board.
  int32_t nports;
};

// The compact PCI rows reuse the names of the PCI models, so the console line does not tell the
// two apart. A new row with a new device id also needs that id in vkdxb_is_vqt or vkdxb_is_mxb, or
// vkdxb_identify turns the adapter down before this table is searched.
static constexpr vkdxb_model vkdxb_models[] = {
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL30_SSID, VELK_PCIVORHAL30_NAME, 30},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL60_SSID, VELK_PCIVORHAL60_NAME, 60},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL24_SSID, VELK_PCIVORHAL24_NAME, 24},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL48_SSID, VELK_PCIVORHAL48_NAME, 48},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL30_SSID, VELK_PCIVORHAL30_NAME, 30},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL60_SSID, VELK_PCIVORHAL60_NAME, 60},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL24_SSID, VELK_PCIVORHAL24_NAME, 24},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL48_SSID, VELK_PCIVORHAL48_NAME, 48},
    {VELK_QUELBY_DID, VELK_QUELBYU_SSID, VELK_QUELBYU_NAME, 8},
    {VELK_QUELBY_DID, VELK_QUELBYST_SSID, VELK_QUELBYST_NAME, 8},
    {VELK_TISKAR_DID, VELK_TISKAR80_SSID, VELK_TISKAR80_NAME, 8},
    {VELK_TISKAR_DID, VELK_TISKAR81_SSID, VELK_TISKAR81_NAME, 8},
    {VELK_TISKAR_DID, VELK_TISKAR82_SSID, VELK_TISKAR82_NAME, 8},
    {VELK_TISKAR_DID, VELK_TISKAR83_SSID, VELK_TISKAR83_NAME, 8},
    {VELK_TISKAR_DID, VELK_TISKAR84_SSID, VELK_TISKAR84_NAME, 8},
    {VELK_TISKAR_DID, VELK_TISKAR85_SSID, VELK_TISKAR85_NAME, 8},
    {VELK_TISKAR_DID, VELK_TISKAR40_SSID, VELK_TISKAR40_NAME, 4},
    {VELK_TISKAR_DID, VELK_TISKAR41_SSID, VELK_TISKAR41_NAME, 4},
    {VELK_TISKAR_DID, VELK_TISKAR42_SSID, VELK_TISKAR42_NAME, 4},
    {VELK_TISKAR_DID, VELK_TISKAR43_SSID, VELK_TISKAR43_NAME, 4},
    {VELK_TISKAR_DID, VELK_TISKAR44_SSID, VELK_TISKAR44_NAME, 4},
    {VELK_TISKAR_DID, VELK_TISKAR45_SSID, VELK_TISKAR45_NAME, 4},
    {VELK_ZX2K_DID, VELK_ZX2K2_SSID, VELK_ZX2K_NAME, 2},
    {VELK_ZX2K_DID, VELK_ZX2K4_SSID, VELK_ZX4K_NAME, 4},
    {VELK_ZX2K_DID, VELK_ZX2K8_SSID, VELK_ZX8K_NAME, 8},
    {VELK_ZX2K_DID, VELK_ZX2K16_SSID, VELK_ZX16K_NAME, 16},
};

static const vkdxb_model *vkdxb_model_lookup(uint16_t device, uint16_t subsys)
{
  // Linear search for an exact match of both ids. The pointer returned leads into the static
  // table, so it stays valid and nobody frees it.
  for (const vkdxb_model &m : vkdxb_models)
    if (m.device == device && m.subsys == subsys)
      return &m;
  return nullptr;
}

bool vkdxb_is_vqt(uint16_t device_id)
{
  // Decides by device id alone, so an adapter with an unlisted subsystem id still counts as family
  // member. It passes vkdxb_identify and is turned down in attach, where the model lookup fails.
  return device_id == VELK_PCIVORHAL_DID || device_id == VELK_CPCIVORHAL_DID ||
         device_id == VELK_QUELBY_DID || device_id == VELK_TISKAR_DID;
}

bool vkdxb_is_mxb(uint16_t device_id)
{
  // Besides identifying the adapter, this answer decides whether the use_interrupts property is
  // honoured.
  return device_id == VELK_ZX2K_DID;
}

/* The ten named management nodes, in minor index order. */
static const char *const vkdxb_named_nodes[] = {
    "mgmt",    "snmp",    "trace1_", "trace2_", "trace3_",
    "trace4_", "trace5_", "trace6_", "auxa",    "auxb",
};

/* "download" and "dload_start" exist; under vkdxb_dr_lock. */
static bool vkdxb_download_nodes_made;

static ddi_device_acc_attr_t vkdxb_config_attr = {
    DDI_DEVICE_ATTR_V0,  /* devacc_attr_version */
    DDI_NEVERSWAP_ACC,   /* devacc_attr_endian_flags */
    DDI_STRICTORDER_ACC, /* devacc_attr_dataorder */
};

/* ---- identify and probe ---------------------------------------------------------------- */

int vkdxb_identify(dev_info_t *dip)
{
  int instance = ddi_get_instance(dip);
  // The state is allocated here, before attach, because the ids read below are kept in it. It
  // comes zeroed, and attach relies on that when it ORs its bit into the flags.
  if (ddi_soft_state_zalloc(vkdxb_soft_state, instance) != DDI_SUCCESS) {
    cmn_err(CE_WARN, "vkdxb: ddi_soft_state_zalloc() failed for instance %d.", instance);
    return DDI_NOT_IDENTIFIED;
  }
  auto *board = static_cast<Dxbbrd_t *>(ddi_get_soft_state(vkdxb_soft_state, instance));
  if (board == nullptr) {
    cmn_err(CE_WARN, "vkdxb: ddi_get_soft_state() returned NULL for instance %d.", instance);
    return DDI_NOT_IDENTIFIED;
  }
  caddr_t config;
  ddi_acc_handle_t handle;
  // Maps the first 64 bytes of register set 0, the standard PCI configuration header. The mapping
  // lives just long enough to read three ids.
  if (ddi_regs_map_setup(dip, 0, &config, 0, 64, &vkdxb_config_attr, &handle) != DDI_SUCCESS) {
    cmn_err(CE_NOTE, "vkdxb: ddi_regs_map_setup() failed.");
    ddi_soft_state_free(vkdxb_soft_state, instance);
    return DDI_NOT_IDENTIFIED;
  }
  board->vendor_id = ddi_get16(handle, reinterpret_cast<uint16_t *>(config + 0x00));
  board->device_id = ddi_get16(handle, reinterpret_cast<uint16_t *>(config + 0x02));
  // Offset 0x2E holds the subsystem id; the subsystem vendor id at 0x2C is not looked at.
  board->subsys_id = ddi_get16(handle, reinterpret_cast<uint16_t *>(config + 0x2E));
  ddi_regs_map_free(&handle);

  // On success the soft state stays allocated with its ids, for attach to pick up.
  if (board->vendor_id == VELK_VID &&
      (vkdxb_is_vqt(board->device_id) || vkdxb_is_mxb(board->device_id)))
    return DDI_IDENTIFIED;
  cmn_err(CE_NOTE, "vkdxb: instance %d not recognized (vend/prod/sub=%04X/%04X/%04X)", instance,
          board->vendor_id, board->device_id, board->subsys_id);
  // Freed only after the note above has printed the ids out of it.
  ddi_soft_state_free(vkdxb_soft_state, instance);
  return DDI_NOT_IDENTIFIED;
}

int vkdxb_probe(dev_info_t *)
{
  // Leaves the decision to attach; the ids were already checked in vkdxb_identify.
  return DDI_PROBE_DONTCARE;
}

/* ---- Board numbers ------------------------------------------------------------------------ */

/* Hands out the lowest free board number (a new one when there are no gaps). */
static void vkdxb_number_board(Dxbbrd_t *board)
{
  mutex_enter(&vkdxb_dr_lock);
  int32_t n = vkdxb_board_count;
  // Equal counts mean that every number below the high-water mark is in use, so the mark itself is
  // the next number. With boards 0, 1 and 2 attached both counts are 3 and the new board gets 3.
  if (vkdxb_current_board_count == vkdxb_board_count) {
    vkdxb_board_count++;
  } else {
    // Fewer boards than numbers handed out means at least one entry is -1, so the search ends
    // before the mark. If board 1 of 0, 1 and 2 has gone, the counts are 2 and 3 and the new board
    // becomes 1.
    for (n = 0; n < vkdxb_board_count; n++)
      if (vkdxb_board_number_to_instance_table[n] == -1)
        break;
  }
  board->boardno = uint16_t(n);
  vkdxb_board_number_to_instance_table[n] = int32_t(board->instance);
  vkdxb_current_board_count++;
  mutex_exit(&vkdxb_dr_lock);
}

static void vkdxb_release_board_number(Dxbbrd_t *board)
{
  mutex_enter(&vkdxb_dr_lock);
  // The high-water mark stays as it is. The count and the -1 entry must change under one hold of
  // the lock, since vkdxb_number_board infers from the counts that a free entry exists.
  vkdxb_current_board_count--;
  vkdxb_board_number_to_instance_table[board->boardno] = -1;
  mutex_exit(&vkdxb_dr_lock);
}

/* ---- Device nodes ---------------------------------------------------------------------------- */

static bool vkdxb_make_node(dev_info_t *dip, const char *name, minor_t minor)
{
  return ddi_create_minor_node(dip, name, S_IFCHR, minor, DDI_PSEUDO, 0) == DDI_SUCCESS;
}

/* The module's two download nodes. 0, or -1 with the console note. */
static int vkdxb_make_download_nodes(dev_info_t *dip)
{
  static const struct {
    const char *name;
    int index;
  } nodes[] = {{"download", VKDXB_IDX_DOWNLOAD}, {"dload_start", VKDXB_IDX_DLOAD_START}};
  // Both minors carry instance 0 whichever board is attached first: 0x20000 and 0x20001. A failure
  // at the second node leaves the first in place for vkdxb_make_nodes to remove.
  for (const auto &n : nodes) {
    if (!vkdxb_make_node(dip, n.name, VKDXB_MINOR(VKDXB_CLASS_DIAG, 0, n.index))) {
      cmn_err(CE_NOTE, "vkdxb: Could not build device node %s.", n.name);
      return -1;
    }
  }
  return 0;
}

/* The download nodes (first time only) and the board's nodes. 0, or -1 with the note. */
static int vkdxb_make_nodes(Dxbbrd_t *board)
{
  mutex_enter(&vkdxb_dr_lock);
  bool make_download = !vkdxb_download_nodes_made;
  // Claimed in the same lock hold as the test, before the nodes exist, so that no second caller
  // also sets out to create them. The failure path below takes the claim back.
  vkdxb_download_nodes_made = true;
  mutex_exit(&vkdxb_dr_lock);

  int inst = int(board->instance);
  char name[32];
  bool ok = !make_download || vkdxb_make_download_nodes(board->dip) == 0;
  if (ok) {
    // Names carry the board number, minors the instance, and the two can differ. Instance 3
    // attached as board 0 gets "info0" with minor 0x20305.
    snprintf(name, sizeof name, "%s%d", "info", board->boardno);
    ok = vkdxb_make_node(board->dip, name, VKDXB_MINOR(VKDXB_CLASS_DIAG, inst, VKDXB_IDX_INFO));
    if (!ok)
      cmn_err(CE_NOTE, "vkdxb: Could not build device node %s.", name);
  }
  if (ok) {
    snprintf(name, sizeof name, "%s%d", "vkdxb_mgmt", board->boardno);
    ok = vkdxb_make_node(board->dip, name, VKDXB_MINOR(VKDXB_CLASS_CLONE, inst, 0));
    // The position in vkdxb_named_nodes is the minor index, so reordering the table would change
    // which minor a name leads to. For board 0, index 2 gives "trace1_0"; the underscore keeps the
    // two digits apart.
    for (int i = 0; ok && i < 10; i++) {
      snprintf(name, sizeof name, "%s%d", vkdxb_named_nodes[i], board->boardno);
      ok = vkdxb_make_node(board->dip, name, VKDXB_MINOR(VKDXB_CLASS_MGMT, inst, i));
    }
    if (!ok)
      cmn_err(CE_NOTE, "vkdxb: Could not build device nodes.");
  }
  if (ok)
    return 0;
  // A null name removes all minor nodes of this device, including download nodes just made on it.
  ddi_remove_minor_node(board->dip, nullptr);
  // Only the caller that claimed the download nodes gives them up, so that a later attach creates
  // them again. Otherwise they hang on another board's device and remain.
  if (make_download) {
    mutex_enter(&vkdxb_dr_lock);
    vkdxb_download_nodes_made = false;
    mutex_exit(&vkdxb_dr_lock);
  }
  return -1;
}

/* ---- Properties ------------------------------------------------------------------------------- */

static int vkdxb_instance_prop(Dxbbrd_t *board, const char *what, int defvalue, char *name,
                               size_t namelen)
{
  // The full name, such as "instance2_altpin", is left in the caller's buffer for use in messages.
  snprintf(name, namelen, "instance%d_%s", int(board->instance), what);
  // DDI_PROP_DONTPASS keeps the search from going on to the parent nodes; a property that is not
  // found yields defvalue.
  return ddi_prop_get_int(DDI_DEV_T_ANY, board->dip, DDI_PROP_DONTPASS, name, defvalue);
}

static void vkdxb_read_properties(Dxbbrd_t *board)
{
  char name[48];
  int inst = int(board->instance);

  board->use_interrupts =
      uint32_t(vkdxb_instance_prop(board, "use_interrupts", 0, name, sizeof name));
  if (board->use_interrupts != 0 && !vkdxb_is_mxb(board->device_id)) {
    // Here name still holds the use_interrupts property; the next lookup overwrites it.
    cmn_err(CE_NOTE, "%s: ignored;", name);
    cmn_err(CE_CONT, "only allowed on Zentrix MJ adapters.\n");
    // Must be cleared before the test below, which would otherwise announce reduced-latency mode
    // for this board.
    board->use_interrupts = 0;
  }
  // Read for every board, with a default of 10 milliseconds, but reported only in reduced-latency
  // mode.
  board->interrupt_period =
      uint32_t(vkdxb_instance_prop(board, "interrupt_period", 10, name, sizeof name));
  if (board->use_interrupts != 0) {
    cmn_err(CE_CONT, "vkdxb: Instance %d will operate in reduced-latency mode\n", inst);
    cmn_err(CE_CONT, "with an interrupt period of %d milliseconds.\n",
            int(board->interrupt_period));
  }
  board->altpin = uint32_t(vkdxb_instance_prop(board, "altpin", 0, name, sizeof name));
  if (board->altpin != 0)
    cmn_err(CE_CONT, "vkdxb: Instance %d will operate in ALTPIN mode.\n", inst);
}

/* ---- attach and detach ---------------------------------------------------------------------- */

/* 0 with the model stored, or -1 with the console note of the unsupported id. */
static int vkdxb_identify_model(Dxbbrd_t *board)
{
  if (board->vendor_id != VELK_VID) {
    cmn_err(CE_NOTE, "vkdxb: unexpected vendor ID in vkdxb_attach(): 0x%04X", board->vendor_id);
    return -1;
  }
  const vkdxb_model *model = vkdxb_model_lookup(board->device_id, board->subsys_id);
  if (model != nullptr) {
    cmn_err(CE_CONT, "vkdxb: Velk %s (board %d, instance %d)\n", model->name, board->boardno,
            int(board->instance));
    board->nports = model->nports;
    return 0;
  }
  // No row matched; the family tests now only choose the message, separating an unknown subsystem
  // id from a device id of neither family.
  if (vkdxb_is_vqt(board->device_id))
    cmn_err(CE_NOTE, "vkdxb: unknown subsystem ID in vkdxb_attach(): 0x%04X", board->subsys_id);
  else if (vkdxb_is_mxb(board->device_id))
    cmn_err(CE_NOTE, "vkdxb: unexpected subsys ID in vkdxb_attach(): 0x%04X", board->subsys_id);
  else
    cmn_err(CE_NOTE, "vkdxb: unexpected device ID in vkdxb_attach(): 0x%04X", board->device_id);
  return -1;
}

int vkdxb_attach(dev_info_t *dip, ddi_attach_cmd_t cmd)
{
  // Other attach commands, such as DDI_RESUME, are refused.
  if (cmd != DDI_ATTACH)
    return DDI_FAILURE;
  int instance = ddi_get_instance(dip);
  // Must come before the instance is used as an index, as the per-instance tables have
  // VKDXB_MAX_INSTANCES entries.
  if (instance >= VKDXB_MAX_INSTANCES) {
    cmn_err(CE_NOTE, "< VELKras > instance too high, 0x%x", unsigned(instance));
    cmn_err(CE_NOTE, "remove pci7e3c entries from /etc/path_to_inst,");
    cmn_err(CE_NOTE, "reboot, and remove and re-install VELKras");
    return DDI_FAILURE;
  }
  auto *board = static_cast<Dxbbrd_t *>(ddi_get_soft_state(vkdxb_soft_state, instance));
  if (board == nullptr) {
    cmn_err(CE_WARN, "board == NULL\n");
    return DDI_FAILURE;
  }
  board->instance = uint32_t(instance);
  // Numbered before the model and node steps, because the console line and the node names contain
  // the board number. Every failure from here on has to give the number back.
  vkdxb_number_board(board);
  mutex_init(&board->board_lock, "vkdxb_board_lock", MUTEX_DRIVER, nullptr);
  cv_init(&board->board_cv, "vkdxb_board_cv", CV_DRIVER, nullptr);
  board->dip = dip;
  board->flags |= DXBBRD_F_ATTACHED;

  // The model is checked first, so an unsupported adapter gets no nodes. If the nodes fail,
  // vkdxb_make_nodes has already removed those it made, and the steps below undo only what this
  // function set up.
  if (vkdxb_identify_model(board) != 0 || vkdxb_make_nodes(board) != 0) {
    cmn_err(CE_NOTE, "vkdxb: vkdxb_attach failed");
    cv_destroy(&board->board_cv);
    mutex_destroy(&board->board_lock);
    // Reads boardno from the board, so it has to precede the freeing of the soft state.
    vkdxb_release_board_number(board);
    ddi_soft_state_free(vkdxb_soft_state, instance);
    vkdxb_set_running_board(instance, nullptr);
    vkdxb_board_attached[instance] = nullptr;
    return DDI_FAILURE;
  }
  // An attached board does not count as running yet; it has still to be booted.
  vkdxb_set_running_board(instance, nullptr);
  vkdxb_board_attached[instance] = board;
  vkdxb_read_properties(board);
  ddi_report_dev(dip);
  return DDI_SUCCESS;
}

int vkdxb_detach(dev_info_t *dip, ddi_detach_cmd_t cmd)
{
  if (cmd != DDI_DETACH)
    return DDI_FAILURE;
  int instance = ddi_get_instance(dip);
  auto *board = static_cast<Dxbbrd_t *>(ddi_get_soft_state(vkdxb_soft_state, instance));
  if (board == nullptr) {
    cmn_err(CE_WARN, "vkdxb_detach: ddi_get_soft_state==NULL,instance=%d\n", instance);
    return DDI_FAILURE;
  }
  vkdxb_release_board_number(board);
  vkdxb_board_attached[instance] = nullptr;
  // Waits for a poll or watchdog pass in progress to end, so none is still working on the board
  // when its entry is cleared. The poll lock comes first, as the lock order demands.
  mutex_enter(&vkdxb_poll_lock);
  mutex_enter(&board->board_lock);
  vkdxb_set_running_board(instance, nullptr);
  mutex_exit(&board->board_lock);
  mutex_exit(&vkdxb_poll_lock);
  // Called once the board is out of both tables and with no lock held. The condition variable and
  // board_lock are destroyed only afterwards, and the soft state that contains them is freed last.
  vkdxb_adapter_destroy(board);
  cv_destroy(&board->board_cv);
  mutex_destroy(&board->board_lock);
  ddi_soft_state_free(vkdxb_soft_state, instance);
  return DDI_SUCCESS;
}
