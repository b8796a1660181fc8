/*
 * SDXB: the serial control protocol between the serial driver and the adapter firmware's
 * "SERIAL", "TXPRINT" and "LIQUOR" services. Every packet is the control block of one DXB
 * CDATA message (CDATA flag 1: outside the credit count), little-endian, and starts with a
 * command byte and a flags byte. Shared by the driver and the simulated firmware.
 */
#pragma once

#include <cstdint>

/* Command bytes. */
#define SDXB_SYNC 0
#define SDXB_BUFSIZE 1
#define SDXB_MSTAT 2
#define SDXB_EVENT 3
#define SDXB_LERR 4
#define SDXB_PCAP 5
#define SDXB_PARAM 6
#define SDXB_WMARK 7
#define SDXB_SEQ 8
#define SDXB_SCIMMED 9
#define SDXB_BREAK 10
#define SDXB_FLUSH 11
#define SDXB_PAUSE 12
#define SDXB_SCRECV 13
#define SDXB_FREXCP 14
#define SDXB_MARKIDLE 15
#define SDXB_TXPRINT 16 /* transparent-print settings */
#define SDXB_ISDN 0x80
#define SDXB_PROTERR 0xFF

/* Byte 1 of every packet. */
#define SDXB_F_REPLY 0x01 /* the sender sleeps until the reply of the same command */

/* The CDATA flag of every SDXB packet. */
#define SDXB_CDATA_FLAG 1

/* Offset of the first byte after the command and flags bytes. */
#define SDXB_HDR_LEN 2

/* Request lengths. */
#define SDXB_SHORT_LEN 4 /* SYNC, BUFSIZE, MSTAT, EVENT, LERR, SCIMMED, BREAK, FLUSH, PAUSE */
#define SDXB_PARAM_LEN 40
#define SDXB_SEQ_LEN 24
#define SDXB_TXPRINT_LEN 80

/* Reply lengths. */
#define SDXB_SYNC_REPLY_LEN 4
#define SDXB_BUFSIZE_REPLY_LEN 12
#define SDXB_MSTAT_REPLY_LEN 4
#define SDXB_EVENT_REPLY_LEN 4
#define SDXB_LERR_REPLY_LEN 48
#define SDXB_PARAM_REPLY_LEN 40
#define SDXB_SEQ_REPLY_LEN 12
#define SDXB_FREXCP_REPLY_LEN 4
#define SDXB_NLERR 11 /* line-error counters in the LERR reply */

/* Offsets in the PARAM packet (request and reply). */
#define SDXB_PARAM_CFLAG 2
#define SDXB_PARAM_IFLAG 4
#define SDXB_PARAM_OFLAG 6
#define SDXB_PARAM_EXTRA 8
#define SDXB_PARAM_MODE 10
#define SDXB_PARAM_SPEED 20
#define SDXB_PARAM_FLOW 24
#define SDXB_PARAM_STARTC 26
#define SDXB_PARAM_STOPC 27
#define SDXB_PARAM_LNEXTC 30

/* Modem signals: MSTAT request's output byte and the reply's status byte. */
#define SDXB_M_DTR 0x01
#define SDXB_M_RTS 0x02
#define SDXB_M_CTS 0x10
#define SDXB_M_DSR 0x20
#define SDXB_M_RI 0x40
#define SDXB_M_CD 0x80

/* Event word. */
#define SDXB_EV_BREAK 0x0200 /* a break was received */

/* FLUSH: what to flush (the flags byte). */
#define SDXB_FLUSH_INPUT 0x01
#define SDXB_FLUSH_OUTPUT 0x02

/* Flow-control bits of the PARAM packet. */
#define SDXB_FLOW_DTR_IN 0x01
#define SDXB_FLOW_RTS_IN 0x02
#define SDXB_FLOW_CTS_OUT 0x10
#define SDXB_FLOW_DSR_OUT 0x20
#define SDXB_FLOW_CD_OUT 0x80

/* PARAM extra word: ALTPIN wiring. */
#define SDXB_EXTRA_ALTPIN 0x8000
