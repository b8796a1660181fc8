/*
 * Scalar types of the management protocol.  Every management record is built
 * from these; all scalars travel in host byte order.  Shared by the kernel
 * modules, the simulated firmware and every user program.
 */
#pragma once

#include <cstdint>

using dxb_uint32 = std::uint32_t;
using dxb_uint16 = std::uint16_t;
using dxb_uint8 = std::uint8_t;

/* NVRAM setting: a bare word holding MGMT_NVRAM_ENABLED or MGMT_NVRAM_DISABLED. */
using nvram_config_t = dxb_uint32;
