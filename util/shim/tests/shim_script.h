/*
 * shim's run in process against the scripted management stream: the
 * replies of the preliminary commands, and shim_run on a command line with
 * its standard output and error captured.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "mgmt_records.h"
#include "scripted_stream.h"
#include "shim_run.h"

namespace shimtest {

using namespace devicetest;

/* The replies of the four preliminary commands for an adapter of `board_type`
 * with `ports` lines. */
inline std::vector<message> preliminaries(dxb_uint32 board_type = 0x51, dxb_uint32 ports = 2)
{
  adapter_info_t info{};
  info.board_type = board_type;
  info.port_count = ports;
  info.channels_per_port = 30;
  return {
      reply(GET_MGMT_PROTOCOL_VERSION, record_bytes(mgmt_protocol_version_t{3})),
      reply(GET_MGMT_BOARD_NO, record_bytes(get_mgmt_board_no_response_t{4})),
      error_reply(GET_MGMT_BOARD_INFO, 20, MGMT_SIZE_INVALID),
      reply(GET_ADAPTER_INFO, record_bytes(info)),
  };
}

struct run_output {
  int status;
  std::string out;
  std::string err;
};

/* shim_run on `args` (after the program name) against `io`. */
inline run_output run(script_io &io, std::vector<std::string> args)
{
  args.insert(args.begin(), "shim");
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = shim_run(static_cast<int>(args.size()), argv.data(), io);
  std::fflush(stdout);
  std::fflush(stderr);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {status, out, err};
}

} // namespace shimtest
