/*
 * STREAMS message routines: allocation under forced failure, shared data blocks of
 * duplicates, esballoc's free routine, and the reshaping routines pullupmsg and adjmsg.
 */
#include <sys/stream.h>
#include <vkk/faults.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* A message of one M_DATA block per string. */
mblk_t* message(const std::vector<std::string>& blocks)
{
  mblk_t* head = nullptr;
  for (const std::string& b : blocks) {
    mblk_t* mp = allocb(b.size(), BPRI_MED);
    memcpy(mp->b_wptr, b.data(), b.size());
    mp->b_wptr += b.size();
    if (head == nullptr)
      head = mp;
    else
      linkb(head, mp);
  }
  return head;
}

// Reads only from b_rptr to b_wptr, so a comparison checks the data and the block boundaries
// together; an empty block appears as "".
std::vector<std::string> blocks_of(mblk_t* mp)
{
  std::vector<std::string> out;
  for (; mp != nullptr; mp = mp->b_cont)
    out.emplace_back(reinterpret_cast<char*>(mp->b_rptr), MBLKL(mp));
  return out;
}

TEST(StreamsMsg, AllocbFailsWhenMemoryIsShort)
{
  // One failure is armed, so the first allocb uses it up and the same request then succeeds.
  vkk::fail_next_allocations(1);
  EXPECT_EQ(allocb(16, BPRI_MED), nullptr);
  mblk_t* mp = allocb(16, BPRI_MED);
  ASSERT_NE(mp, nullptr);
  EXPECT_EQ(DB_TYPE(mp), M_DATA);
  EXPECT_EQ(MBLKL(mp), 0u);
  EXPECT_GE(MBLKSIZE(mp), 16u);
  freemsg(mp);
}

TEST(StreamsMsg, DuplicatesShareDataCopiesDoNot)
{
  mblk_t* mp = message({"abc", "def"});
  mblk_t* dup = dupmsg(mp);
  mblk_t* copy = copymsg(mp);
  ASSERT_NE(dup, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(mp->b_datap, dup->b_datap);
  // The duplicate has its own mblk headers over the same data blocks, so each db_ref rises from 1
  // to 2.
  EXPECT_EQ(mp->b_datap->db_ref, 2);
  EXPECT_NE(mp->b_datap, copy->b_datap);
  mp->b_rptr[0] = 'X';
  EXPECT_EQ(blocks_of(dup), (std::vector<std::string>{"Xbc", "def"}));
  EXPECT_EQ(blocks_of(copy), (std::vector<std::string>{"abc", "def"}));
  freemsg(mp);
  EXPECT_EQ(dup->b_datap->db_ref, 1);
  EXPECT_EQ(blocks_of(dup), (std::vector<std::string>{"Xbc", "def"}));
  freemsg(dup);
  freemsg(copy);
}

TEST(StreamsMsg, EsballocCallsItsFreeRoutineAtTheLastReference)
{
  // Static because a lambda that captures, as one using a local would, does not convert to the
  // plain function pointer frtn_t needs.
  static int freed = 0;
  unsigned char buf[8] = "buffer";
  // The routine adds the buffer's first byte, so a total of 'b' proves both that it ran exactly
  // once and that it received its argument.
  frtn_t frtn = {[](char* arg) { freed += *arg; }, reinterpret_cast<char*>(buf)};
  mblk_t* mp = esballoc(buf, sizeof buf, BPRI_MED, &frtn);
  ASSERT_NE(mp, nullptr);
  mblk_t* dup = dupb(mp);
  freeb(mp);
  EXPECT_EQ(freed, 0);
  freeb(dup);
  EXPECT_EQ(freed, 'b');
}

TEST(StreamsMsg, PullupmsgGathersIntoTheFirstBlock)
{
  struct Case {
    std::vector<std::string> in;
    ssize_t len;
    int result;
    std::vector<std::string> out;
  };
  // A length of -1 gathers everything. A length of 3 takes "ab" and the "c" of "cd", leaving "d"
  // as its own block. A length of 5 exceeds the 4 bytes present, so the call returns 0 and the
  // message keeps its blocks.
  const Case cases[] = {
      {{"ab", "cd", "ef"}, -1, 1, {"abcdef"}},    {{"ab", "cd", "ef"}, 3, 1, {"abc", "d", "ef"}},
      {{"ab", "cd", "ef"}, 4, 1, {"abcd", "ef"}}, {{"abcd", "ef"}, 2, 1, {"abcd", "ef"}},
      {{"ab", "", "cd"}, 4, 1, {"abcd"}},         {{"ab", "cd"}, 5, 0, {"ab", "cd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    mblk_t* mp = message(c.in);
    EXPECT_EQ(pullupmsg(mp, c.len), c.result);
    EXPECT_EQ(blocks_of(mp), c.out);
    freemsg(mp);
  }
}

TEST(StreamsMsg, PullupmsgKeepsTheTypeAndStopsAtAnotherType)
{
  mblk_t* mp = message({"pr", "ot", "data"});
  DB_TYPE(mp) = M_PROTO;
  DB_TYPE(mp->b_cont) = M_PROTO;
  EXPECT_EQ(pullupmsg(mp, -1), 1);
  EXPECT_EQ(DB_TYPE(mp), M_PROTO);
  EXPECT_EQ(blocks_of(mp), (std::vector<std::string>{"prot", "data"}));
  // Only 4 bytes of M_PROTO remain at the front; a fifth would have to come from the M_DATA block.
  EXPECT_EQ(pullupmsg(mp, 5), 0);
  // msgdsize counts M_DATA blocks only, hence 4 for "data" and nothing for "prot".
  EXPECT_EQ(msgdsize(mp), 4u);
  freemsg(mp);
}

TEST(StreamsMsg, AdjmsgTrimsHeadOrTail)
{
  struct Case {
    ssize_t len;
    int result;
    std::vector<std::string> out;
  };
  // Positive lengths trim the head, negative ones the tail. -4 removes "def" and then "c"; the
  // emptied block stays linked. 7 is more than the 6 bytes present, so nothing changes.
  const Case cases[] = {
      {3, 1, {"", "def"}}, {4, 1, {"", "ef"}},     {-2, 1, {"abc", "d"}},
      {-4, 1, {"ab", ""}}, {7, 0, {"abc", "def"}}, {-7, 0, {"abc", "def"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    mblk_t* mp = message({"abc", "def"});
    EXPECT_EQ(adjmsg(mp, c.len), c.result);
    EXPECT_EQ(blocks_of(mp), c.out);
    freemsg(mp);
  }
}

TEST(StreamsMsg, UnlinkbSplitsTheFirstBlockOff)
{
  mblk_t* mp = message({"a", "b", "c"});
  mblk_t* rest = unlinkb(mp);
  EXPECT_EQ(blocks_of(mp), (std::vector<std::string>{"a"}));
  EXPECT_EQ(blocks_of(rest), (std::vector<std::string>{"b", "c"}));
  // After the split the two messages are independent, so each needs its own freemsg.
  freemsg(mp);
  freemsg(rest);
}

}  // namespace
