/*
 * The MGMT service's record of received commands: every command in arrival order with its
 * address word and envelope, refused ones too, and the file form that tests in another
 * process read back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "mgmt_codes.h"
#include "mgmt_link.h"

namespace vka::test {
namespace {

TEST(MgmtRecord, EveryCommandInOrderWithItsAddressAndEnvelope)
{
  MgmtLink l(kE1Board);
  MgmtLog log;
  l.svc.set_log(&log);
  int ch = l.open();
  ASSERT_TRUE(l.command(ch, GET_MGMT_PROTOCOL_VERSION, {}));
  EXPECT_TRUE(log.records().empty());  // nothing until it is asked for
  log.keep();
  ASSERT_TRUE(l.command(ch, GET_ADAPTER_INFO, {}));
  Bytes set = words({2, 3, 3, 2, 1, 2, 36, 4, 1, 3, 2, 0x80000000, 0, 0});
  ASSERT_TRUE(l.command(ch, SET_DS1_CONFIG, set));
  ASSERT_TRUE(l.command(ch, GET_DS1_CONFIG, words({9})));  // refused: no line 9
  auto r = log.records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].command, GET_ADAPTER_INFO);
  EXPECT_EQ(r[0].address, 0u);
  EXPECT_TRUE(r[0].envelope.empty());
  EXPECT_EQ(r[1].command, SET_DS1_CONFIG);
  EXPECT_EQ(r[1].address, 2u);
  EXPECT_EQ(r[1].envelope, set);
  EXPECT_EQ(r[2].address, 9u);

  l.svc.set_log(nullptr);
  ASSERT_TRUE(l.command(ch, GET_ADAPTER_INFO, {}));
  EXPECT_EQ(log.records().size(), 3u);
}

TEST(MgmtRecord, FileFormReadBack)
{
  char path[] = "/tmp/mgmt_record.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    MgmtLog log;
    ASSERT_TRUE(log.mirror_to(path));
    log.add(GET_ADAPTER_INFO, {});
    Bytes nat = words({0x5553});
    log.add(SET_MODEM_NATIONALITY, nat);  // no address word: the code is the payload
    Bytes busy = words({34, 3, 0, 0, 0});
    log.add(SET_MODEM_EXT_CONFIG, busy);
    EXPECT_TRUE(log.records().empty());  // the file is the record
    auto back = MgmtLog::read_file(path);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[0].command, GET_ADAPTER_INFO);
    EXPECT_TRUE((*back)[0].envelope.empty());
    EXPECT_EQ((*back)[1].address, 0u);
    EXPECT_EQ((*back)[1].envelope, nat);
    EXPECT_EQ((*back)[2].command, SET_MODEM_EXT_CONFIG);
    EXPECT_EQ((*back)[2].address, 34u);
    EXPECT_EQ((*back)[2].envelope, busy);
  }
  std::ofstream(path, std::ios::app) << "1081 0000000 ab\n";  // a short address word
  EXPECT_FALSE(MgmtLog::read_file(path).has_value());
  unlink(path);
  EXPECT_FALSE(MgmtLog::read_file(path).has_value());
}

}  // namespace
}  // namespace vka::test
