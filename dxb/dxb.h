/*
 * dxblib: the host half of the DXB transport between the host and the firmware of one
 * adapter.
 *
 * Two rings of messages lie in DMA memory: h2a (host to adapter) and a2h (adapter to host).
 * The adapter finds them through the descriptor Dxbphys_t and reaches the pages and the ring
 * index words by DMA. Up to 256 channels share the rings, each with credits in both
 * directions and a table of 19 callbacks.
 *
 * Callers: vkdxb (set-up, poll, management channels) and vkasy (serial channels), each with
 * its own private copy of this library. Every call on one object is made with that adapter's
 * board lock held; the library takes no lock of its own and calls every channel callback with
 * that lock still held. A callback may release the board lock for a while (the management
 * callbacks do) and must hold it again when it returns: the one-reader rule of dxb_poll keeps
 * every other poll of the object out of the receive ring meanwhile. Results are 0 (or a
 * count, or a channel number) and negative DXB_ERR_* codes.
 */
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

/* Result codes. */
enum {
  DXB_OK = 0,
  DXB_ERR_NOTOPENER = -1,  /* the call is for the side that opens channels */
  DXB_ERR_NOMEM = -12,     /* no memory or no DMA page */
  DXB_ERR_NOMSG = -13,     /* no message under construction, or a count beyond it */
  DXB_ERR_LENGTH = -22,    /* a length beyond the message, a bad size, an impossible index */
  DXB_ERR_NOCHAN = -24,    /* all 256 channels in use */
  DXB_ERR_NOSPACE = -100,  /* no room in the ring */
  DXB_ERR_NOCREDIT = -101, /* not enough credits on the channel */
  DXB_ERR_NOCB = -102,     /* no callback for a staged message */
};

/* Message types: byte 0 of a message's first word. Acknowledgements carry their request's. */
enum {
  DXB_DATA = 2,
  DXB_CDATA = 3,
  DXB_IOCTL = 4, /* also the IOCTL acknowledgement */
  DXB_LINK = 5,
  DXB_CREDIT = 6,
  DXB_FLUSH = 7,
  DXB_OPEN = 8,
  DXB_CLOSE = 9,
  DXB_UNLINK = 10,
  DXB_CANCEL = 11,
  DXB_PUSH = 12,
  DXB_POP = 13,
};

/* Callback slots of a channel, in table order. */
enum {
  DXB_CB_OPENACK = 0,
  DXB_CB_DATA = 1,
  DXB_CB_CDATA = 2,
  DXB_CB_CLOSE = 3,
  DXB_CB_CLOSEACK = 4,
  DXB_CB_CREDIT = 5,
  DXB_CB_PUSH = 6,
  DXB_CB_PUSHACK = 7,
  DXB_CB_POP = 8,
  DXB_CB_POPACK = 9,
  DXB_CB_LINK = 10,
  DXB_CB_LINKACK = 11,
  DXB_CB_UNLINK = 12,
  DXB_CB_UNLINKACK = 13,
  DXB_CB_FLUSH = 14,
  DXB_CB_FLUSHACK = 15,
  DXB_CB_IOCTL = 16,
  DXB_CB_IOCTLACK = 17,
  DXB_CB_CANCEL = 18,
  DXB_NCB = 19,
};

enum {
  DXB_NCHAN = 256,              /* channels per object */
  DXB_MAXPAGES = 128,           /* pages per ring at most */
  DXB_RING_BYTES = 0x20000,     /* ring size in use by both drivers */
  DXB_STATUS_REFUSED = 0xFFFF,  /* acknowledgement status: refused, error word follows */
  DXB_REFUSED_NOERR = -1,       /* err of a refused open whose error word is 0 */
  DXB_MAX_CREDITS = 0x7FFFFFFF, /* the most a channel's credit count holds */
  DXB_STAGED = 0x8000,          /* added to the channel of a callback from a staging ring */
  DXB_DXBUF_MSG_COST = 14,      /* extra fixed cost of a message staged whole */
};

/* The u32 at the start of every ring page after dxb_set_phys ("hbuf"); the index follows. */
constexpr uint32_t DXB_PAGE_MARKER = 0x66756268u;

struct Dxb;
typedef struct Dxb Dxb_t;

/*
 * Callback shapes. Every callback gets the object, the channel and, last, the argument
 * registered with it; the return value is ignored. The shape of each slot is given at its
 * setter below.
 */
typedef int (*Dxb_cb0_t)(Dxb_t *dxb, int chan, void *arg);
typedef int (*Dxb_cb1_t)(Dxb_t *dxb, int chan, int a, void *arg);
typedef int (*Dxb_cb2_t)(Dxb_t *dxb, int chan, int a, int b, void *arg);
typedef int (*Dxb_cb3_t)(Dxb_t *dxb, int chan, int a, int b, int c, void *arg);

/* One callback slot; fn holds one of the shapes above, NULL when empty. */
typedef void (*Dxbfn_t)(void);
typedef struct {
  Dxbfn_t fn;
  void *arg;
} Dxbcb_t;

/*
 * One page entry of a ring's page set: the host address of the page. The entry is two
 * 32-bit words wide; a 64-bit host address fills both.
 */
typedef struct {
  void *virt;
} Dxbpage_t;

/* The page set of one ring. Its first 32 bytes are copied into the descriptor. */
typedef struct {
  uint32_t npages;
  uint32_t pagesize;            /* a power of two */
  uint32_t pagemask;            /* pagesize - 1 */
  uint32_t pageshift;           /* log2(pagesize) */
  uint32_t size;                /* npages * pagesize, a power of two */
  uint32_t sizemask;            /* size - 1 */
  uint32_t alignmask;           /* sizemask with the two low bits cleared */
  uint32_t reserved;            /* 0 */
  Dxbpage_t page[DXB_MAXPAGES]; /* with one page, page[1].virt keeps the raw block */
} Dxbbuf_t;

/*
 * One ring. `in` is written only by the ring's writer, `out` only by its reader; the adapter
 * reaches both by DMA at the bus addresses in the descriptor, so each sits alone in its own
 * 32-byte line. The rest is this side's private writer or reader state.
 */
typedef struct alignas(32) {
  uint32_t in;
  uint32_t in_line[7];
  uint32_t out;
  uint32_t out_line[7];
  Dxbbuf_t buf;
  int32_t wpos;     /* transmit ring: position in the message being built, -1 when none */
  int32_t rpos;     /* receive ring: position in the message being read */
  int32_t nocharge; /* the message being built is not charged to credits */
  int32_t chan;     /* channel of the message being built */
  int32_t data_len, data_done;
  int32_t ctrl_len, ctrl_done;
} Dxbq_t;

/* Staging rings (optional, per channel): the part common to both kinds. */
typedef struct {
  uint32_t in, out;
  uint32_t size; /* a power of two */
  uint32_t mask; /* size - 1 */
  int32_t owned; /* data was allocated by the ring */
  unsigned char *data;
} Dxbsring_t;

/* copyout(dst, src, n, arg): moves n staged bytes to the reader's destination. */
typedef void (*Dxb_copyout_t)(void *dst, const void *src, int n, void *arg);

/* Receive staging ring: a plain byte ring. */
typedef struct {
  Dxbsring_t r;
  Dxb_copyout_t copyout; /* NULL: memcpy */
  void *copyout_arg;
} Dxbrxbuf_t;

/* An unconsumed area of a staged message: [pos, end) in ring order, pointers into data. */
typedef struct {
  unsigned char *pos;
  unsigned char *end;
} Dxbarea_t;

/* Message staging ring: whole DATA, CDATA and IOCTL messages with zero-copy access. */
typedef struct {
  Dxbsring_t r;
  Dxbarea_t ctrl;
  Dxbarea_t data; /* data.pos is NULL while no message is parsed */
  uint8_t type, chan;
  uint16_t arg; /* the staged message's first word */
  uint16_t ctrl_len, data_len;
  int32_t parsed;
} Dxbdxbuf_t;

/* One contiguous piece of a staged area. */
typedef struct {
  int len;
  void *ptr;
} Dxbpiece_t;

/* One channel record. */
typedef struct {
  int32_t credits;            /* bytes this side may still send */
  int32_t pending;            /* credits owed to the adapter, not yet sent */
  int32_t return_level;       /* 0: owed credits go out at the next transmit poll */
  int32_t host_fixed_cost;    /* this side's cost per received message (announced in OPEN) */
  int32_t adapter_fixed_cost; /* the adapter's cost per message (from the open ack) */
  int32_t space_level;        /* non-zero: credit callback while payload space >= this */
  int32_t credit_arrived;     /* a CREDIT came in since the last credit callback */
  Dxbcb_t cb[DXB_NCB];
  Dxbrxbuf_t *rxbuf;
  Dxbdxbuf_t *dxbuf;
} Dxbchan_t;

/* The DXB object of one adapter; it lies in DMA memory (its ring index words are DMA'd). */
struct Dxb {
  Dxbq_t q[2];              /* openside 1: q[0] is h2a, q[1] is a2h */
  int32_t openside;         /* 1 on the side that opens channels */
  int32_t broken;           /* the adapter broke the protocol; polls do nothing any more */
  int32_t reading;          /* a poll is reading the receive ring (see dxb_poll) */
  int32_t read_again;       /* a poll came while one was reading: that one reads on */
  Dxbq_t *rxq;              /* the ring this side reads */
  Dxbq_t *txq;              /* the ring this side writes */
  int32_t txcur;            /* channel at which the next transmit poll starts */
  int32_t chan_lo, chan_hi; /* lowest and highest open channel, 0 and 0 when none */
  Dxb_cb0_t open_cb;        /* incoming OPEN; never called on the opening side */
  void *open_arg;
  void *userdata, *syncdata;        /* owner's pointers, never read by the library */
  uint32_t openmap[DXB_NCHAN / 32]; /* bit n: channel n open */
  Dxbchan_t chan[DXB_NCHAN];
};

/* The ring header and page table as the adapter reads them. */
typedef struct {
  uint32_t npages, pagesize, pagemask, pageshift, size, sizemask, alignmask, reserved;
  struct {
    uint32_t bus; /* bus address of the page */
    uint32_t spare;
  } page[DXB_MAXPAGES]; /* entries from npages on are 0 */
} Dxbphysq_t;

/* The descriptor the adapter reads (2152 bytes, host byte order). */
typedef struct {
  Dxbphysq_t h2a;                            /* ring 0 */
  Dxbphysq_t a2h;                            /* ring 1 */
  uint32_t h2a_in, h2a_out, a2h_in, a2h_out; /* bus addresses of the index words */
  uint32_t adapter_words[6];                 /* never written by the host */
} Dxbphys_t;

static_assert(sizeof(Dxbpage_t) == 8);
static_assert(offsetof(Dxbbuf_t, page) == 32);
static_assert(offsetof(Dxbq_t, out) == 32 && offsetof(Dxbq_t, buf) == 64);
static_assert(offsetof(Dxbphys_t, a2h) == 0x420);
static_assert(offsetof(Dxbphys_t, h2a_in) == 0x840);
static_assert(sizeof(Dxbphys_t) == 2152);

/* Debugging globals set by dxb_init; nothing reads them. */
extern Dxb_t *LibdxbDxb;
extern Dxbchan_t *LibdxbChan;
extern size_t LibdxbChanOffset;

/* ---- Set-up (vkdxb only, user context, page pool of the adapter being set up) ---- */

/*
 * Clears the object, sets its side and ring roles and takes the pages of both rings
 * (npages pages of pagesize bytes each; npages 1..128, a power of two; pagesize a power of
 * two of at least 8 and, with more than one page, at most the host page size).
 * 0; -22 bad geometry; -12 a page set could not be had (what was taken stays recorded for
 * dxb_uninit).
 */
int dxb_init(Dxb_t *dxb, int npages, int pagesize, int openside);
/* Writes the descriptor at desc and the page markers of both rings. */
void dxb_set_phys(Dxb_t *dxb, Dxbphys_t *desc);
/* Gives back the pages of ring 1, then of ring 0. */
void dxb_uninit(Dxb_t *dxb);

/* Page sets. dxb_buf_alloc: 0 or -1 (pages taken so far stay recorded for dxb_buf_free). */
int dxb_buf_alloc(Dxbbuf_t *buf, int npages, int pagesize, int host_pagesize);
void dxb_buf_free(Dxbbuf_t *buf);
/* Derives pagemask ... alignmask from npages and pagesize. */
void dxb_dxbbuf_parms(Dxbbuf_t *buf);

/* ---- Ring helpers: positions wrap modulo the ring size; copies split at page ends ---- */

uint32_t dxb_copy_to_buf_no_sync(Dxbbuf_t *buf, uint32_t pos, const void *src, int len);
uint32_t dxb_copy_to_buf_sync(Dxbbuf_t *buf, uint32_t pos, const void *src, int len);
/* Copies min(len, dst_size) bytes to dst, skips the rest; returns pos + len (mod size). */
uint32_t dxb_copy_from_buf(void *dst, int dst_size, Dxbbuf_t *buf, uint32_t pos, int len);
void *dxb_buf_vaddr(Dxbbuf_t *buf, uint32_t pos);
uint32_t dxb_data0(Dxbbuf_t *buf, uint32_t pos);
int rightmost_one(uint32_t x); /* index of the lowest set bit, 32 for 0 */

/* ---- Open map ---- */

int find_openmap_zero(const uint32_t *map); /* lowest free channel, -1 when none */
void set_openmap_bit(uint32_t *map, int n);
void clear_openmap_bit(uint32_t *map, int n);
/* Recomputes chan_lo/chan_hi; moves txcur to chan_hi when it lies outside them. */
void find_openmap_limits(Dxb_t *dxb);

/* ---- Setters (no check that the channel is open) ---- */

void dxb_set_openack_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg); /* (err) */
void dxb_set_data_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);    /* (len) */
void dxb_set_cdata_cb(Dxb_t *dxb, int chan, Dxb_cb3_t fn,
                      void *arg); /* (flag, ctrl_len, data_len) */
void dxb_set_close_cb(Dxb_t *dxb, int chan, Dxb_cb0_t fn, void *arg);     /* never called here */
void dxb_set_closeack_cb(Dxb_t *dxb, int chan, Dxb_cb0_t fn, void *arg);  /* () */
void dxb_set_credit_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);    /* (credits) */
void dxb_set_push_cb(Dxb_t *dxb, int chan, Dxb_cb0_t fn, void *arg);      /* never called here */
void dxb_set_pushack_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);   /* (err) */
void dxb_set_pop_cb(Dxb_t *dxb, int chan, Dxb_cb0_t fn, void *arg);       /* never called here */
void dxb_set_popack_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);    /* (err) */
void dxb_set_link_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);      /* never called here */
void dxb_set_linkack_cb(Dxb_t *dxb, int chan, Dxb_cb2_t fn, void *arg);   /* (status, err) */
void dxb_set_unlink_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);    /* never called here */
void dxb_set_unlinkack_cb(Dxb_t *dxb, int chan, Dxb_cb2_t fn, void *arg); /* (argument, err) */
void dxb_set_flush_cb(Dxb_t *dxb, int chan, Dxb_cb2_t fn, void *arg);     /* never called here */
void dxb_set_flushack_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);  /* (err) */
void dxb_set_ioctl_cb(Dxb_t *dxb, int chan, Dxb_cb2_t fn, void *arg);     /* never called here */
void dxb_set_ioctlack_cb(Dxb_t *dxb, int chan, Dxb_cb3_t fn,
                         void *arg); /* (command, data_len, err) */
void dxb_set_cancel_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg);    /* (code) */
void dxb_set_cancelack_cb(Dxb_t *dxb, int chan, Dxb_cb1_t fn, void *arg); /* the same slot */

void dxb_set_open_cb(Dxb_t *dxb, Dxb_cb0_t fn, void *arg);
void dxb_set_credit_cb_on_space(Dxb_t *dxb, int chan, int bytes); /* 0 switches it off */
int dxb_set_credit_return_level(Dxb_t *dxb, int chan, int level); /* 0 */
void dxb_set_userdata(Dxb_t *dxb, void *p);
void dxb_set_syncdata(Dxb_t *dxb, void *p);

/* ---- Space queries (transmit ring and the channel's credits) ---- */

int dxb_bytes_free(Dxbq_t *q);   /* (out - in - 4) & sizemask */
int dxb_bytes_queued(Dxbq_t *q); /* (in - out) & sizemask */
int dxb_queue_space(Dxb_t *dxb); /* max(0, free - 16) */
/* 0; -100 no ring room for the message; -101 not enough credits (unless ignored). */
int dxb_space_avail(Dxb_t *dxb, int chan, int ctrl_len, int data_len, int ignore_credits);
int dxb_data_payload_space(Dxb_t *dxb, int chan);
int dxb_cdata_payload_space(Dxb_t *dxb, int chan, int ctrl_len, int ignore_credits);
int dxb_data_credits_avail(Dxb_t *dxb, int chan);

/* ---- Credits granted to the adapter ---- */

/* 0; -22 when the owed credits would pass DXB_MAX_CREDITS (the object is marked broken). */
int dxb_return_credits(Dxb_t *dxb, int chan, int n);
int dxb_return_fixed_cost(Dxb_t *dxb, int chan, int count);
/*
 * Sends n owed credits now as CREDIT messages (65535 at most each) and lowers pending by n.
 * 0; -100 (nothing written, pending unchanged) when the ring lacks room for all of them;
 * -22 n negative.
 */
int dxb_credit_award(Dxb_t *dxb, int chan, int n);

/* ---- Writers: block messages (the caller checks room with dxb_space_avail first) ---- */

/* Start calls: 0; -22 a length that the message format cannot carry (above 65535). */
int dxb_data(Dxb_t *dxb, int chan, int len);
int dxb_cdata(Dxb_t *dxb, int chan, int flag, int ctrl_len, int data_len);
int dxb_ioctl(Dxb_t *dxb, int chan, int command, int data_len);
int dxb_ioctlack(Dxb_t *dxb, int chan, int command, int data_len, int err);
/* 0; -13 no message under construction; -22 more than declared (the message is spoilt). */
int dxb_write_ctrl_block(Dxb_t *dxb, const void *src, int len);
int dxb_write_data_block(Dxb_t *dxb, const void *src, int len);
/* Publishes the message and charges it. 0; -13 none under construction; -22 incomplete. */
int dxb_write_done(Dxb_t *dxb);
/* Zero-copy: where the next block bytes go and how many fit there (to the page end). */
void *dxb_peek_ctrl_write(Dxb_t *dxb, int *len);
void *dxb_peek_data_write(Dxb_t *dxb, int *len);
int dxb_peek_wconfirm(Dxb_t *dxb, int n); /* 0; -13 */

/* ---- Writers: immediate messages (published at once; -100 writes nothing) ---- */

/* Channel number, or -1, -100, -24 (all in use), -22 (name or extra too long). */
int dxb_open(Dxb_t *dxb, const char *service, int host_fixed_cost, const void *extra,
             int extra_len);
int dxb_close(Dxb_t *dxb, int chan);
int dxb_cancel(Dxb_t *dxb, int chan, int code);
int dxb_link(Dxb_t *dxb, int chan, int arg);
int dxb_unlink(Dxb_t *dxb, int chan, int arg);
int dxb_push(Dxb_t *dxb, int chan, const char *name, const void *extra, int extra_len);
int dxb_pop(Dxb_t *dxb, int chan);
int dxb_flush(Dxb_t *dxb, int chan, int a, int b);

/* ---- Readers (inside a data, cdata or IOCTL-acknowledgement callback) ---- */

/* 0; -22 a request beyond the block (what remains is copied and consumed). */
int dxb_read_ctrl_block(Dxb_t *dxb, void *dst, int dst_size, int len);
int dxb_read_data_block(Dxb_t *dxb, void *dst, int dst_size, int len);
int dxb_read_done(Dxb_t *dxb); /* 0 */
const void *dxb_peek_ctrl_read(Dxb_t *dxb, int *len);
const void *dxb_peek_data_read(Dxb_t *dxb, int *len);
int dxb_peek_rconfirm(Dxb_t *dxb, int n); /* 0; -13 */

/* ---- Polls ---- */

/*
 * One reader at a time: the receive ring of an object has one reader, the poll that found
 * no other poll of the object in progress. A poll that finds one in progress (on another
 * thread while a callback of the first has released the board lock, or from inside a
 * callback) returns 0 at once and leaves a mark; the poll in progress then reads the ring
 * again before it leaves, so nothing published meanwhile waits for the next poll. Callbacks
 * may therefore release the board lock without another poll reading their message.
 *
 * dxb_poll: 0, or -22 when the adapter broke the protocol now (the object is broken from then
 * on). The others follow the same rule; dxb_rxpoll_one: 0 broken, empty or another poll
 * reading, 1 one message, -22.
 */
int dxb_poll(Dxb_t *dxb);
int dxb_rxpoll_all(Dxb_t *dxb);
int dxb_rxpoll_one(Dxb_t *dxb);
void dxb_txpoll_all(Dxb_t *dxb);

/* ---- Staging rings ---- */

/* size a power of two; buf NULL: the ring allocates its data area. NULL: no memory. */
Dxbrxbuf_t *init_rxbuf(void *buf, int size);
void uninit_rxbuf(Dxbrxbuf_t *rb);
Dxbdxbuf_t *init_dxbuf(void *buf, int size);
void uninit_dxbuf(Dxbdxbuf_t *db);

/* Channel number or negative: dxb_open's codes, -22 size not a power of two, -12. */
int dxb_rxbuf_open(Dxb_t *dxb, const char *service, int host_fixed_cost, const void *extra,
                   int extra_len, void *buf, int size);
int dxb_rxbuf_copyin(Dxb_t *dxb, int chan, int len);             /* 0; -100; -22 */
int dxb_rxbuf_copyin_with_header(Dxb_t *dxb, int chan, int len); /* -22 */
int dxb_rxbuf_getchar(Dxb_t *dxb, int chan);                     /* byte, -1 empty */
int dxb_rxbuf_count(Dxb_t *dxb, int chan);
int dxb_rxbuf_read(Dxb_t *dxb, int chan, void *dst, int len);
int dxb_rxbuf_flush(Dxb_t *dxb, int chan);
int dxb_rxbuf_set_copyout(Dxb_t *dxb, int chan, Dxb_copyout_t fn, void *arg);

/*
 * Message staging: opens with host_fixed_cost + DXB_DXBUF_MSG_COST and grants size - 4
 * credits. The dxb_dxbuf_* calls also take the channel a staged callback was given (with
 * DXB_STAGED added).
 */
int dxb_dxbuf_open(Dxb_t *dxb, const char *service, int host_fixed_cost, const void *extra,
                   int extra_len, void *buf, int size);
int dxb_dxbuf_copyin(Dxb_t *dxb, int chan); /* 0; -22; -100 */
/* 0, 1 (also for a staged IOCTL acknowledgement, which is dropped and traced), -22, -102 */
int dxb_dxbuf_poll_one(Dxb_t *dxb, int chan);
int dxb_dxbuf_ctrl_locations(Dxb_t *dxb, int chan, int *count, Dxbpiece_t pieces[2]);
int dxb_dxbuf_data_locations(Dxb_t *dxb, int chan, int *count, Dxbpiece_t pieces[2]);
int dxb_dxbuf_read_ctrl_block(Dxb_t *dxb, int chan, void *dst, int dst_size, int len);
int dxb_dxbuf_read_data_block(Dxb_t *dxb, int chan, void *dst, int dst_size, int len);
int dxb_dxbuf_advance(Dxb_t *dxb, int chan, const void *ctrl_pos, const void *data_pos);
int dxb_dxbuf_int_advance(Dxb_t *dxb, int chan, int ctrl_n, int data_n);
int dxb_dxbuf_empty(Dxb_t *dxb, int chan);

} /* extern "C" */
