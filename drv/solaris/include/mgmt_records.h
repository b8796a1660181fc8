/*
 * The management records: request envelopes, payload records, driver-local
 * records and the trace event header.  Everything here is generated from
 * mgmt_records.def: the structs, a compile-time check of every size and field
 * offset against the wire layout, and one descriptor per record (name, size,
 * fields with offset, kind and nested record) from which printers and the Tcl
 * accessors work.  Shared by the kernel modules, the simulated firmware and
 * every user program; plain data, no locks.
 */
#pragma once

#include <cstddef>

#include "mgmt_constants.h"
#include "mgmt_types.h"
#include "vk_table.h"

/* Sizes of the driver-local and call-list records that no named constant gives. */
inline constexpr dxb_uint32 MGMT_DRV_VER_MAX = 8;       /* entries of drivers */
inline constexpr dxb_uint32 MGMT_DRV_VER_TEXT_MAX = 32; /* name and version texts */
inline constexpr dxb_uint32 MGMT_CALLS_MAX = 30;        /* entries of all_call_status_t */

/* type of an mgmt_drv_ver_t entry */
inline constexpr dxb_uint32 MGMT_DXB_DRV_VER = 1;
inline constexpr dxb_uint32 MGMT_MGMT_DRV_VER = 2;
inline constexpr dxb_uint32 MGMT_SER_DRV_VER = 3;
inline constexpr dxb_uint32 MGMT_ISDN_DRV_VER = 4;
inline constexpr dxb_uint32 MGMT_X25_DRV_VER = 5;
inline constexpr dxb_uint32 MGMT_FR_RELAY_DRV_VER = 6;

/* The structs. */
#define MGMT_RECORD(T, size, ...) \
  struct T {                      \
    __VA_ARGS__                   \
  };
#define MGMT_U32(f, off) dxb_uint32 f;
#define MGMT_U32T(f, off, type) type f;
#define MGMT_U8(f, off) dxb_uint8 f;
#define MGMT_BYTES(f, off, n) dxb_uint8 f[n];
#define MGMT_U32S(f, off, n) dxb_uint32 f[n];
#define MGMT_REC(f, off, N) N f;
#define MGMT_RECS(f, off, N, n) N f[n];
#include "mgmt_records.def"

/* Every size and every offset against the wire layout. */
#define MGMT_RECORD(T, size, ...)                    \
  static_assert(sizeof(T) == (size), "size of " #T); \
  static_assert([] {                                 \
    using R = T;                                     \
    __VA_ARGS__                                      \
    return true;                                     \
  }());
#define MGMT_OFFSET(f, off) static_assert(offsetof(R, f) == (off), "offset of " #f);
#define MGMT_U32(f, off) MGMT_OFFSET(f, off)
#define MGMT_U32T(f, off, type) MGMT_OFFSET(f, off)
#define MGMT_U8(f, off) MGMT_OFFSET(f, off)
#define MGMT_BYTES(f, off, n) MGMT_OFFSET(f, off)
#define MGMT_U32S(f, off, n) MGMT_OFFSET(f, off)
#define MGMT_REC(f, off, N) MGMT_OFFSET(f, off)
#define MGMT_RECS(f, off, N, n) MGMT_OFFSET(f, off)
#include "mgmt_records.def"
#undef MGMT_OFFSET

/* Other names of records with the same layout. */
using getset_ds1_config_trc_t = getset_ds1_config_t;
using ds1_config_trc_t = ds1_config_t;
using getset_ds1_ext_config_trc_t = getset_ds1_ext_config_t;
using getset_ds1_status_trc_t = get_ds1_status_t;
using getset_ds1_ext_status_trc_t = get_ds1_ext_status_t;
using ds1_ext_status_trc_t = get_ds1_ext_status_t;
using getset_ds1_e1r2_config_trc_t = getset_ds1_e1r2_config_t;
using getset_bri_config_trc_t = getset_bri_config_t;
using getset_bri_status_trc_t = get_bri_status_t;
using getset_dchan_ext_config_trc_t = getset_dchan_ext_config_t;
using getset_dchan_ext_status_trc_t = get_dchan_ext_status_t;
using set_dchan_ext_status_trc_t = get_dchan_ext_status_t;
using getset_call_status_trc_t = get_call_status_t;
using call_status_trc_t = call_status_t;
using set_bri_and_dchan_ext_config_request_t = getset_bri_and_dchan_ext_config_t;
using set_bri_and_dchan_ext_config_t = getset_bri_and_dchan_ext_config_t;
using getset_modem_config_trc_t = getset_modem_config_t;
using getset_modem_status_trc_t = get_modem_status_t;
using getset_modem_ext_config_trc_t = getset_modem_ext_config_t;
using getset_modem_ext_status_trc_t = get_modem_ext_status_t;
using getset_bchan_status_trc_t = get_bchan_status_t;
using getset_bchan_ext_config_trc_t = getset_bchan_ext_config_t;
using getset_bchan_ext_status_trc_t = get_bchan_ext_status_t;
using getset_serial_config_trc_t = getset_serial_config_t;
using getset_serial_status_trc_t = get_serial_status_t;
using getset_serial_ext_config_trc_t = getset_serial_ext_config_t;
using getset_serial_ext_status_trc_t = get_serial_ext_status_t;
using channel_data_trc_t = getset_channel_data_trc_t;
using set_channel_data_trc_t = getset_channel_data_trc_t;
using TRACE_HEADER_TYPE = TRACE_HEADER_T;
using trace_header_t = TRACE_HEADER_T;
using PTRACE_HEADER_T = TRACE_HEADER_T *;

/* Descriptors. */
enum class mgmt_field_kind : dxb_uint8 {
  u32,     /* dxb_uint32 */
  u8,      /* dxb_uint8 */
  bytes,   /* dxb_uint8[count] */
  u32s,    /* dxb_uint32[count] */
  record,  /* one nested record */
  records, /* count nested records */
};

struct mgmt_record_desc;

struct mgmt_field_desc {
  const char *name;
  dxb_uint32 offset;
  mgmt_field_kind kind;
  dxb_uint32 count;               /* elements: 1 for a scalar or a single record */
  dxb_uint32 size;                /* bytes of the whole field */
  const char *type;               /* declared scalar or element type name */
  const mgmt_record_desc *nested; /* record and records fields, else nullptr */
};

struct mgmt_record_desc {
  const char *name;
  dxb_uint32 size;
  const mgmt_field_desc *fields;
  dxb_uint32 field_count;

  constexpr const mgmt_field_desc *begin() const { return fields; }
  constexpr const mgmt_field_desc *end() const { return fields + field_count; }
};

/* The descriptor of a record type: mgmt_record<T>::desc. */
template <class T>
struct mgmt_record;

#define MGMT_RECORD(T, size, ...)                                                              \
  inline constexpr mgmt_field_desc T##_fields[] = {__VA_ARGS__};                               \
  inline constexpr mgmt_record_desc T##_desc = {#T, size, T##_fields,                          \
                                                static_cast<dxb_uint32>(vk_rows(T##_fields))}; \
  template <>                                                                                  \
  struct mgmt_record<T> {                                                                      \
    static constexpr const mgmt_record_desc &desc = T##_desc;                                  \
  };
#define MGMT_U32(f, off) {#f, off, mgmt_field_kind::u32, 1, 4, "dxb_uint32", nullptr},
#define MGMT_U32T(f, off, T) {#f, off, mgmt_field_kind::u32, 1, 4, #T, nullptr},
#define MGMT_U8(f, off) {#f, off, mgmt_field_kind::u8, 1, 1, "dxb_uint8", nullptr},
#define MGMT_BYTES(f, off, n) {#f, off, mgmt_field_kind::bytes, n, n, "dxb_uint8", nullptr},
#define MGMT_U32S(f, off, n) {#f, off, mgmt_field_kind::u32s, n, 4 * (n), "dxb_uint32", nullptr},
#define MGMT_REC(f, off, N) {#f, off, mgmt_field_kind::record, 1, sizeof(N), #N, &N##_desc},
#define MGMT_RECS(f, off, N, n) \
  {#f, off, mgmt_field_kind::records, n, (n) * sizeof(N), #N, &N##_desc},
#include "mgmt_records.def"

/* Every record, in definition order. */
inline constexpr const mgmt_record_desc *mgmt_records[] = {
#define MGMT_RECORD(T, size, ...) &T##_desc,
#include "mgmt_records.def"
};

/* The descriptor of a record by its type name, or nullptr. */
constexpr const mgmt_record_desc *mgmt_record_find(const char *name)
{
  const mgmt_record_desc *const *row =
      vk_find(mgmt_records, [name](const mgmt_record_desc *d) { return vk_streq(d->name, name); });
  return row != nullptr ? *row : nullptr;
}

/* The descriptor of a field of a record by its name, or nullptr. */
constexpr const mgmt_field_desc *mgmt_field_find(const mgmt_record_desc &rec, const char *name)
{
  return vk_find(rec.begin(), rec.end(),
                 [name](const mgmt_field_desc &f) { return vk_streq(f.name, name); });
}
