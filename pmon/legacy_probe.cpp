/*
 * The identify pass's board-memory probes of the older boards (see legacy_probe.h).
 */
#include "legacy_probe.h"

#include <cstdio>
#include <cstring>

#include "adapters.h"
#include "board_memory.h"
#include "board_types.h"
#include "legacy_config.h"
#include "settings.h"
#include "vk_table.h"

namespace {

// Completes an adapter table row from bytes that the board keeps in its own memory.
// probe_older_board classifies the board type and then settles a KJ type text, decodes the
// expansion modules or has the configuration block parsed. Reads go through read_board, which
// leaves the bytes in the shared rw.rw_data, so a caller must use them before its next read.
constexpr uint32_t kModuleCodes = 0x01AC;
constexpr uint32_t kHasPorts = 0x0C02;
constexpr uint32_t kKj610 = 0x0C24;

/* The expansion-bus module codes: code range, text, counted, ports, vq modems. */
struct ModuleRow {
  // Both ends of the range belong to it. The text must be exactly four characters, because five
  // bytes are copied with the terminator.
  uint8_t first, last;
  const char *text;
  bool counted;
  uint8_t ports;
  bool vq;
};

// The ranges do not overlap, so the order of the rows does not affect which one is found.
constexpr ModuleRow kModules[] = {
    {0xFF, 0xFF, "0xff", false, 0, false}, {0x40, 0x43, "M4vq", true, 4, true},
    {0x60, 0x63, "M4vq", true, 4, true},   {0x50, 0x53, "M8vq", true, 8, true},
    {0x70, 0x73, "M8vq", true, 8, true},   {0x04, 0x07, "16vq", true, 16, false},
    {0x0C, 0x0F, "16vq", true, 16, false}, {0x24, 0x27, "16vq", true, 16, false},
    {0x10, 0x13, "8vqp", true, 9, false},  {0x18, 0x1B, "8vq ", true, 8, false},
};

constexpr ModuleRow kOtherModule = {0, 0, "????", false, 0, false};

/* One read of `size` bytes at `addr` of lmbd board `i`'s own memory; 0 on success. */
int read_board(int i, uint32_t addr, uint16_t size)
{
  // afd stays on the lmbd handle after the call. The buffer is cleared below so that bytes of an
  // earlier read cannot pass for this one's.
  afd = lmbdfd;
  rw_target(i, 0, RW_READ);
  rw.rw_addr = addr;
  rw.rw_size = size;
  std::memset(rw.rw_data, 0, sizeof rw.rw_data);
  return kme_plain();
}

/* The type text of a KJ board from its memory: a fixed text when it cannot be read. */
void kj_type(int i, const BoardClass &c)
{
  adapt_info_t &a = adapt_info[i];
  // This skips the 11 characters of the prefix and points into c's string, so c must outlive its
  // use.
  const char *suffix = c.print_type.c_str() + std::strlen("Zentrix KJ ");
  const char *text;
  if (read_board(i, kKj610, 1) != 0)
    text = "Zentrix KJ  ";
  else
    text = rw.rw_data[0] == 1 ? "Zentrix KJ 610 " : "Zentrix KJ ";
  std::snprintf(a.print_type, sizeof a.print_type, "%s%s", text, suffix);
}

void pz_modules(int i)
{
  adapt_info_t &a = adapt_info[i];
  // A failed or zero port check only sets the state text; the module codes are still read.
  if (read_board(i, kHasPorts, 1) != 0)
    std::snprintf(a.bd_state, sizeof a.bd_state, "%s", " FEP FAIL");
  else if (rw.rw_data[0] == 0)
    std::snprintf(a.bd_state, sizeof a.bd_state, "%s", " NO PORTS");
  a.nmodules = 0;
  for (char *m : a.modtype)
    std::memcpy(m, "    ", 5);
  if (read_board(i, kModuleCodes, 4) != 0) {
    for (char *m : a.modtype)
      std::memcpy(m, "BAD ", 5);
    return;
  }
  for (int k = 0; k < 4; k++) {
    uint8_t code = rw.rw_data[k];
    const ModuleRow *r = vk_find(
        kModules, [code](const ModuleRow &row) { return code >= row.first && code <= row.last; });
    if (r == nullptr)
      r = &kOtherModule;
    std::memcpy(a.modtype[k], r->text, 5);
    if (r->counted) {
      a.nports_conc[k][0] = r->ports;
      a.nmodules++;
      a.line1conc = a.nmodules;
    }
    if (r->vq) {
      a.vqm_conc[k] = 1;
      a.has_vq = 1;
      vq_modem = 1;
    }
    // Each start is the running port total: with conc_start[0] at 0 and modules of 4, 8 and 16
    // ports, the starts are 0, 4, 12 and 28. An uncounted slot adds whatever its port count
    // already holds.
    if (k >= 1)
      a.conc_start[k] = uint16_t(a.conc_start[k - 1] + a.nports_conc[k - 1][0]);
  }
}

} // namespace

void probe_older_board(int i, uint16_t bdtype)
{
  BoardClass c = classify_board(bdtype);
  switch (c.bd_kind) {
  case BD_KJ_PZ:
    // "UNKNOWN" has 7 characters, fewer than the 11 that kj_type skips, so it must not get there.
    if (board_model(bdtype) == 3 && c.print_type != "UNKNOWN")
      kj_type(i, c);
    else
      pz_modules(i);
    break;
  case BD_NQ:
  case BD_JNQ:
    // get_config is given no handle, so afd has to be set before the call.
    afd = lmbdfd;
    get_config(i, c.bd_kind == BD_NQ ? 16 : 24);
    break;
  default:
    break;
  }
}
