/*
 * km_admin's set records and printers without a device: what each builder
 * puts into its envelope, the printers' texts where they decide something,
 * and the E1 R2 option form pasted back into the command line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "km_admin_build.h"
#include "km_admin_options.h"
#include "km_admin_print.h"
#include "mgmt_constants.h"

namespace {

/* What a printer writes, as a string. */
template <class F>
std::string printed(F print)
{
  // open_memstream sets the pointer and the size for good only when the stream is flushed or
  // closed, so the string is built after fclose. The buffer comes from malloc and belongs to the
  // caller, hence the free.
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  print(out);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

TEST(DchanBuilder, BackToBackRenumberedAndOtherFieldsZero)
{
  // The option's numbers are not those of the record: 1, 2 and 3 have to come out as the DCHAN_
  // mode beside them, while 0, meaning not given, leaves the mode 0.
  struct {
    dxb_uint32 back2back, mode;
  } modes[] = {{1, DCHAN_NORMAL}, {2, DCHAN_LOOPBACK_NT}, {3, DCHAN_LOOPBACK_TE}, {0, 0}};
  for (const auto &m : modes) {
    km::km_options o;
    o.port = 2;
    o.back2back = m.back2back;
    // The envelope is declared without an initializer, so the zeros expected below have to be
    // written by the builder.
    getset_dchan_ext_config_t env;
    ASSERT_EQ(km::validate_dchan_config(o, &env), "");
    EXPECT_EQ(env.port, 2u);
    EXPECT_EQ(env.config.mode, m.mode);
    EXPECT_EQ(env.config.address_type, 0u);
  }
  // The other direction: with only the address type given, the mode and the two remaining
  // addressing fields stay 0.
  km::km_options o;
  o.port = 1;
  o.address_type = 2;
  getset_dchan_ext_config_t env;
  ASSERT_EQ(km::validate_dchan_config(o, &env), "");
  EXPECT_EQ(env.config.address_type, 2u);
  EXPECT_EQ(env.config.mode, 0u);
  EXPECT_EQ(env.config.numbering_plan, 0u);
  EXPECT_EQ(env.config.subaddress_type, 0u);
}

TEST(DchanBuilder, AddressingRefusedOnMsaButBackToBackNot)
{
  // Each row names one option field by a pointer to member, so one loop can set a single field at
  // a time and leave the others at 0.
  struct {
    dxb_uint32 km::km_options::*field;
    const char *refusal;
  } cases[] = {
      {&km::km_options::address_type, "km_admin: addr_type is not valid if switch type is MSA\n"},
      {&km::km_options::numbering_plan, "km_admin: num_plan is not valid if switch type is MSA\n"},
      {&km::km_options::subaddress_type,
       "km_admin: subaddr_type is not valid if switch type is MSA\n"},
      {&km::km_options::back2back, ""},
  };
  for (const auto &c : cases) {
    km::km_options o;
    o.port = 1;
    // Set by hand here; in a real run validate_e1_settings sets this flag, so the D channel
    // builder has to come after it.
    o.msa_switch = true;
    o.*c.field = 1;
    getset_dchan_ext_config_t env;
    EXPECT_EQ(km::validate_dchan_config(o, &env), c.refusal);
  }
}

TEST(ExtendedBuilder, FromZeroAndItsRefusals)
{
  km::km_options o;
  o.port = 1;
  o.loopback = 2;
  getset_ds1_ext_config_t env;
  ASSERT_EQ(km::validate_ds1x_config(o, &env), "");
  EXPECT_EQ(env.port, 1u);
  EXPECT_EQ(env.config.loopback, 2u);
  EXPECT_EQ(env.config.tx_special, 0u);
  EXPECT_EQ(env.config.auto_config, 0u);

  // The copies carry loopback = 2 along, so each differs from the accepted options above only in
  // its switch flag.
  km::km_options e1r2 = o;
  e1r2.e1r2_switch = true;
  EXPECT_EQ(km::validate_ds1x_config(e1r2, &env),
            "km_admin: loopback is not valid if switch type is E1 R2\n");
  km::km_options msa = o;
  msa.msa_switch = true;
  EXPECT_EQ(km::validate_ds1x_config(msa, &env),
            "km_admin: loopback is not valid if switch type is MSA\n");
  // Loopback goes back to 0 so that tx_special is the only field left that can be refused.
  msa.loopback = 0;
  msa.tx_special = 3;
  EXPECT_EQ(km::validate_ds1x_config(msa, &env),
            "km_admin: tx_special is not valid if switch type is MSA\n");
}

TEST(ModemRecords, BusyOutHangupAndColdReset)
{
  getset_modem_ext_config_t busy;
  // The 0xAB fill makes a field that the function does not write show up as non-zero, so the zeros
  // below prove that the whole configuration is cleared.
  std::memset(&busy, 0xAB, sizeof busy);
  km::PrepModemConfig(&busy, 34, BUSY_OUT_ENABLE_DELAYED);
  EXPECT_EQ(busy.channel, 34u);
  EXPECT_EQ(busy.config.busy_out, 3u);
  EXPECT_EQ(busy.config.leased_line, 0u);
  EXPECT_EQ(busy.config.audio_level_tx, 0u);
  EXPECT_EQ(busy.config.audio_level_rx, 0u);

  getset_modem_config_t h = km::modem_hangup_envelope(5);
  EXPECT_EQ(h.channel, 5u);
  EXPECT_EQ(h.config.hangup, 1u);
  EXPECT_EQ(h.config.reset, 0u);
  EXPECT_EQ(h.config.answer_rings + h.config.clid_enable + h.config.max_rate + h.config.min_rate,
            0u);
  // A cold reset carries the hangup flag as well as the reset flag, whereas the plain hangup above
  // must leave reset at 0.
  getset_modem_config_t r = km::modem_reset_envelope(5);
  EXPECT_EQ(r.config.hangup, 1u);
  EXPECT_EQ(r.config.reset, 1u);
}

TEST(E1r2Builder, OnlyTheGivenFieldsAndTheSwitchTypePlain)
{
  km::km_options o;
  o.port = 1;
  // The switch type goes into the record as the plain 21. The other E1 R2 options carry the modify
  // bit, as in --ani_sig 3, which is kept as 0x80000013.
  o.e1r2.r2_switch_type = 21;
  getset_ds1_e1r2_config_t env = km::e1r2_envelope(o);
  EXPECT_EQ(env.port, 1u);
  EXPECT_EQ(env.config.r2_switch_type, 21u);
  // Walks the record as consecutive 32-bit words, starting right after r2_switch_type. A change to
  // the record's layout or length has to be followed by the start and the count of 25.
  const dxb_uint32 *words = &env.config.r2_cd_bits;
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(words[i], 0u) << "field " << i + 1;
}

TEST(Printers, ValueTextsAndEdges)
{
  EXPECT_STREQ(km::strboard(0x5C), "Unknown adapter type = 0x5c");
  EXPECT_STREQ(km::strboard(0x87), "Torvane QZ 48 KA2 cPCI");
  // 0 and 10 lie just outside the named states, and 9 is the last one that has a name.
  EXPECT_STREQ(km::tei_readable(0), "???");
  EXPECT_STREQ(km::tei_readable(10), "???");
  EXPECT_STREQ(km::tei_readable(9), "TIMER_RECOVERY");
  EXPECT_STREQ(km::ds1_signalling_string(12), "E1 R2");
  EXPECT_STREQ(km::ds1_signalling_string(38), "MSA");
  EXPECT_STREQ(km::ds1_signalling_string(36), "pri (EURODSS1)");
  char b[8];
  // 0x80000019 loses its top bit, the modify bit, and then the signal base 0x10: 0x19 - 0x10 = 9,
  // printed after the group name as II-9.
  EXPECT_STREQ(km::sig_string("II", 0x80000019, b), "II-9");

  adapter_state_t st{};
  st.memory_usage = 41;
  st.cpu_usage = 7;
  st.uptime = {5, 1007};
  EXPECT_EQ(printed([&](std::FILE *f) { km::print_adapter_state(f, st); }),
            "\tMemory usage: 41 %\n\tCPU usage: 7 %\n\tUptime: 5.7 secs\n");

  // The code is the two letters as ASCII bytes with the first in the higher byte: C is 0x43 and A
  // is 0x41.
  EXPECT_EQ(printed([](std::FILE *f) { km::print_modem_nationality(f, {0x4341}); }),
            "\tModem Nationality: CA (Canada, 0x4341)\n\n");
}

/* Text fields print up to their width even without a NUL. */
TEST(Printers, TextFieldsBoundedByTheirWidth)
{
  adapter_info_t info{};
  info.board_type = 0x86;
  std::memset(info.part_number, 'P', sizeof info.part_number);
  // The last byte of the part number field is also the geographic address. 0x2A therefore appears
  // twice: as the address 0x2a, and as '*', its ASCII character, at the end of the part number.
  info.part_number[PN_MAX - 1] = 0x2A;
  std::memset(info.main_board_serial, 'S', sizeof info.main_board_serial);
  // Filled so that there is something to print; board type 0x86 must still show no daughter card
  // line.
  std::memset(info.daughter_card_serial, 'D', SN_MAX);
  std::string s = printed([&](std::FILE *f) { km::print_adapter_info(f, info); });
  EXPECT_NE(s.find("\tGeographic Address: 0x2a\n"), std::string::npos);
  EXPECT_NE(s.find("\tPart Number: " + std::string(PN_MAX - 1, 'P') + "*\n"), std::string::npos)
      << s;
  EXPECT_NE(s.find("\tMain board serialid: " + std::string(SN_MAX, 'S') + "\n"), std::string::npos)
      << s;
  EXPECT_EQ(s.find("Daughter"), std::string::npos);
}

TEST(Printers, BriDirectoryShowsSubAddressesOrSpids)
{
  bri_config_t r{};
  r.switch_type = BRI_ETSI;
  // The update bit belongs to set records and is not part of the count, so the printer has to show
  // 0x2.
  r.dir_count = BRI_DIR_UPDATE | 2;
  std::strcpy(reinterpret_cast<char *>(r.directory[0].number), "5551");
  std::strcpy(reinterpret_cast<char *>(r.directory[0].sub_address), "12");
  // The second entry has only a spid and the first only a number and a sub-address. One record can
  // thus serve both views, and the entry without the wanted text prints as an empty line.
  std::strcpy(reinterpret_cast<char *>(r.directory[1].spid), "0155");
  std::string etsi = printed([&](std::FILE *f) { km::print_bri_config(f, r); });
  EXPECT_NE(
      etsi.find(
          "\tDirectory count: 0x2\n\tDirectory Numbers:\n\t  1: 5551\n\t  2: \n\tSub-Addresses:\n\t  1: 12\n\t  2: \n"),
      std::string::npos)
      << etsi;
  // Changing only the switch type turns the sub-address list into the SPID list; the directory
  // itself stays the same.
  r.switch_type = BRI_5ESS;
  std::string ess = printed([&](std::FILE *f) { km::print_bri_config(f, r); });
  EXPECT_NE(ess.find("\tSPIDs:\n\t  1: \n\t  2: 0155\n"), std::string::npos) << ess;
}

/* The line record's view by board type and switch type. */
TEST(Printers, LineConfigurationPerBoardType)
{
  ds1_config_t r{};
  r.coding = 1;
  r.framing = 1;
  r.if_type = 1;
  r.long_haul_lbo = 3;
  r.signalling = 2;
  r.wink_digits = 6;
  r.clocking = 2;
  r.jitter_atten = 4;
  r.eq_gain_limit = 1;
  // Printed as 0x00ffffff: the top bit marks an update and is not a timeslot.
  r.leased_mask = 0x80FFFFFF;
  r.nfas_master_port = 0x80000001;
  r.nfas_interface_id = 7;
  const std::string head =
      "Port Configuration/Information:\n\tSignalling: wink start (6 digits)\n"
      "\tCoding: b8zs\n\tFraming: esf\n\tClock source: local\n\tJitter attenuation: none\n"
      "\tleased_mask: 0x00ffffff\n";
  const std::string t1 = "\tInterface: Long Haul, LBO: 15\n\tEqualization gain limit: Low\n";
  // The board type decides whether the NFAS and interface lines follow the common head. The first
  // flag of the view drops the lines from coding to jitter, and the second drops the leased mask.
  struct {
    dxb_uint32 board;
    km::km_line_view view;
    std::string want;
  } cases[] = {
      {0x52, {false, false}, head + t1},
      {0x87, {false, false}, head + "\tNFAS port: -2147483647\n\tNFAS ID: 7\n" + t1},
      {0x50, {false, false}, head},
      {0x5C, {false, false}, head},
      {0x51,
       {true, false},
       "Port Configuration/Information:\n\tSignalling: wink start (6 digits)\n"
       "\tleased_mask: 0x00ffffff\n"},
      {0x85,
       {false, true},
       "Port Configuration/Information:\n\tSignalling: wink start (6 digits)\n"
       "\tCoding: b8zs\n\tFraming: esf\n\tClock source: local\n\tJitter attenuation: none\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printed([&](std::FILE *f) { km::print_ds1_config(f, r, c.board, c.view); }), c.want)
        << std::hex << c.board;
  // With if_type 1 board 0x50 printed no interface line above, but the value 3 is a loopback
  // between channels and is shown on this board too.
  r.if_type = 3;
  EXPECT_EQ(printed([&](std::FILE *f) { km::print_ds1_config(f, r, 0x50, {}); }),
            head + "\tInterface: odd channel to even channel loopback\n");
}

TEST(Printers, LineStatusWordsAndUnknownCodes)
{
  // Six bits are set in 0x1001F and six words come out, the last one UNDEFINED. Alarm and loopback
  // codes without a name are printed in hex.
  ds1_status_t s{0x1001F, 9, 7};
  EXPECT_EQ(printed([&](std::FILE *f) { km::print_ds1_status(f, s, {}); }),
            "\tLOS: LOS LFA AIS RFA LTS0MFA UNDEFINED\n"
            "\tAlarm: Unknown Alarm (0x9), Loopback: Unknown Loopback (0x7)\n");
  // With no bit set the LOS label still appears, followed by nothing. The second view flag
  // suppresses the loopback text although the code is 2.
  ds1_status_t quiet{0, 3, 2};
  EXPECT_EQ(printed([&](std::FILE *f) {
              km::print_ds1_status(f, quiet, {false, true});
            }),
            "\tLOS: \n\tAlarm: Blue Alarm\n");
}

/* ---- the E1 R2 option form, pasted back ---- */

/* The words a shell makes of a text: a backslash before a newline joins the lines. */
std::vector<std::string> shell_words(std::string text)
{
  // Each pass searches again from the start and removes one backslash with its newline, until none
  // is left.
  for (std::size_t at; (at = text.find("\\\n")) != std::string::npos;)
    text.erase(at, 2);
  // Words are split at white space alone and quotes are not understood, so this suits only a form
  // whose values contain no blanks.
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

/* The record the adapter keeps from a set record: every modify bit taken off. */
ds1_e1r2_config_t as_kept(ds1_e1r2_config_t r)
{
  // Treats the record as 18 consecutive 32-bit words from the switch type on, the same 18 settings
  // that the option form prints.
  dxb_uint32 *w = &r.r2_switch_type;
  for (int i = 0; i < 18; ++i)
    w[i] &= E1R2_MODIFY_MASK;
  return r;
}

TEST(E1r2OptionForm, PastedBackGivesEverySetting)
{
  ds1_e1r2_config_t line{};
  line.r2_switch_type = 21;
  line.r2_cd_bits = 2;
  line.r2_method = 1;
  line.min_dnis_digits = 4;
  line.max_dnis_digits = 10;
  line.min_ani_digits = 1;
  line.max_ani_digits = 12;
  line.send_ani_digits = 1;
  // The record holds signals with the base added while the option takes the bare number, so the
  // printer must take off what reading puts on again; otherwise the values would not survive the
  // round trip.
  line.ani_digit_signal = MF_R2_BW_BASE + 5;
  line.answer_signal = MF_R2_BW_BASE + 6;
  line.congestion_signal = MF_R2_BW_BASE + 4;
  line.end_dnis_signal = MF_R2_BW_BASE + 3;
  line.busy_signal = MF_R2_BW_BASE + 2;
  line.seize_ack_delay = 100;
  line.answer_delay = 250;
  line.incoming_allow_mask = 0x1F;
  line.outgoing_type = MF_R2_BW_BASE + 1;
  line.linesig_min = 20;

  std::string first = printed([&](std::FILE *f) { km::print_ds1_e1r2_config_string(f, line); });
  std::vector<std::string> words = shell_words(first);
  // 18 settings give 18 words, so each option and its value form a single word and the program's
  // name is not among them.
  ASSERT_EQ(words.size(), 18u) << first;
  std::vector<char *> argv{const_cast<char *>("km_admin")};
  // argv points into the strings of words, which must stay unchanged while the options are read.
  // Their data is writable, as switch names are converted in place.
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  km::km_options o;
  km::km_read_result r = km::km_read_options(static_cast<int>(argv.size() - 1), argv.data(), &o);
  ASSERT_FALSE(r.finished);
  EXPECT_EQ(o.config_error, 0);
  EXPECT_EQ(o.config_ds1_r2, 18);
  // Shows the stored form: the modify bit, the signal base and the number 2 that was printed.
  EXPECT_EQ(o.e1r2.busy_signal, E1R2_MODIFY_BIT | MF_R2_BW_BASE | 2) << "--busy_sig lost";

  // The form carries no port, so it is given here before the envelope is built.
  o.port = 1;
  // The envelope has modify bits that a kept record lacks. Once as_kept has removed them, the
  // second print must equal the first, which closes the circle from record to text and back.
  ds1_e1r2_config_t again = as_kept(km::e1r2_envelope(o).config);
  EXPECT_EQ(printed([&](std::FILE *f) { km::print_ds1_e1r2_config_string(f, again); }), first);
}

} // namespace
