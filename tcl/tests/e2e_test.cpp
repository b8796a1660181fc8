/*
 * The extension end to end: vkhost --boot with the default simulated boards in a
 * temporary root (the host fixture of the e2e tests), and the real tclsh running
 * road.test against it with VELK_ROOT pointing at the root.  In the sanitizer build tclsh
 * gets the sanitizer runtimes preloaded (see tests/CMakeLists.txt).
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"

extern char **environ;

namespace {

constexpr int DEFAULT_BOARDS = 4;

/* Runs tclsh on a script with the extension and the preloads; its output and status. */
int run_tclsh(const std::string &script, std::string *output)
{
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e)
    env_text.emplace_back(*e);
  env_text.push_back(std::string("TCLVKKM_LIB=") + TCLVKKM_LIB);
  if (*TCLSH_PRELOAD != '\0') {
    env_text.push_back(std::string("LD_PRELOAD=") + TCLSH_PRELOAD);
    env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  std::vector<char *> envp;
  for (std::string &e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0)
    return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string tclsh = TCLSH_PATH;
  std::string file = script;
  char *argv[] = {tclsh.data(), file.data(), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0)
    output->append(buf, static_cast<size_t>(n));
  close(out[0]);
  const int status = hosttest::wait_exit(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TclOnBootedHost, TheRoadOfOneRequest)
{
  hosttest::HostProcess host({"--boot", "--timescale", "10"}, {VKDXB_PATH});
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.wait_for("vkhost: boot pass done"));
  int running = 0;
  for (const std::string &l : host.lines())
    running += l.find("Adapter is ready for use.") != std::string::npos;
  ASSERT_EQ(running, DEFAULT_BOARDS);

  std::string output;
  EXPECT_EQ(run_tclsh(ROAD_TEST, &output), 0) << output;
  EXPECT_NE(output.find("Failed\t0"), std::string::npos) << output;
}

}  // namespace
