/*
 * vkdld against the scripted "download" node of hosttst, served by a vkhost in a
 * temporary root: the chunks of a file, its end, and the files it cannot supply.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "host_process.h"

extern char** environ;

namespace {

using hosttest::HostProcess;

pid_t spawn_daemon(const std::vector<std::string>& args)
{
  std::vector<std::string> all = {VKDLD_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

std::string answer_line(int n, int len, uint32_t sum, const char* note = "")
{
  return "hosttst: answer " + std::to_string(n) + ": len " + std::to_string(len) + " sum " +
         std::to_string(sum) + note;
}

TEST(Vkdld, AnswersEachRequestWithTheNextChunk)
{
  HostProcess host({"--timescale", "10"});  // the unanswered SET is given up sooner
  ASSERT_TRUE(host.ready());
  std::string firmware = host.root() + "/firmware";
  ASSERT_EQ(mkdir(firmware.c_str(), 0755), 0);
  std::vector<unsigned char> image(1700);
  for (size_t i = 0; i < image.size(); i++)
    image[i] = static_cast<unsigned char>(i * 7 + 3);
  std::ofstream(firmware + "/fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  std::ofstream(host.root() + "/fw.bin") << "outside the firmware directory";
  auto sum = [&](size_t from, size_t to) {
    return std::accumulate(image.begin() + long(from), image.begin() + long(to), 0u);
  };

  pid_t daemon = spawn_daemon({"--root", host.root(), "--firmware", firmware});
  ASSERT_GT(daemon, 0);
  const std::string expected[] = {
      answer_line(0, 768, sum(0, 768)),                // fw.bin chunk 0
      answer_line(1, 768, sum(768, 1536), " (kept)"),  // chunk 1, its SET left unanswered
      answer_line(2, 768, sum(768, 1536)),             // chunk 1 asked again
      answer_line(3, 164, sum(1536, 1700)),            // chunk 2, the last bytes
      answer_line(4, 0, 0),                            // chunk 3: the end of the file
      answer_line(5, 0, 0),                            // chunk 9, far past it
      answer_line(6, -1, 0),                           // absent.bin: no such file
      answer_line(7, -1, 0),                           // ../fw.bin: not a plain file name
      answer_line(8, -1, 0),                           // a name of 12 characters has no NUL
  };
  for (const std::string& line : expected)
    EXPECT_TRUE(host.wait_for(line)) << line;

  kill(daemon, SIGTERM);  // ends the pending VELK_DLREQ_GET with EINTR
  int status = hosttest::wait_exit(daemon);
  EXPECT_TRUE(status != -1 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Vkdld, WithoutAHostItFails)
{
  char dir[] = "/tmp/vkdld-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  pid_t daemon = spawn_daemon({"--root", dir});
  ASSERT_GT(daemon, 0);
  int status = hosttest::wait_exit(daemon);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  rmdir(dir);
}

}  // namespace
