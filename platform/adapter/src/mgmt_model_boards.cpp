/*
 * The models of the maker's boards: the adapter type, family, lines and channels per line
 * that the MGMT firmware of each PCI device and subsystem reports.
 */
#include "adapter_types.h"
#include "vka/mgmt_model.h"

namespace vka {

namespace {

/* Every board of the maker: PCI device, subsystem, type code, family, lines, channels. */
constexpr MgmtBoardModel kBoards[] = {
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL30_SSID, ADAPTER_VOR30, kFamilyE1, 1, 30},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL60_SSID, ADAPTER_VOR60, kFamilyE1, 2, 30},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL24_SSID, ADAPTER_VOR24, kFamilyT1, 1, 24},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL48_SSID, ADAPTER_VOR48, kFamilyT1, 2, 24},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL30_SSID, ADAPTER_VOR30cpci, kFamilyE1, 1, 30},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL60_SSID, ADAPTER_VOR60cpci, kFamilyE1, 2, 30},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL24_SSID, ADAPTER_VOR24cpci, kFamilyT1, 1, 24},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL48_SSID, ADAPTER_VOR48cpci, kFamilyT1, 2, 24},
    {VELK_QUELBY_DID, VELK_QUELBYU_SSID, ADAPTER_QBY_U, kFamilyBri, 4, 2},
    {VELK_QUELBY_DID, VELK_QUELBYST_SSID, ADAPTER_QBY_ST, kFamilyBri, 4, 2},
    {VELK_TISKAR_DID, VELK_TISKAR80_SSID, ADAPTER_TISKAR80, kFamilyModem, 8, 1},
    {VELK_TISKAR_DID, VELK_TISKAR40_SSID, ADAPTER_TISKAR40, kFamilyModem, 4, 1},
    {VELK_TISKAR_DID, VELK_TISKAR81_SSID, ADAPTER_TISKAR81, kFamilyModem, 8, 1},
    {VELK_TISKAR_DID, VELK_TISKAR41_SSID, ADAPTER_TISKAR41, kFamilyModem, 4, 1},
    {VELK_TISKAR_DID, VELK_TISKAR82_SSID, ADAPTER_TISKAR82, kFamilyModem, 8, 1},
    {VELK_TISKAR_DID, VELK_TISKAR42_SSID, ADAPTER_TISKAR42, kFamilyModem, 4, 1},
    {VELK_TISKAR_DID, VELK_TISKAR83_SSID, ADAPTER_TISKAR83, kFamilyModem, 8, 1},
    {VELK_TISKAR_DID, VELK_TISKAR43_SSID, ADAPTER_TISKAR43, kFamilyModem, 4, 1},
    {VELK_TISKAR_DID, VELK_TISKAR84_SSID, ADAPTER_TISKAR84, kFamilyModem, 8, 1},
    {VELK_TISKAR_DID, VELK_TISKAR44_SSID, ADAPTER_TISKAR44, kFamilyModem, 4, 1},
    {VELK_TISKAR_DID, VELK_TISKAR85_SSID, ADAPTER_TISKAR85, kFamilyModem, 8, 1},
    {VELK_TISKAR_DID, VELK_TISKAR45_SSID, ADAPTER_TISKAR45, kFamilyModem, 4, 1},
    {VELK_ZX2K_DID, VELK_ZX2K2_SSID, ADAPTER_ZX2K2, kFamilySerial, 2, 1},
    {VELK_ZX2K_DID, VELK_ZX2K4_SSID, ADAPTER_ZX2K4, kFamilySerial, 4, 1},
    {VELK_ZX2K_DID, VELK_ZX2K8_SSID, ADAPTER_ZX2K8, kFamilySerial, 8, 1},
    {VELK_ZX2K_DID, VELK_ZX2K16_SSID, ADAPTER_ZX2K16, kFamilySerial, 16, 1},
};

}  // namespace

// Finds a board by its pair of PCI ids. Both are needed because boards share a device id: four
// rows carry VELK_PCIVORHAL_DID and are told apart by the subsystem, which decides family and line
// count. With VELK_PCIVORHAL60_SSID the row found has 2 lines of 30 channels, so flat channels 0
// to 59; with VELK_PCIVORHAL24_SSID it has 1 line of 24. The result points into the constant
// table, so the caller neither frees nor changes it.
const MgmtBoardModel* mgmt_board_model(uint16_t device, uint16_t subsystem)
{
  // The position of a row carries no meaning as long as no two rows hold the same pair of ids, so
  // a new board may be added anywhere in the table.
  return vk_find(kBoards, [=](const MgmtBoardModel& m) {
    // Comparing the device alone could give a VELK_TISKAR_DID board with 4 lines the model of one
    // with 8, and channel numbers would then be checked against the wrong range.
    return m.device == device && m.subsystem == subsystem;
  });
}

}  // namespace vka
