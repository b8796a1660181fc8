/*
 * The extension end to end: vkhost --boot with the default simulated boards in a
 * temporary root (the host fixture of the e2e tests), and the real tclsh running
 * road.test, then exchanges.tcl, against it with VELK_ROOT pointing at the root.  The
 * replies that exchanges.tcl reads out of its envelopes are held against a management
 * model of each default board that gets the same requests, as the driver relays them.
 * In the sanitizer build tclsh gets the sanitizer runtimes preloaded (see
 * tests/CMakeLists.txt).
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boards.h"
#include "host_process.h"
#include "mgmt_command_table.h"
#include "tcl_constants.h"
#include "tcl_families.h"
#include "vka/mgmt_model.h"
#include "vka/serial_service.h"

// Boots a host for each test, runs a Tcl script against it in a child process and judges the
// script by its exit status and captured output. For the model comparison one table of exchanges
// drives both sides: it is written to a file for the script and replayed in the same order on
// models built in the test. Both sides end up as ordered lists of path and value, so the paths and
// the order that dump produces have to match what the script prints.
extern char **environ;

namespace {

// SetUp expects this many ready messages, and the board numbers in exchanges() run from 0 to one
// less than this.
constexpr int DEFAULT_BOARDS = 4;

/* Runs tclsh on a script and its arguments with the extension and the preloads; its
 * output and status. */
int run_tclsh(std::vector<std::string> args, std::string *output)
{
  // These strings own the bytes that envp points into. All of them are added before the first
  // pointer is taken, since a later push_back could move them and leave envp dangling.
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e)
    env_text.emplace_back(*e);
  env_text.push_back(std::string("TCLVKKM_LIB=") + TCLVKKM_LIB);
  env_text.push_back(std::string("TCLVKKM_FAMILIES=") + FAMILIES_TCL);
  // With leak detection on, leaks found at exit would give tclsh a nonzero status, which the tests
  // would take for a failed script.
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
  // Standard error joins standard output in the pipe, so a Tcl error message shows up in the text
  // that a failing assertion prints.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // The program path becomes argv[0]. It is inserted before the pointers below are taken, because
  // the insertion moves the strings.
  args.insert(args.begin(), TCLSH_PATH);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its own write end: while it is open, the read loop below would not see
  // end of file and would hang after tclsh has exited.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  // The output is drained before the wait. In the reverse order a script that fills the pipe would
  // block on its write while the parent waits for it to exit.
  while ((n = read(out[0], buf, sizeof buf)) > 0)
    output->append(buf, static_cast<size_t>(n));
  close(out[0]);
  const int status = hosttest::wait_exit(pid);
  // A child killed by a signal gives -1, like a failed spawn, which cannot be mistaken for an exit
  // status of 0 to 255.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* vkhost --boot with the default boards, every board up. */
class TclOnBootedHost : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(host_.ready());
    // The ready messages are counted only after the boot pass has ended; an earlier count could
    // miss boards still coming up. A fatal failure here keeps the test body from running.
    ASSERT_TRUE(host_.wait_for("vkhost: boot pass done"));
    int running = 0;
    for (const std::string &l : host_.lines())
      running += l.find("Adapter is ready for use.") != std::string::npos;
    ASSERT_EQ(running, DEFAULT_BOARDS);
  }

  // GoogleTest makes a new fixture object for each test, so each one boots its own host. The model
  // comparison relies on this: its models start fresh, and so must the boards.
  hosttest::HostProcess host_{{"--boot", "--timescale", "10"}, {VKDXB_PATH}};
};

TEST_F(TclOnBootedHost, TheRoadOfOneRequest)
{
  std::string output;
  EXPECT_EQ(run_tclsh({ROAD_TEST}, &output), 0) << output;
  // The status alone is not enough, since tcltest reports failed cases in its summary without
  // itself making the script exit nonzero.
  EXPECT_NE(output.find("Failed\t0"), std::string::npos) << output;
}

/* One exchange of exchanges.tcl: a command on a board's management node with an
 * envelope whose values at the paths are set first. */
struct exchange {
  // The label is the key under which the script's output is collected, so it must be unique: two
  // exchanges sharing one would have their values run together. Label, command, envelope and paths
  // go into a space-separated line and therefore contain no spaces.
  const char *label;
  int board;
  const char *command;
  const char *envelope;
  std::vector<std::pair<std::string, dxb_uint32>> writes;
};

/* In order: each board's model sees the requests in the order the script sends them. */
const std::vector<exchange> &exchanges()
{
  // Rows that set something, such as serial-test-mode on board 3 or bchan-hangup on board 1, come
  // before GET rows on the same board that may show the effect. Moving a row can change what the
  // later ones exercise.
  static const std::vector<exchange> list = {
      {"serial-config", 3, "GET_SERIAL_CONFIG", "getset_serial_config_t", {{"channel", 1}}},
      {"serial-status", 3, "GET_SERIAL_STATUS", "get_serial_status_t", {{"channel", 2}}},
      {"serial-ext-status",
       3,
       "GET_SERIAL_EXT_STATUS",
       "get_serial_ext_status_t",
       {{"channel", 2}}},
      {"serial-test-mode",
       3,
       "SET_SERIAL_CHANNEL_MODE",
       "getset_serial_channel_test_t",
       {{"channel", 5}, {"mode.w0", 1}}},
      {"serial-test-results",
       3,
       "GET_SERIAL_CHANNEL_MODE",
       "getset_serial_channel_test_t",
       {{"channel", 5}}},
      {"serial-test-status",
       3,
       "GET_SERIAL_TEST_STATUS",
       "getset_serial_test_status_t",
       {{"channel", 5}}},
      {"modem-status", 2, "GET_MODEM_STATUS", "get_modem_status_t", {{"channel", 3}}},
      {"modem-config", 2, "GET_MODEM_CONFIG", "getset_modem_config_t", {{"channel", 3}}},
      {"modem-ext-status", 2, "GET_MODEM_EXT_STATUS", "get_modem_ext_status_t", {{"channel", 3}}},
      {"bchan-hangup",
       1,
       "SET_BCHAN_EXT_CONFIG",
       "getset_bchan_ext_config_t",
       {{"channel", 1}, {"config.hangup", 1}, {"config.cause_code", 17}}},
      {"bchan-status", 1, "GET_BCHAN_STATUS", "get_bchan_status_t", {{"channel", 1}}},
      {"bchan-ext-config",
       1,
       "GET_BCHAN_EXT_CONFIG",
       "getset_bchan_ext_config_t",
       {{"channel", 1}}},
      {"bchan-ext-status", 1, "GET_BCHAN_EXT_STATUS", "get_bchan_ext_status_t", {{"channel", 1}}},
      {"call-status", 0, "GET_CALL_STATUS", "get_call_status_t", {{"port", 1}, {"channel", 2}}},
      {"call-after-hangup",
       1,
       "GET_CALL_STATUS",
       "get_call_status_t",
       {{"port", 1}, {"channel", 2}}},
      {"ct1-signalling-on-e1",
       0,
       "GET_DS1_CT1_SIG_STATUS",
       "get_ds1_ct1_sig_status_t",
       {{"port", 1}, {"channel", 1}}},
      {"blackbox",
       0,
       "SET_BLACKBOX_DATA_TRC",
       "set_blackbox_data_trc_t",
       {{"channel_select", 1}, {"event_mask", 0xff}, {"trace", 1}}},
      {"adapter-info", 2, "GET_ADAPTER_INFO", "get_adapter_info_t", {}},
      {"nationality", 2, "GET_MODEM_NATIONALITY", "getset_modem_nationality_t", {}},
      {"protocol-version", 2, "GET_MGMT_PROTOCOL_VERSION", "get_mgmt_protocol_version_t", {}},
      {"ds1-config", 0, "GET_DS1_CONFIG", "getset_ds1_config_t", {{"port", 1}}},
      {"ds1-status", 0, "GET_DS1_STATUS", "get_ds1_status_t", {{"port", 1}}},
      {"ds1-ext-status", 0, "GET_DS1_EXT_STATUS", "get_ds1_ext_status_t", {{"port", 1}}},
      {"e1r2-config", 0, "GET_DS1_E1R2_CONFIG", "getset_ds1_e1r2_config_t", {{"port", 1}}},
      {"bri-config", 1, "GET_BRI_CONFIG", "getset_bri_config_t", {{"port", 2}}},
      {"bri-status", 1, "GET_BRI_STATUS", "get_bri_status_t", {{"port", 2}}},
      {"dchan-ext-config", 1, "GET_DCHAN_EXT_CONFIG", "getset_dchan_ext_config_t", {{"port", 1}}},
      {"dchan-config", 1, "GET_DCHAN_CONFIG", "getset_dchan_config_t", {{"port", 1}}},
      {"dchan-ext-status", 1, "GET_DCHAN_EXT_STATUS", "get_dchan_ext_status_t", {{"port", 1}}},
  };
  return list;
}

using values = std::vector<std::pair<std::string, std::string>>;

// Copies the bytes instead of casting the pointer, so any offset will do, aligned or not. The
// caller makes sure that four bytes remain at it.
dxb_uint32 word_at(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
  dxb_uint32 v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Decides how dump shows a nested record: field by field when its type has a family, as raw words
// when it has none.
bool has_family(const char *type)
{
  return tcl_family_find(type) != nullptr;
}

// Prints n bytes as 32-bit words numbered from 0: 8 bytes under the path mode give mode.w0 and
// mode.w1. n should be a multiple of 4, because a remainder would still read a whole word and run
// past the field.
void words(const std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t n,
           const std::string &path, values *out)
{
  for (std::size_t k = 0; k < n; k += 4)
    out->emplace_back(path + ".w" + std::to_string(k / 4), std::to_string(word_at(bytes, at + k)));
}

/* The values exchanges.tcl reads from a record at `at`, by the same rules. */
void dump(const mgmt_record_desc &desc, const std::vector<std::uint8_t> &bytes, std::size_t at,
          const std::string &prefix, values *out)
{
  // Descriptor order fixes the order of the output, which the comparison with the script depends
  // on.
  for (const mgmt_field_desc &f : desc) {
    const std::string path = prefix + f.name;
    const std::size_t here = at + f.offset;
    switch (f.kind) {
    case mgmt_field_kind::u32:
      out->emplace_back(path, std::to_string(word_at(bytes, here)));
      break;
    case mgmt_field_kind::u8:
      out->emplace_back(path, std::to_string(bytes[here]));
      break;
    case mgmt_field_kind::record:
    case mgmt_field_kind::records:
      // Without a family the field's f.size bytes come out as words, whether it is one record or
      // several. With one, dump calls itself: member g of element 1 of a repeated field f gets the
      // path f.1.g and is read one nested size after the field's start.
      if (!has_family(f.type))
        words(bytes, here, f.size, path, out);
      else if (f.kind == mgmt_field_kind::record)
        dump(*f.nested, bytes, here, path + ".", out);
      else
        for (dxb_uint32 i = 0; i < f.count; ++i)
          dump(*f.nested, bytes, here + i * f.nested->size, path + "." + std::to_string(i) + ".",
               out);
      break;
    // Byte arrays are printed as 32-bit words too, not byte by byte.
    case mgmt_field_kind::bytes:
    case mgmt_field_kind::u32s:
      words(bytes, here, f.size, path, out);
      break;
    }
  }
}

/* The offset of a path of exchanges.tcl inside a record. */
std::size_t offset_of(const mgmt_record_desc &desc, const std::string &path)
{
  // Follows the path one part at a time, adding up field offsets. Element numbers, as dump writes
  // them for repeated records, are not understood here: such a part is looked up as a field name
  // and fails the test.
  std::istringstream in(path);
  std::vector<std::string> parts;
  for (std::string p; std::getline(in, p, '.');)
    parts.push_back(p);
  const mgmt_record_desc *record = &desc;
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A part made of w and a number ends the walk: mode.w0 is the offset of mode itself, and w2
    // would lie 8 bytes further. This is tested before the field names.
    if (parts[i][0] == 'w' && std::isdigit(static_cast<unsigned char>(parts[i][1])))
      return at + 4 * std::stoul(parts[i].substr(1));
    const mgmt_field_desc *f = nullptr;
    for (const mgmt_field_desc &d : *record)
      if (parts[i] == d.name)
        f = &d;
    // ADD_FAILURE does not stop the test, so a usable offset is still returned; the test is
    // already marked as failed.
    if (f == nullptr) {
      ADD_FAILURE() << "no field " << parts[i] << " in " << record->name;
      return 0;
    }
    at += f->offset;
    // A following part that names a field needs a nested descriptor here; after a plain field only
    // a word part can follow.
    record = f->nested;
  }
  return at;
}

/* The values of the exchange's envelope after the board's model executed it. */
values model_exchange(vka::MgmtModel &model, const exchange &x)
{
  // The envelope name must belong to a family, as the result of the lookup is used unchecked. The
  // same holds for the command's constant below.
  const mgmt_record_desc &desc = *tcl_family_find(x.envelope)->record;
  std::vector<std::uint8_t> envelope(desc.size);
  // Each write stores four bytes into the zero-filled envelope, whatever the kind of the field at
  // the path.
  for (const auto &[path, value] : x.writes)
    std::memcpy(envelope.data() + offset_of(desc, path), &value, sizeof value);
  const tcl_constant *code =
      vk_find(tcl_constants, [&](const tcl_constant &c) { return vk_streq(c.name, x.command); });
  // A code outside the driver's command table never reaches the adapter.
  const vkdxb_ioctl_entry *row = vkdxb_ioctl_find(code->value);
  vka::MgmtBytes reply;
  // Only the request window of the envelope, req_len bytes from req_off, is handed to the model.
  const int rc = row == nullptr ? -1
                                : model.execute(static_cast<std::uint16_t>(code->value),
                                                {envelope.data() + row->req_off, row->req_len}, 1,
                                                0.0, &reply);
  // The copy is cut to the response window, so a longer reply cannot spill over. After a shorter
  // reply, or a failed request, the remaining bytes keep what the envelope held before, and dump
  // shows them.
  if (rc == 0 && !reply.empty())
    std::memcpy(envelope.data() + row->rsp_off, reply.data(),
                std::min<std::size_t>(reply.size(), row->rsp_len));
  // Any failure becomes -1, and rc comes first, ahead of the fields.
  values out{{"rc", rc == 0 ? "0" : "-1"}};
  dump(desc, envelope, 0, "", &out);
  return out;
}

/* The script's output, by label: the values in the order printed. */
std::map<std::string, values> script_values(const std::string &output)
{
  std::map<std::string, values> by_label;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // A line counts only if it has two tabs; other output is skipped. The line "modem-status",
    // tab, "rc", tab, "0" adds the pair rc and 0 under modem-status. Further tabs would stay in
    // the value.
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos)
      continue;
    by_label[line.substr(0, tab1)].emplace_back(line.substr(tab1 + 1, tab2 - tab1 - 1),
                                                line.substr(tab2 + 1));
  }
  return by_label;
}

TEST_F(TclOnBootedHost, RepliesEqualTheFirmwareModel)
{
  const std::string list_file = host_.root() + "/exchanges.txt";
  {
    // The inner scope closes the stream, which flushes the list to disk before tclsh opens it.
    std::ofstream list(list_file);
    for (const exchange &x : exchanges()) {
      list << x.label << ' ' << x.board << ' ' << x.command << ' ' << x.envelope;
      for (const auto &[path, value] : x.writes)
        list << ' ' << path << ' ' << value;
      list << '\n';
    }
  }
  std::string output;
  ASSERT_EQ(run_tclsh({EXCHANGES_SCRIPT, list_file}, &output), 0) << output;
  const std::map<std::string, values> got = script_values(output);

  /* Each model with serial ports as the booted boards have them: closed, nothing plugged. */
  std::vector<std::unique_ptr<vka::MgmtModel>> models;
  // The models are given raw pointers to these objects, so they have to live through the last
  // exchange. Holding them by unique_ptr keeps their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<vka::SerialFirmware>> serials;
  // The position in kDefaultBoards becomes the index that an exchange's board number selects.
  for (const vkhost::BoardId &id : vkhost::kDefaultBoards) {
    const vka::MgmtBoardModel *board = vka::mgmt_board_model(id.device, id.subsystem);
    models.push_back(std::make_unique<vka::MgmtModel>(*board));
    serials.push_back(std::make_unique<vka::SerialFirmware>(int(board->channels())));
    models.back()->set_serial_ports(serials.back().get());
  }
  // Each board keeps one model for the whole loop, so the state left by one exchange carries into
  // the next, as on the booted board.
  for (const exchange &x : exchanges()) {
    const auto found = got.find(x.label);
    ASSERT_NE(found, got.end()) << x.label << "\n" << output;
    // Paths, values and their order are all compared; a missing or extra line fails as well as a
    // wrong value.
    EXPECT_EQ(found->second, model_exchange(*models[static_cast<std::size_t>(x.board)], x))
        << x.label;
  }

  // This label is not in exchanges(); the script prints it on its own account, and its values are
  // checked against each other instead of a model.
  const auto header = got.find("trace-header");
  ASSERT_NE(header, got.end()) << output;
  const values &h = header->second;
  // Fatal, because the checks below index up to h[5].
  ASSERT_EQ(h.size(), 6u) << output;
  EXPECT_EQ(h[0].second, h[2].second); // seconds of the stamp and of the uptime
  EXPECT_EQ(h[1].second, h[3].second); // milliseconds
  EXPECT_EQ(h[4].second, h[0].second);
  // Compares the name along with the value, unlike the checks above, which look at values alone.
  EXPECT_EQ(h[5], (values::value_type{"data_type", "165"}));
}

} // namespace
