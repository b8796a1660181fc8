/*
 * The user-visible STREAMS interface: the I_STR ioctl and its strioctl block, the strbuf
 * of putmsg and getmsg with their flags and results, and the flush requests. Shared by the
 * stream head and user programs.
 */
#ifndef VKK_SYS_STROPTS_H
#define VKK_SYS_STROPTS_H

#ifdef __cplusplus
extern "C" {
#endif

#define STR ('S' << 8)
#define I_FLUSH (STR | 05) /* arg: FLUSHR, FLUSHW or FLUSHRW */
#define I_STR (STR | 010)  /* arg: struct strioctl * */

#ifndef FLUSHR
#define FLUSHR 0x01
#define FLUSHW 0x02
#define FLUSHRW 0x03
#endif

/* INFTIM in ic_timout: wait for the answer without limit; 0: the default time-out. */
#define INFTIM (-1)

struct strioctl {
  int ic_cmd;    /* the driver's command */
  int ic_timout; /* seconds; INFTIM none; 0 the default (15 s) */
  int ic_len;    /* bytes of ic_dp sent; on return the bytes answered */
  char* ic_dp;
};

/* One part of a putmsg or getmsg message. */
struct strbuf {
  int maxlen; /* getmsg: room in buf; < 0: do not take this part */
  int len;    /* bytes in buf; putmsg: < 0 no such part; getmsg: -1 the message had none */
  char* buf;
};

/* putmsg and getmsg flags */
#define RS_HIPRI 0x01 /* a high-priority (M_PCPROTO) message */

/* getmsg results: parts left for the next getmsg */
#define MORECTL 1
#define MOREDATA 2

#ifdef __cplusplus
}
#endif

#endif
