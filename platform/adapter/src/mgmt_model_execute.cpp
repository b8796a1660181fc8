/*
 * Command execution of the management model: the stored records, created on first use, a
 * GET's reply, a SET's change, and the trace requests handed to the trace selections. Runs
 * with the MGMT service's lock held.
 */
#include <algorithm>

#include "mgmt_errors.h"
#include "mgmt_model_objects.h"
#include "vka/mgmt_model.h"

namespace vka {

std::span<uint8_t> MgmtModel::record(uint16_t object, uint32_t index)
{
  // An existing record is left alone, so init runs once per key and values written by a SET
  // survive. The row is used unchecked, so the object must be in the table.
  auto [it, fresh] = records_.try_emplace(mgmt_key(object, index));
  if (fresh) {
    const MgmtObject* row = find_mgmt_object(object);
    it->second.resize(row->size);
    row->init(board_, object, index, it->second);
  }
  return it->second;
}

MgmtBytes MgmtModel::read(uint16_t object, uint32_t index, double now)
{
  const MgmtObject* row = find_mgmt_object(object);
  // A composed object has no stored record: its reply is built in a fresh buffer at each read.
  if (row->kind == MgmtObjectKind::composed) {
    MgmtBytes out(row->size);
    row->compose(*this, index, now, out);
    return out;
  }
  auto rec = record(object, index);
  // This hook works on the stored record itself, so what it changes is still there at the next
  // read.
  if (row->compose != nullptr)
    row->compose(*this, index, now, rec);
  return {rec.begin(), rec.end()};
}

int MgmtModel::execute(uint16_t command, std::span<const uint8_t> request, uint8_t dxb_chan,
                       double now, MgmtBytes* reply)
{
  // Counted before any check, so rejected commands are included.
  h2a_count_++;
  reply->clear();
  const vkdxb_ioctl_entry* cmd = vkdxb_ioctl_find(command);
  // The low 12 bits name the object; the top four, switched on below, name the form of the
  // command.
  const MgmtObject* row = find_mgmt_object(command & 0x0FFF);
  if (cmd == nullptr || row == nullptr)
    return BAD_COMMAND;
  // The exact length lets mgmt_address and the split below read the request without bounds checks
  // of their own.
  if (request.size() != cmd->req_len)
    return BAD_PARAMETER;
  if ((row->families & board_.family) == 0)
    return WRONG_BOARD_TYPE;
  uint32_t index;
  if (int rc = mgmt_address(board_, row->prefix, request, &index); rc != MGMT_OK)
    return rc;
  auto prefix = request.first(mgmt_prefix_length(row->prefix));
  auto body = request.subspan(prefix.size());
  switch (command & 0xF000) {
    case 0:
      *reply = read(row->object, index, now);
      return MGMT_OK;
    case MGMT_FORM_SET:
    case MGMT_FORM_SET_CONFIG: {
      auto rec = record(row->object, index);
      // A SET rule takes over the whole change; without one the body overwrites the record from
      // its first byte.
      if (row->set != nullptr)
        return row->set(*this, index, body, rec, now);
      std::copy(body.begin(), body.end(), rec.begin());
      return MGMT_OK;
    }
    case MGMT_FORM_GET_TRC:
      return trace_get(row->object, index, prefix, cmd->rsp_len, reply);
    case MGMT_FORM_SET_TRC:
      return trace_set(row->object, index, body, dxb_chan, now);
  }
  return BAD_COMMAND;
}

}  // namespace vka
