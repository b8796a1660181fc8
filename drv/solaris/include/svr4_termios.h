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
#define SVR4_VMIN 4 /* shares VEOF's place */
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
