/*
 * chantrace: switches on one trace (the D-channel frames of an ISDN line, the
 * data of a B channel or of a serial channel) on one adapter and shows its
 * events until it is killed.  The set-up in its order: the super-user check,
 * the command line, the output file, the adapter's management node, the raw
 * file, the adapter information and the trace switch; then the capture loop.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "chantrace_capture.h"
#include "mgmt_codes.h"
#include "platform_io.h"
#include "trace_file.h"
#include "vkdev/dev.h"

namespace {

constexpr int OPEN_TRIES = 6;

/* The adapter's management node, with its tries; -1 with the message printed. */
int open_board(long board)
{
  char path[64];
  std::snprintf(path, sizeof path, "/dev/VELKras/vkdxb_mgmt%ld", board);
  int fd = -1;
  for (int i = 0; i < OPEN_TRIES && fd < 0; i++)
    fd = dev_open(path, O_RDWR);
  if (fd < 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Cannot open device %s", path);
    std::perror(text);
  }
  return fd;
}

/* A file opened for writing, or nullptr with "<verb> <name> for output" and the system's
 * error text printed. */
std::FILE *open_output(const std::string &name, const char *mode, const char *verb)
{
  std::FILE *f = std::fopen(name.c_str(), mode);
  if (f == nullptr) {
    char text[FILE_NAME_MAX + 32];
    std::snprintf(text, sizeof text, "%s %s for output", verb, name.c_str());
    std::perror(text);
  }
  return f;
}

/* The end of the run after a refused or failed command: the message and error text of a
 * refusal, the node closed; status 1. */
int command_failed(int fd, int error)
{
  if (error != SEND_FAILED) {
    std::fprintf(stderr, "\nCommand has been executed with error.\n");
    decode_error_codes(stderr, error);
  }
  dev_close(fd);
  return 1;
}

} // namespace

int main(int argc, char **argv)
{
  if (getuid() != 0) {
    std::fprintf(stderr, "\nYou must be the super-user to execute this program!\n\n");
    return 1;
  }
  chantrace_options o;
  switch (chantrace_parse(argc, argv, &o)) {
  case parse_result::usage:
    return 0;
  case parse_result::error:
    return 1;
  case parse_result::run:
    break;
  }

  chantrace_run run;
  if (!o.output.empty()) {
    run.out = open_output(o.output, "w", "Cannot open");
    if (run.out == nullptr)
      return 1;
    run.output_file = true;
  }
  int fd = open_board(o.board);
  if (fd < 0)
    return 1;
  std::setvbuf(run.out, nullptr, _IONBF, 0);
  if (!o.raw.empty()) {
    struct stat st;
    bool existed = lstat(o.raw.c_str(), &st) == 0;
    run.raw = open_output(o.raw, "wb", "Can not open");
    if (run.raw == nullptr) {
      dev_close(fd);
      return 1;
    }
    std::setvbuf(run.raw, nullptr, _IONBF, 0);
    if (trace_file_write_header(run.raw) != 0) {
      if (!existed) /* no trace file without its header */
        std::remove(o.raw.c_str());
      dev_close(fd);
      return 1;
    }
  }
  run.display.out = run.out;
  run.display.mode = o.display;
  run.display.stamps = o.stamps;

  mgmt_request request{};
  request.header.command = GET_ADAPTER_INFO;
  request.header.response_length = sizeof(adapter_info_t);
  adapter_info_t info{};
  platform_io io;
  if (int err = send_cmd(io, fd, request, &info, run); err != 0)
    return command_failed(fd, err);

  std::uint16_t code = 0;
  std::uint32_t word = 0;
  if (!trace_switch(o, info, &code, &word)) {
    dev_close(fd);
    chantrace_usage(o.program);
    return 1;
  }
  getset_channel_data_trc_t on{word, MGMT_TRC_ON};
  request = {};
  request.header.command = code;
  request.header.request_length = sizeof on;
  std::memcpy(request.payload, &on, sizeof on);
  if (int err = send_cmd(io, fd, request, nullptr, run); err != 0)
    return command_failed(fd, err);
  int status = capture_loop(io, fd, run);
  dev_close(fd);
  return status;
}
