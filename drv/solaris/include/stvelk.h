/*
 * The driver header shared by the kernel modules and the user programs
 * (pmon, the client library, the download daemon): the numbers of the
 * information and download ioctls of vkdxb and the records they exchange.
 * Every record travels in host byte order; bytes marked "as sent" are
 * returned as the caller sent them.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Information ioctls: on the "info" nodes, the first four also on the
 * management nodes. */
inline constexpr int VELK_GETSTAT = 0x64F4;   /* Dxbstat_t */
inline constexpr int VELK_GETDD = 0x64F8;     /* Ddinfo_t */
inline constexpr int VELK_GETBD = 0x64F9;     /* Bdinfo_t */
inline constexpr int VELK_BRD2INST = 0x6900;  /* u32 board number in, u32 instance out */
inline constexpr int VELK_DUMPQPAGE = 0x6901; /* Dxbqpage_t, "info" nodes only */
inline constexpr int VELK_GETINFO = 0x6902;   /* Velkinfo_t, "info" nodes only */

/* Terminal ioctls of the serial driver's port nodes. */
inline constexpr int VELK_GETA = 0x6480;  /* the 36-byte option block */
inline constexpr int VELK_SETA = 0x6481;  /* the same, set at once */
inline constexpr int VELK_SETAW = 0x6482; /* after the output went out */
inline constexpr int VELK_SETAF = 0x6483; /* after it, and the input flushed */
inline constexpr int VELK_GCLOSE = 0x649A;
inline constexpr int VELK_SCLOSE = 0x649B;
inline constexpr int VELK_TCXONC = 0x64A7;  /* as TCXONC */
inline constexpr int VELK_SETBAUD = 0x64AC; /* u32 custom speed */
inline constexpr int VELK_SETBAUDW = 0x64AD;
inline constexpr int VELK_SETBAUDF = 0x64AE;
inline constexpr int VELK_GETBAUD = 0x64AF; /* u32 speed in effect */
inline constexpr int VELK_GEDELAY = 0x64F6; /* u32 interrupt period, ms */
inline constexpr int VELK_SEDELAY = 0x64F7;
inline constexpr int VELK_KME = 0x6562; /* Rwreq_t, on the older drivers' nodes */

/* Download ioctls of the "download" node. */
inline constexpr int VELK_DLREQ_GET = 0x64AA; /* Dlreq_t */
inline constexpr int VELK_DLREQ_SET = 0x64AB; /* Dlchunk_t */

/* Driver information (VELK_GETDD). */
struct Ddinfo_t {
  std::uint32_t numbrd;  /* attached boards */
  std::uint8_t rsvd[12]; /* as sent */
  char version[16];      /* "C", NUL-padded */
};

/* Board information (VELK_GETBD). */
struct Bdinfo_t {
  std::uint32_t bdnum;     /* in: board number */
  std::uint32_t ioport;    /* 0 */
  std::uint32_t physaddr;  /* kernel address of the RAM window */
  std::uint32_t physsize;  /* memory size from POST */
  std::uint32_t physsize2; /* the same again */
  std::uint16_t bdtype;    /* VELK_BDTYPE_* */
  std::uint16_t nports;    /* low 16 bits of the board's channel count */
  std::uint8_t status;     /* VELK_BDSTATUS_* */
  std::uint8_t rsvd[7];    /* as sent */
};

/* bdtype of Bdinfo_t by PCI device */
inline constexpr std::uint16_t VELK_BDTYPE_SERIAL = 0x138; /* multiport serial */
inline constexpr std::uint16_t VELK_BDTYPE_PRI = 0x139;    /* T1/E1, PCI and CompactPCI */
inline constexpr std::uint16_t VELK_BDTYPE_BRI = 0x13A;    /* ISDN basic rate */
inline constexpr std::uint16_t VELK_BDTYPE_MODEM = 0x13B;  /* modem */

/* status of Bdinfo_t */
inline constexpr std::uint8_t VELK_BDSTATUS_RUNNING = 0; /* firmware runs */
inline constexpr std::uint8_t VELK_BDSTATUS_NO_FEP = 5;  /* firmware not running */

/* Serial port state (VELK_GETSTAT). */
struct Dxbstat_t {
  std::uint32_t info_chan;    /* in: port index, from 0 */
  std::uint32_t info_brd;     /* in: board number */
  std::uint32_t info_cflag;   /* termios control flags, low 16 bits */
  std::uint32_t info_iflag;   /* input flags, low 16 bits */
  std::uint32_t info_oflag;   /* output flags, low 16 bits */
  std::uint32_t info_mstat;   /* modem status byte & 0xF3 */
  std::uint32_t info_tx_data; /* bytes written to the adapter */
  std::uint32_t info_rx_data; /* bytes received from the adapter */
  std::uint32_t info_hflow;   /* flow-control byte & 0x93 */
  std::uint8_t rsvd[32];      /* as sent */
};

/* info_mstat bits */
inline constexpr std::uint32_t VELK_MSTAT_DTR = 0x01;
inline constexpr std::uint32_t VELK_MSTAT_RTS = 0x02;
inline constexpr std::uint32_t VELK_MSTAT_CTS = 0x10;
inline constexpr std::uint32_t VELK_MSTAT_DSR = 0x20;
inline constexpr std::uint32_t VELK_MSTAT_RI = 0x40;
inline constexpr std::uint32_t VELK_MSTAT_CD = 0x80;

/* One slice of a DXB ring (VELK_DUMPQPAGE). */
inline constexpr std::uint32_t VELK_QPAGE_BYTES = 128;
inline constexpr std::uint32_t VELK_RING_BYTES = 0x20000;

struct Dxbqpage_t {
  std::uint32_t board; /* in: board number */
  std::uint8_t ring;   /* in: 0 host-to-adapter, other adapter-to-host */
  std::uint8_t pad[3];
  std::uint32_t offset; /* in: below VELK_RING_BYTES */
  std::uint8_t data[VELK_QPAGE_BYTES];
};

/* Instance and identification of a board (VELK_GETINFO). */
struct Velkinfo_t {
  std::uint32_t board; /* in: board number */
  std::uint32_t instance;
  std::uint32_t device_id;    /* PCI device id */
  std::uint32_t subsystem_id; /* PCI subsystem id */
  std::uint32_t total_channels;
  std::uint8_t letter; /* the instance's board letter, '?' from 32 on */
  std::uint8_t pad[3];
};

/* The driver's answer to a pending VELK_DLREQ_GET: which chunk of which file. */
inline constexpr std::size_t VELK_DL_NAME_MAX = 12;

struct Dlreq_t {
  std::uint32_t chunk;         /* chunks of the file accepted so far */
  char name[VELK_DL_NAME_MAX]; /* NUL-padded file name */
};

/* The daemon's VELK_DLREQ_SET: len < 0 file not available, 0 end of file,
 * else that many image bytes follow, at most VELK_DL_CHUNK_MAX. */
inline constexpr std::int32_t VELK_DL_CHUNK_MAX = 768;

struct Dlchunk_t {
  std::int32_t len;
  std::uint8_t data[VELK_DL_CHUNK_MAX];
};

/* Firmware image names asked for. */
inline constexpr const char VELK_FW_MXB_POST[] = "mxbpost.bin";
inline constexpr const char VELK_FW_MXB_FEP[] = "mxb2fep.bin";
inline constexpr const char VELK_FW_VOR_FEP[] = "vor2fep.bin";

static_assert(sizeof(Ddinfo_t) == 32);
static_assert(offsetof(Ddinfo_t, rsvd) == 4 && offsetof(Ddinfo_t, version) == 16);
static_assert(sizeof(Bdinfo_t) == 32);
static_assert(offsetof(Bdinfo_t, ioport) == 4 && offsetof(Bdinfo_t, physaddr) == 8 &&
              offsetof(Bdinfo_t, physsize) == 12 && offsetof(Bdinfo_t, physsize2) == 16 &&
              offsetof(Bdinfo_t, bdtype) == 20 && offsetof(Bdinfo_t, nports) == 22 &&
              offsetof(Bdinfo_t, status) == 24 && offsetof(Bdinfo_t, rsvd) == 25);
static_assert(sizeof(Dxbstat_t) == 68);
static_assert(offsetof(Dxbstat_t, info_brd) == 4 && offsetof(Dxbstat_t, info_cflag) == 8 &&
              offsetof(Dxbstat_t, info_iflag) == 12 && offsetof(Dxbstat_t, info_oflag) == 16 &&
              offsetof(Dxbstat_t, info_mstat) == 20 && offsetof(Dxbstat_t, info_tx_data) == 24 &&
              offsetof(Dxbstat_t, info_rx_data) == 28 && offsetof(Dxbstat_t, info_hflow) == 32 &&
              offsetof(Dxbstat_t, rsvd) == 36);
static_assert(sizeof(Dxbqpage_t) == 140);
static_assert(offsetof(Dxbqpage_t, ring) == 4 && offsetof(Dxbqpage_t, offset) == 8 &&
              offsetof(Dxbqpage_t, data) == 12);
static_assert(sizeof(Velkinfo_t) == 24);
static_assert(offsetof(Velkinfo_t, instance) == 4 && offsetof(Velkinfo_t, device_id) == 8 &&
              offsetof(Velkinfo_t, subsystem_id) == 12 &&
              offsetof(Velkinfo_t, total_channels) == 16 && offsetof(Velkinfo_t, letter) == 20);
static_assert(sizeof(Dlreq_t) == 16 && offsetof(Dlreq_t, name) == 4);
static_assert(sizeof(Dlchunk_t) == 4 + VELK_DL_CHUNK_MAX && offsetof(Dlchunk_t, data) == 4);

/* Board-memory request of the older drivers (VELK_KME); board memory is little-endian. */
inline constexpr std::uint8_t RW_READ = 1;
inline constexpr std::uint8_t RW_WRITE = 2;
inline constexpr std::size_t RW_DATA_MAX = 128;

struct Rwreq_t {
  std::uint8_t rw_req;   /* RW_READ or RW_WRITE */
  std::uint8_t rw_board; /* board number within the driver */
  std::uint8_t rw_conc;  /* 0: the board's own memory; n: concentrator n */
  std::uint8_t rsvd3;
  std::uint32_t rw_addr; /* byte address in that memory */
  std::uint16_t rw_size; /* 1 to RW_DATA_MAX */
  std::uint8_t rw_data[RW_DATA_MAX];
  std::uint8_t rsvd138[2];
};
static_assert(sizeof(Rwreq_t) == 140 && offsetof(Rwreq_t, rw_data) == 10);
