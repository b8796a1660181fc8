/*
 * STREAMS for drivers: message blocks, queues and their tables, the ioctl records, and the
 * routines a driver calls from its put and service procedures, its open and close, its
 * callouts and interrupt handlers.
 *
 * Locking: every routine here may be called from any kernel context. The framework never
 * calls a driver's procedure while holding one of its own locks, so a driver's mutex never
 * orders against the framework's. A driver may hold its mutexes across the queue and
 * message routines, but not across put, putnext and qreply (the stream head may send the
 * message straight back down, as with M_FLUSH, into the driver's put procedure), nor
 * across qprocsoff and unbufcall, which wait for the driver's own procedures.
 */
#ifndef VKK_SYS_STREAM_H
#define VKK_SYS_STREAM_H

#include <sys/ddi_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message types. Types at or above QPCTL are high priority: they bypass flow control
 * and are queued ahead of every ordinary message. */
#define QPCTL 0x80

#define M_DATA 0x00
#define M_PROTO 0x01
#define M_BREAK 0x08
#define M_SIG 0x0b
#define M_DELAY 0x0c
#define M_CTL 0x0d
#define M_IOCTL 0x0e
#define M_SETOPTS 0x10

#define M_IOCACK 0x81
#define M_IOCNAK 0x82
#define M_PCPROTO 0x83
#define M_PCSIG 0x84
#define M_READ 0x85
#define M_FLUSH 0x86
#define M_STOP 0x87
#define M_START 0x88
#define M_HANGUP 0x89
#define M_ERROR 0x8a
#define M_COPYIN 0x8b
#define M_COPYOUT 0x8c
#define M_IOCDATA 0x8d
#define M_STOPI 0x8f
#define M_STARTI 0x90
#define M_UNHANGUP 0x92

/* Data block: the buffer a message block points into, shared by duplicates. */
typedef struct datab {
  unsigned char* db_base;    /* first byte of the buffer */
  unsigned char* db_lim;     /* one past its last byte */
  unsigned char db_ref;      /* message blocks pointing here */
  unsigned char db_type;     /* M_DATA ... */
  struct free_rtn* db_frtnp; /* esballoc's free routine, NULL for allocb's buffers */
} dblk_t;

/* Message block: a window [b_rptr, b_wptr) on a data block; b_cont chains the blocks of
 * one message, b_next/b_prev link messages on a queue. */
typedef struct msgb {
  struct msgb* b_next;
  struct msgb* b_prev;
  struct msgb* b_cont;
  unsigned char* b_rptr;
  unsigned char* b_wptr;
  struct datab* b_datap;
  unsigned char b_band;
  unsigned short b_flag;
} mblk_t;

#define DB_TYPE(mp) ((mp)->b_datap->db_type)
#define MBLKL(mp) ((size_t)((mp)->b_wptr - (mp)->b_rptr))
#define MBLKSIZE(mp) ((size_t)((mp)->b_datap->db_lim - (mp)->b_datap->db_base))

/* The free routine of an esballoc'ed buffer, called once when its last reference goes. */
typedef struct free_rtn {
  void (*free_func)(char* arg);
  char* free_arg;
} frtn_t;

/* allocb priorities: accepted for the interface, all treated alike. */
#define BPRI_LO 1
#define BPRI_MED 2
#define BPRI_HI 3

struct queue;

struct module_info {
  unsigned short mi_idnum;
  const char* mi_idname;
  ssize_t mi_minpsz;
  ssize_t mi_maxpsz; /* INFPSZ: no limit */
  size_t mi_hiwat;
  size_t mi_lowat;
};

#define INFPSZ (-1)

struct module_stat;

/* Procedures of one queue. qi_qopen/qi_qclose are read only from the read side's qinit. */
struct qinit {
  int (*qi_putp)(struct queue* q, mblk_t* mp);
  int (*qi_srvp)(struct queue* q);
  int (*qi_qopen)(struct queue* q, dev_t* devp, int oflag, int sflag, cred_t* credp);
  int (*qi_qclose)(struct queue* q, int oflag, cred_t* credp);
  int (*qi_qadmin)(void);
  struct module_info* qi_minfo;
  struct module_stat* qi_mstat;
};

struct streamtab {
  struct qinit* st_rdinit;
  struct qinit* st_wrinit;
  struct qinit* st_muxrinit; /* multiplexors only; NULL here */
  struct qinit* st_muxwinit;
};

struct strqueue;

typedef struct queue {
  struct qinit* q_qinfo;
  struct msgb* q_first;
  struct msgb* q_last;
  struct queue* q_next; /* next queue in the direction of flow; NULL at the end */
  void* q_ptr;          /* the driver's private data */
  size_t q_count;       /* bytes of data in the queued messages */
  unsigned int q_flag;  /* Q* below; kept by the framework */
  ssize_t q_minpsz;
  ssize_t q_maxpsz;
  size_t q_hiwat;
  size_t q_lowat;
  struct strqueue* q_sched; /* the framework's per-queue state */
} queue_t;

/* q_flag bits a driver may test. */
#define QWANTR 0x0002 /* a reader found the queue empty */
#define QWANTW 0x0004 /* a writer found the queue full */
#define QFULL 0x0008  /* q_count reached q_hiwat */
#define QREADR 0x0010 /* the read queue of its pair */
#define QNOENB 0x0040 /* putq does not schedule the service procedure */

/* open kinds (sflag) */
#define MODOPEN 0x1
#define CLONEOPEN 0x2

/* flush requests: the first byte of M_FLUSH, and flushq's flag */
#define FLUSHR 0x01
#define FLUSHW 0x02
#define FLUSHRW 0x03
#define FLUSHDATA 0 /* flushq: drop only M_DATA, M_PROTO, M_PCPROTO and M_DELAY */
#define FLUSHALL 1  /* flushq: drop every message */

/* ioc_count of a transparent ioctl, whose argument is in b_cont as an intptr_t */
#define TRANSPARENT ((unsigned int)-1)

/* M_IOCTL, M_IOCACK, M_IOCNAK */
struct iocblk {
  int ioc_cmd;
  cred_t* ioc_cr;
  unsigned int ioc_id;
  size_t ioc_count; /* bytes in b_cont, or TRANSPARENT */
  int ioc_error;    /* M_IOCNAK: the caller's errno; M_IOCACK: 0 */
  int ioc_rval;     /* M_IOCACK: the ioctl's return value */
  int ioc_flag;
};

/* M_COPYIN, M_COPYOUT (an M_COPYOUT carries its data in b_cont) */
struct copyreq {
  int cq_cmd;
  cred_t* cq_cr;
  unsigned int cq_id;
  caddr_t cq_addr; /* the caller's address */
  size_t cq_size;  /* bytes to copy */
  int cq_flag;
  mblk_t* cq_private; /* kept for the driver, returned in cp_private */
};

/* M_IOCDATA: the answer to a copy request (copied-in data in b_cont) */
struct copyresp {
  int cp_cmd;
  cred_t* cp_cr;
  unsigned int cp_id;
  caddr_t cp_rval; /* 0: the copy succeeded; otherwise it failed and the driver
                           frees the message without replying */
  size_t cp_pad1;
  int cp_pad2;
  mblk_t* cp_private;
};

/* M_SETOPTS */
struct stroptions {
  unsigned int so_flags; /* which of the fields below apply */
  short so_readopt;
  unsigned short so_wroff;
  ssize_t so_minpsz;
  ssize_t so_maxpsz;
  size_t so_hiwat;
  size_t so_lowat;
  unsigned char so_band;
};

#define SO_ALL 0x003f
#define SO_READOPT 0x0001
#define SO_WROFF 0x0002
#define SO_MINPSZ 0x0004
#define SO_MAXPSZ 0x0008
#define SO_HIWAT 0x0010
#define SO_LOWAT 0x0020
#define SO_ISTTY 0x0400 /* a terminal; accepted, there is no job control here */

/* so_readopt: read modes */
#define RNORM 0x0000 /* byte stream */
#define RMSGD 0x0001 /* one message per read, the rest discarded */
#define RMSGN 0x0002 /* one message per read, the rest kept */

/* Messages. allocb and esballoc return NULL when memory is short. */
mblk_t* allocb(size_t size, unsigned int pri);
mblk_t* esballoc(unsigned char* base, size_t size, unsigned int pri, frtn_t* frtnp);
void freeb(mblk_t* bp);
void freemsg(mblk_t* mp);
mblk_t* dupb(mblk_t* bp);
mblk_t* dupmsg(mblk_t* mp);
mblk_t* copyb(mblk_t* bp);
mblk_t* copymsg(mblk_t* mp);
void linkb(mblk_t* mp1, mblk_t* mp2);
mblk_t* unlinkb(mblk_t* mp);
/* Bytes of the M_DATA blocks of the message. */
size_t msgdsize(mblk_t* mp);
/* Gathers the first `len` bytes (-1: all) of equal-typed blocks into the first block.
 * 1 on success, 0 when there are too few bytes or no memory. */
int pullupmsg(mblk_t* mp, ssize_t len);
/* Trims `len` bytes from the head (len > 0) or the tail (len < 0). 1, or 0 when the
 * message is shorter (then unchanged). */
int adjmsg(mblk_t* mp, ssize_t len);

/* Queues. */
queue_t* RD(queue_t* q);
queue_t* WR(queue_t* q);
queue_t* OTHERQ(queue_t* q);

/* 1 when queued, 0 when mp is NULL (then nothing happens). Schedules the service procedure
 * for high-priority messages and, unless noenable'd, for the first ordinary one. */
int putq(queue_t* q, mblk_t* mp);
/* The first message, or NULL (then QWANTR is set). May back-enable the writer. */
mblk_t* getq(queue_t* q);
/* Puts a message back at the head of its priority class. 1, or 0 when mp is NULL. */
int putbq(queue_t* q, mblk_t* mp);
/* Inserts mp before emp (at the tail when emp is NULL). 1, or 0 when that would break
 * the order of priority classes. */
int insq(queue_t* q, mblk_t* emp, mblk_t* mp);
void rmvq(queue_t* q, mblk_t* mp);
void flushq(queue_t* q, int flag);
int qsize(queue_t* q);
/* Queue fields strqget reads and strqset changes under the queue's lock. */
typedef enum qfields { QHIWAT, QLOWAT, QMAXPSZ, QMINPSZ, QCOUNT, QFLAG } qfields_t;
/* Reads one field of q into *valp (size_t for the marks and the count, ssize_t for the
 * packet sizes, unsigned int for the flags); pri must be 0. 0, or EINVAL. */
int strqget(queue_t* q, qfields_t what, unsigned char pri, void* valp);
/* Sets a water mark or a packet size of q to val (a mark again decides whether q is full);
 * pri must be 0. 0, EPERM for the count and the flags, which are read-only, or EINVAL.
 * Lowering both packet sizes, set QMINPSZ first; raising them, QMAXPSZ first. */
int strqset(queue_t* q, qfields_t what, unsigned char pri, intptr_t val);
void qenable(queue_t* q);
void noenable(queue_t* q);
void enableok(queue_t* q);
/* 1 when q can take an ordinary message; otherwise 0 and q will back-enable its writer. */
int canput(queue_t* q);
/* canput of the next queue with a service procedure (or the last queue) after q. */
int canputnext(queue_t* q);
/* Priority bands are not kept apart here: as canputnext for every band. */
int bcanputnext(queue_t* q, unsigned char band);
/* Calls the put procedure of q->q_next (of q itself for put). */
void putnext(queue_t* q, mblk_t* mp);
void put(queue_t* q, mblk_t* mp);
/* Sends mp the other way: putnext on OTHERQ(q). */
void qreply(queue_t* q, mblk_t* mp);
/* Enable / disable the put and service procedures of the queue pair of q (open, close).
 * qprocsoff waits for a running service procedure of the pair to return, so it is not
 * called from one; messages put to the pair afterwards are freed. */
void qprocson(queue_t* q);
void qprocsoff(queue_t* q);

/* Calls fn(arg) once from the framework when an allocb of `size` may succeed. Returns an
 * id, never 0, or 0 when the request cannot be recorded. */
typedef unsigned long bufcall_id_t;
bufcall_id_t bufcall(size_t size, unsigned int pri, void (*fn)(void* arg), void* arg);
/* Cancels a pending bufcall; waits for a running callback unless called from it. */
void unbufcall(bufcall_id_t id);

#ifdef __cplusplus
}
#endif

#endif
