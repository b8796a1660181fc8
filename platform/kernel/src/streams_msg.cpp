/*
 * STREAMS message blocks: allocation (allocb, esballoc), duplicates and copies, freeing,
 * and the routines that reshape a message. Called by drivers and the stream head from any
 * context. A data block is shared by its duplicates through db_ref, counted atomically;
 * a message itself belongs to one owner at a time and is not locked.
 *
 * allocb draws from kmem with KM_NOSLEEP, so the allocation-failure hook of the tests
 * fails it as memory shortage would.
 */
#include <sys/kmem.h>
#include <sys/stream.h>
#include <sys/strsubr.h>

#include <cstring>

namespace {

/* A data block with its buffer behind it (allocb), or alone (esballoc). */
struct DataBlock {
  dblk_t d;
  size_t alloc_size; /* bytes of this allocation */
};

mblk_t* new_mblk(dblk_t* db)
{
  auto* mp = static_cast<mblk_t*>(kmem_zalloc(sizeof(mblk_t), KM_NOSLEEP));
  if (mp == nullptr)
    return nullptr;
  mp->b_datap = db;
  mp->b_rptr = db->db_base;
  mp->b_wptr = db->db_base;
  return mp;
}

mblk_t* attach_new(DataBlock* blk)
{
  mblk_t* mp = new_mblk(&blk->d);
  if (mp == nullptr)
    kmem_free(blk, blk->alloc_size);
  return mp;
}

void release_dblk(dblk_t* db)
{
  if (__atomic_sub_fetch(&db->db_ref, 1, __ATOMIC_ACQ_REL) != 0)
    return;
  auto* blk = reinterpret_cast<DataBlock*>(db);
  frtn_t* frtn = db->db_frtnp;
  kmem_free(blk, blk->alloc_size);
  if (frtn != nullptr)
    frtn->free_func(frtn->free_arg);
  vkk::streams::sched_memory_freed();
}

}  // namespace

extern "C" {

mblk_t* allocb(size_t size, unsigned int)
{
  size_t total = sizeof(DataBlock) + size;
  if (total < size)
    return nullptr;
  auto* blk = static_cast<DataBlock*>(kmem_alloc(total, KM_NOSLEEP));
  if (blk == nullptr)
    return nullptr;
  blk->alloc_size = total;
  blk->d.db_base = reinterpret_cast<unsigned char*>(blk + 1);
  blk->d.db_lim = blk->d.db_base + size;
  blk->d.db_ref = 1;
  blk->d.db_type = M_DATA;
  blk->d.db_frtnp = nullptr;
  return attach_new(blk);
}

mblk_t* esballoc(unsigned char* base, size_t size, unsigned int, frtn_t* frtnp)
{
  if (base == nullptr || frtnp == nullptr)
    return nullptr;
  auto* blk = static_cast<DataBlock*>(kmem_alloc(sizeof(DataBlock), KM_NOSLEEP));
  if (blk == nullptr)
    return nullptr;
  blk->alloc_size = sizeof(DataBlock);
  blk->d.db_base = base;
  blk->d.db_lim = base + size;
  blk->d.db_ref = 1;
  blk->d.db_type = M_DATA;
  blk->d.db_frtnp = frtnp;
  return attach_new(blk);
}

void freeb(mblk_t* bp)
{
  if (bp == nullptr)
    return;
  dblk_t* db = bp->b_datap;
  kmem_free(bp, sizeof(mblk_t));
  release_dblk(db);
}

void freemsg(mblk_t* mp)
{
  while (mp != nullptr) {
    mblk_t* next = mp->b_cont;
    freeb(mp);
    mp = next;
  }
}

mblk_t* dupb(mblk_t* bp)
{
  dblk_t* db = bp->b_datap;
  unsigned char ref = __atomic_load_n(&db->db_ref, __ATOMIC_ACQUIRE);
  do {
    if (ref == 0xff)
      return nullptr;
  } while (!__atomic_compare_exchange_n(&db->db_ref, &ref, ref + 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  mblk_t* mp = new_mblk(db);
  if (mp == nullptr) {
    release_dblk(db);
    return nullptr;
  }
  mp->b_rptr = bp->b_rptr;
  mp->b_wptr = bp->b_wptr;
  mp->b_band = bp->b_band;
  mp->b_flag = bp->b_flag;
  return mp;
}

mblk_t* copyb(mblk_t* bp)
{
  mblk_t* mp = allocb(MBLKSIZE(bp), BPRI_MED);
  if (mp == nullptr)
    return nullptr;
  DB_TYPE(mp) = DB_TYPE(bp);
  size_t off = static_cast<size_t>(bp->b_rptr - bp->b_datap->db_base);
  mp->b_rptr = mp->b_datap->db_base + off;
  memcpy(mp->b_rptr, bp->b_rptr, MBLKL(bp));
  mp->b_wptr = mp->b_rptr + MBLKL(bp);
  mp->b_band = bp->b_band;
  mp->b_flag = bp->b_flag;
  return mp;
}

}  // extern "C"

namespace {

/* Applies `one` (dupb or copyb) to every block; NULL (and nothing kept) on failure. */
mblk_t* each_block(mblk_t* mp, mblk_t* (*one)(mblk_t*))
{
  mblk_t* head = nullptr;
  mblk_t** tail = &head;
  for (; mp != nullptr; mp = mp->b_cont) {
    *tail = one(mp);
    if (*tail == nullptr) {
      freemsg(head);
      return nullptr;
    }
    tail = &(*tail)->b_cont;
  }
  return head;
}

}  // namespace

extern "C" {

mblk_t* dupmsg(mblk_t* mp)
{
  return each_block(mp, dupb);
}
mblk_t* copymsg(mblk_t* mp)
{
  return each_block(mp, copyb);
}

void linkb(mblk_t* mp1, mblk_t* mp2)
{
  while (mp1->b_cont != nullptr)
    mp1 = mp1->b_cont;
  mp1->b_cont = mp2;
}

mblk_t* unlinkb(mblk_t* mp)
{
  mblk_t* rest = mp->b_cont;
  mp->b_cont = nullptr;
  return rest;
}

size_t msgdsize(mblk_t* mp)
{
  size_t n = 0;
  for (; mp != nullptr; mp = mp->b_cont)
    if (DB_TYPE(mp) == M_DATA)
      n += MBLKL(mp);
  return n;
}

int pullupmsg(mblk_t* mp, ssize_t len)
{
  size_t avail = 0;
  for (mblk_t* bp = mp; bp != nullptr && DB_TYPE(bp) == DB_TYPE(mp); bp = bp->b_cont)
    avail += MBLKL(bp);
  size_t want = len < 0 ? avail : static_cast<size_t>(len);
  if (want > avail)
    return 0;
  if (MBLKL(mp) >= want)
    return 1;

  mblk_t* nmp = allocb(want, BPRI_MED);
  if (nmp == nullptr)
    return 0;

  /* Move the bytes; mp is emptied (it was too short) and so may be blocks after it. */
  size_t left = want;
  mblk_t* bp = mp;
  for (;;) {
    size_t n = MBLKL(bp) < left ? MBLKL(bp) : left;
    memcpy(nmp->b_wptr, bp->b_rptr, n);
    nmp->b_wptr += n;
    bp->b_rptr += n;
    left -= n;
    if (left == 0)
      break;
    bp = bp->b_cont;
  }
  mblk_t* rest = MBLKL(bp) == 0 ? bp->b_cont : bp;
  for (mblk_t* fp = mp->b_cont; fp != rest;) {
    mblk_t* next = fp->b_cont;
    freeb(fp);
    fp = next;
  }

  /* mp keeps its identity and takes nmp's data block. */
  dblk_t* old = mp->b_datap;
  unsigned char type = old->db_type;
  mp->b_datap = nmp->b_datap;
  mp->b_rptr = nmp->b_rptr;
  mp->b_wptr = nmp->b_wptr;
  mp->b_datap->db_type = type;
  mp->b_cont = rest;
  kmem_free(nmp, sizeof(mblk_t));
  release_dblk(old);
  return 1;
}

int adjmsg(mblk_t* mp, ssize_t len)
{
  size_t total = 0;
  for (mblk_t* bp = mp; bp != nullptr; bp = bp->b_cont)
    total += MBLKL(bp);
  size_t n = static_cast<size_t>(len < 0 ? -len : len);
  if (n > total)
    return 0;
  if (len >= 0) {
    for (mblk_t* bp = mp; n > 0; bp = bp->b_cont) {
      size_t k = MBLKL(bp) < n ? MBLKL(bp) : n;
      bp->b_rptr += k;
      n -= k;
    }
    return 1;
  }
  /* From the tail: trim the last blocks first. */
  while (n > 0) {
    mblk_t* last = mp;
    for (mblk_t* bp = mp; bp != nullptr; bp = bp->b_cont)
      if (MBLKL(bp) > 0)
        last = bp;
    size_t k = MBLKL(last) < n ? MBLKL(last) : n;
    last->b_wptr -= k;
    n -= k;
  }
  return 1;
}

}  // extern "C"

namespace vkk::streams {

size_t msg_size(mblk_t* mp)
{
  size_t n = 0;
  for (; mp != nullptr; mp = mp->b_cont)
    n += MBLKL(mp);
  return n;
}

}  // namespace vkk::streams
