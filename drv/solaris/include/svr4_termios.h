/*
 * The terminal definitions of the system's kernel interface: the termio and termios
 * records (termios is 36 bytes, 19 control characters), the flag bits and the control
 * character indexes, in the numbering the system's terminal drivers and programs share.
 * They are not the host's terminal definitions, whose numbers and layouts differ; nothing
 * here may be mixed with <termios.h>.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define SVR4_NCCS 19

typedef struct svr4_termios {
  uint32_t c_iflag;
  uint32_t c_oflag;
  uint32_t c_cflag;
  uint32_t c_lflag;
  uint8_t c_cc[SVR4_NCCS];
} svr4_termios_t;

static_assert(sizeof(svr4_termios_t) == 36);
static_assert(offsetof(svr4_termios_t, c_cc) == 16);

/* Control character indexes. */
#define SVR4_VINTR 0
#define SVR4_VQUIT 1
#define SVR4_VMIN 4  /* shares VEOF's place */
#define SVR4_VTIME 5 /* shares VEOL's place */
#define SVR4_VSTART 8
#define SVR4_VSTOP 9
#define SVR4_VLNEXT 15

/* c_iflag. */
#define SVR4_BRKINT 0x0002
#define SVR4_ISTRIP 0x0020
#define SVR4_ICRNL 0x0100
#define SVR4_IXON 0x0400
#define SVR4_IXOFF 0x1000

/* c_oflag. */
#define SVR4_OPOST 0x0001
#define SVR4_ONLCR 0x0004
#define SVR4_TAB3 0x1800

/* c_cflag. */
#define SVR4_CBAUD 0x0000000F
#define SVR4_B9600 0x0000000D
#define SVR4_CSIZE 0x00000030
#define SVR4_CS8 0x00000030
#define SVR4_CSTOPB 0x00000040
#define SVR4_CREAD 0x00000080
#define SVR4_PARENB 0x00000100
#define SVR4_PARODD 0x00000200
#define SVR4_HUPCL 0x00000400
#define SVR4_CLOCAL 0x00000800
#define SVR4_CIBAUD 0x000F0000
#define SVR4_CBAUDEXT 0x00200000
#define SVR4_CIBAUDEXT 0x00400000
#define SVR4_CRTSXOFF 0x40000000
#define SVR4_CRTSCTS 0x80000000

/* c_lflag. */
#define SVR4_ISIG 0x0001
#define SVR4_ICANON 0x0002
#define SVR4_ECHO 0x0008
#define SVR4_ECHOK 0x0020

/* The older terminal record of TCGETA and TCSETA (18 bytes with its padding). */
#define SVR4_NCC 8

typedef struct svr4_termio {
  uint16_t c_iflag;
  uint16_t c_oflag;
  uint16_t c_cflag;
  uint16_t c_lflag;
  uint8_t c_line;
  uint8_t c_cc[SVR4_NCC];
} svr4_termio_t;

static_assert(sizeof(svr4_termio_t) == 18);
static_assert(offsetof(svr4_termio_t, c_cc) == 9);

/* The extended terminal record of TCGETX and TCSETX (16 bytes). */
#define SVR4_NFF 5

typedef struct svr4_termiox {
  uint16_t x_hflag;
  uint16_t x_cflag;
  uint16_t x_rflag[SVR4_NFF];
  uint16_t x_sflag;
} svr4_termiox_t;

static_assert(sizeof(svr4_termiox_t) == 16);

/* x_hflag: hardware flow control. */
#define SVR4_RTSXOFF 0x0001
#define SVR4_CTSXON 0x0002
#define SVR4_DTRXOFF 0x0004
#define SVR4_CDXON 0x0008

/* Speed bits of c_cflag: output and input speed with their extension bits. */
#define SVR4_SPEED_BITS (SVR4_CBAUD | SVR4_CIBAUD | SVR4_CBAUDEXT | SVR4_CIBAUDEXT)
#define SVR4_CIBAUD_SHIFT 16

/* Modem lines of TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC. */
#define SVR4_TIOCM_DTR 0x002
#define SVR4_TIOCM_RTS 0x004
#define SVR4_TIOCM_CTS 0x020
#define SVR4_TIOCM_CD 0x040
#define SVR4_TIOCM_RI 0x080
#define SVR4_TIOCM_DSR 0x100

/* TCXONC arguments and TCFLSH queue selectors. */
#define SVR4_TCOOFF 0
#define SVR4_TCOON 1
#define SVR4_TCIOFF 2
#define SVR4_TCION 3
#define SVR4_TCIFLUSH 0
#define SVR4_TCOFLUSH 1
#define SVR4_TCIOFLUSH 2

/* Terminal ioctls. */
#define SVR4_TCGETA 0x5401
#define SVR4_TCSETA 0x5402
#define SVR4_TCSETAW 0x5403
#define SVR4_TCSETAF 0x5404
#define SVR4_TCSBRK 0x5405
#define SVR4_TCXONC 0x5406
#define SVR4_TCFLSH 0x5407
#define SVR4_TCGETS 0x540D
#define SVR4_TCSETS 0x540E
#define SVR4_TCSETSW 0x540F
#define SVR4_TCSETSF 0x5410
#define SVR4_TIOCGWINSZ 0x5468
#define SVR4_TIOCGSOFTCAR 0x5469
#define SVR4_TIOCSSOFTCAR 0x546A
#define SVR4_XIOC 0x5800
#define SVR4_TCGETX 0x5801
#define SVR4_TCSETX 0x5802
#define SVR4_TCSETXW 0x5803
#define SVR4_TCSETXF 0x5804
#define SVR4_TIOCGETD 0x7400
#define SVR4_TIOCSETD 0x7401
#define SVR4_TIOCMSET 0x741A
#define SVR4_TIOCMBIS 0x741B
#define SVR4_TIOCMBIC 0x741C
#define SVR4_TIOCMGET 0x741D
#define SVR4_TIOCCBRK 0x747A
#define SVR4_TIOCSBRK 0x747B

/* Synchronous-serial ioctls. */
#define SVR4_S_IOCGETMODE 0x7A01
#define SVR4_S_IOCSETMODE 0x7A02
#define SVR4_S_IOCGETSTATS 0x7A03
#define SVR4_S_IOCCLRSTATS 0x7A04
#define SVR4_S_IOCGETSPEED 0x7A05
#define SVR4_S_IOCGETMRU 0x7A06
#define SVR4_S_IOCSETMRU 0x7A07
#define SVR4_S_IOCGETMTU 0x7A08
#define SVR4_S_IOCSETMTU 0x7A09
#define SVR4_S_IOCGETMCTL 0x7A0A
#define SVR4_S_IOCSETDTR 0x7A0B

/* S_IOCGETMCTL bits. */
#define SVR4_CS_CTS 0x20
#define SVR4_CS_CD 0x08

/* Acknowledgements of the extended-character line discipline. */
#define SVR4_EUC_WSET 0xC501
#define SVR4_EUC_WGET 0xC502
#define SVR4_EUC_MSAVE 0xC503
#define SVR4_EUC_MREST 0xC504
#define SVR4_EUC_IXLOFF 0xC505
#define SVR4_EUC_IXLON 0xC506
#define SVR4_EUC_OXLOFF 0xC507
#define SVR4_EUC_OXLON 0xC508
