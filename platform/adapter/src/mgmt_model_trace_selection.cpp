/*
 * The trace selections of the management model: the selection of each trace buffer as the
 * last SET_TRC left it, and the data traces switched on, each with the DXB channel its
 * events go to. Runs with the MGMT service's lock held.
 */
#include <map>

#include "mgmt_errors.h"
#include "mgmt_model_bytes.h"
#include "mgmt_model_objects.h"
#include "vka/mgmt_model.h"

namespace vka {

void MgmtModel::drop_traces(uint8_t dxb_chan)
{
  std::erase_if(data_traces_, [dxb_chan](const auto& t) { return t.second.dxb_chan == dxb_chan; });
}

/* The trace selection after the request's prefix, cut to the reply's length from the end:
 * the selection alone, or the whole envelope where the reply is that long. */
int MgmtModel::trace_get(uint16_t object, uint32_t index, std::span<const uint8_t> prefix,
                         uint32_t length, MgmtBytes* reply)
{
  MgmtBytes env(prefix.begin(), prefix.end());
  if (find_mgmt_object(object)->kind == MgmtObjectKind::data_trace) {
    dxb_uint32 on = data_traces_.contains(mgmt_key(object, index)) ? MGMT_TRC_ON : MGMT_TRC_OFF;
    auto p = reinterpret_cast<const uint8_t*>(&on);
    env.insert(env.end(), p, p + sizeof on);
  } else {
    auto it = selections_.find(mgmt_key(object, index));
    if (it != selections_.end())
      env.insert(env.end(), it->second.begin(), it->second.end());
    else
      env.resize(env.size() + find_mgmt_object(object)->size);
  }
  reply->assign(env.end() - length, env.end());
  return MGMT_OK;
}

/* A data trace switched on sends its events to `dxb_chan` from `now` on. */
int MgmtModel::trace_set(uint16_t object, uint32_t index, std::span<const uint8_t> selection,
                         uint8_t dxb_chan, double now)
{
  uint64_t key = mgmt_key(object, index);
  if (find_mgmt_object(object)->kind != MgmtObjectKind::data_trace) {
    selections_[key].assign(selection.begin(), selection.end());
    return MGMT_OK;
  }
  dxb_uint32 on = get32(selection, 0);
  if (on == MGMT_TRC_OFF) {
    data_traces_.erase(key);
    return MGMT_OK;
  }
  if (on != MGMT_TRC_ON)
    return BAD_PARAMETER;
  auto [it, fresh] = data_traces_.try_emplace(key, MgmtDataTrace{object, index, dxb_chan, now, 0});
  it->second.dxb_chan = dxb_chan;
  return MGMT_OK;
}

}  // namespace vka
