/*
 * km_admin's fixed texts: the short and the long usage, the revision line and
 * the modem nationalities of every adapter model (-N).  All on standard
 * output, which the caller passes.
 */
#include "km_admin_usage.h"

#include "country_table.h"

namespace km {

namespace {

// Adjacent literals join into one string, so every printed line needs its own \n and a piece
// without one runs into the next. The text goes out through fputs and not as a printf format, so a
// percent sign added here would print as it stands. Nothing in this file derives the option list
// from a table; a new option has to be written in by hand, here and in the long text.
constexpr char short_usage_text[] =
    "\n"
    "Configure Velk International adapters, usage:\n"
    "\n"
    "       km_admin [--help] [-b adapter] [-p port] [-c channel]\n"
    "       [-N] [-v] [-q] [-B] [-D] [-G] [-g] [-E] [-C modem_nat]\n"
    "       [-m busy_out] [-h] [-r] [-f framing] [-i if_type] [-l coding]\n"
    "       [-s switch] [-t clocking] [-O decibels] [-o length]\n"
    "       [-e eq_gain] [-w wink_digits] [-L loopback] [-M leased_mask]\n"
    "       [-T tx_spec] [-I back2back] [-F nfas_port] [-R nfas_id]\n"
    "       [-Y addr_type] [-y subaddr_type] [-P num_plan] [-j jitter]\n"
    "       [--A1 dirnbr1] [--A2 dirnbr2] ... [--A8 dirnbr8]\n"
    "       [--S1 spid1] [--S2 spid2]\n"
    "       [--a1 subaddr1] [--a2 subaddr2] ... [--a8 subaddr8]\n"
    "       [-x msn] [-X autoalert] [-z] [--e1r2_sw_type type]\n"
    "       [--print_e1r2 ] [--cd_bits bits] [--r2_method method]\n"
    "       [--max_dnis nbr ] [--min_dnis nbr] [--max_ani nbr]\n"
    "       [--min_ani nbr ] [--send_ani send] [--ani_sig nbr]\n"
    "       [--answer_sig nbr ] [--congest_sig nbr] [--end_dnis_sig nbr]\n"
    "       [--busy_sig nbr ] [--sz_ack_delay mscs] [--answer_delay mscs]\n"
    "       [--incoming_allow msk ] [--group2_type type] [--linesig_min mscs]\n"
    "\n"
    "Enter \"km_admin --help\" for the long version of usage\n"
    "\n"
    "See \"man km_admin\" for the most complete information\n"
    "\n";

// The numbers shown are the ones a user types, while value_rules in km_admin_validate.cpp decides
// which of them pass, so a changed range has to be changed in both places. For example, -w shows
// 1-20 and its rule holds 1 and 20; -R shows 0-127 and its rule holds 0 and 127. The switch
// numbers are split by line type: 1-4, 32-35 and 37 for T1, 12, 32, 36 and 38 for E1, and 16-21
// for BRI, which together are the numbers known_switch_type lets through.
constexpr char long_usage_text[] =
    "Usage:\tkm_admin [options]\n"
    "\n"
    "Configure Velk Intl. adapters:\n"
    "\tTorvane DV 24 KA1, Torvane QZ 24 KA1 cPCI\n"
    "\tTorvane DV 48 KA2, Torvane QZ 48 KA2 cPCI\n"
    "\tTorvane DV 30 KB1, Torvane QZ 30 KB1 cPCI\n"
    "\tTorvane DV 60 KB2, Torvane QZ 60 KB2 cPCI\n"
    "\tTorvane DV J4N\n"
    "\tTorvane DV J4M\n"
    "\tZentrix DV 8\n"
    "\tZentrix DV 4\n"
    "\tZentrix 2y PCI\n"
    "\tZentrix 4y PCI\n"
    "\tZentrix 8y PCI\n"
    "\tZentrix 16y PCI\n"
    "\n"
    "Main Options:\n"
    "--help\t\tDisplay long usage text\n"
    "-b adapter\tAdapter number (0-3) [0]\n"
    "-p port\t\tPort Number (1-32) [none]\n"
    "-c channel\tChannel Number (1-32) [none]\n"
    "-N\t\tDisplay all Modem Nationalities\n"
    "\t\t\tIgnores -b, -p and -c\n"
    "-q\t\tQuery adapter if -p not specified\n"
    "\t\t\tQuery port if -p specified\n"
    "\t\t\tIgnores -c\n"
    "-B\t\tQuery B-chan\n"
    "\t\t\tRequires -p and -c\n"
    "-D\t\tQuery D-chan\n"
    "\t\t\tRequires -p\n"
    "\t\t\tIgnores -c\n"
    "-G\t\tQuery serial-chan status\n"
    "\t\t\tRequires -p and -c\n"
    "-g\t\tQuery serial-chan config\n"
    "\t\t\tRequires -p and -c\n"
    "-E\t\tQuery modem info\n"
    "\t\t\tRequires -p and -c\n"
    "-v\t\tPrint km_admin revision only\n"
    "\t\t\tIgnores -b, -p and -c\n"
    "-C modem_nat\tSet Modem Nationality\n"
    "\t\t\tIgnores -p and -c\n"
    "-m\t\tSet modem busy-out (1=DISABLE, 2=IMMEDIATE, 3=DELAYED)\n"
    "\t\t\tRequires -p and -c\n"
    "-h\t\tForce modem hangup\n"
    "\t\t\tRequires -p and -c\n"
    "-r\t\tForce modem cold reset\n"
    "\t\t\tRequires -p and -c\n"
    "\n"
    "Torvane DV 24 KA1, Torvane QZ 24 KA1 cPCI, Torvane DV 48 KA2 and\n"
    "Torvane QZ 48 KA2 cPCI unique options:\n"
    "\t[default] for all is [nochange], requires -p\n"
    "-f framing\tSet framing type (1=ESF, 2=D4)\n"
    "-i if_type\tSet IF type (1=LONG_HAUL, 2=SHORT_HAUL, 3=Odd/Even loopback)\n"
    "-l coding\tSet coding (1=B8ZS, 2=AMI)\n"
    "-s switch\tSet switch type (1=LOOP, 2=WINK, 3=GROUND, 4=IMMED,\n"
    "\t\t\t32=PRI_NONE, 33=NI2, 34=5ESS, 35=DMS100,\n"
    "\t\t\t37=INS-1500)\n"
    "-t clocking\tSet clocking (1=LOOP, 2=LOCAL)\n"
    "-O decibels\tSet long haul level (1=0.0db, 2=7.5db, 3=15.0db, 4=22.5db)\n"
    "-o length\tSet short haul length (1=0/133ft, 2=134/266ft, 3=267/399ft,\n"
    "\t\t\t4=400/533ft, 5=534/655ft)\n"
    "-w wink_digits\tSet wink_digits (1-20)\t(WINK start only)\n"
    "-j jitter\tSet jitter attenuation (1=TX, 2=RX, 3=AUTO, 4=NONE)\n"
    "-e eq_gain\tSet equalization gain limit (1=LOW, 2=HIGH)\n"
    "-Y addr_type\tSet D-channel address type (1=UNKN, 2=INTL, 3=NATL, 4=NET\n"
    "\t\t\t5=SUBSCR, 6=ABBREV)\n"
    "-y subaddr_type\tSet D-channel subaddress type (1=NSAP, 2=USER)\n"
    "-P num_plan\tSet D-channel numbering plan (1=UNKN, 2=ISDN, 3=DATA,\n"
    "\t\t\t4=TELEX, 5=NATL, 6=PRIVATE)\n"
    "-L loopback\tSet network loopback (1=NO, 2=PAYLOAD, 3=LINE, 4=LOCAL)\n"
    "-M leased_mask\tSet leased_mask (bitmap)\n"
    "-T tx_special\tSet tx_special (1=NORMAL, 2=PRSS, 3=QRSS, 4=LLU,\n"
    "\t\t\t5=LLD, 6=FDL_LLU, 7=FDL_LLD, 8=FDL_PLU, 9=FDL_PLD,\n"
    "\t\t\t10=RFA, 11=Unframed AIS)\n"
    "-I back2back\tSet back-to-back mode (1=DISABLED, 2=NT, 3=TE)\n"
    "\n"
    "Torvane DV 48 KA2 and Torvane QZ 48 KA2 cPCI unique options:\n"
    "\t[default] for all is [nochange], requires -p\n"
    "-F nfas_port\tSet NFAS master port (0=No NFAS, 1=Port 1, 2=Port 2)\n"
    "-R nfas_id\tSet NFAS interface port identifier (0-127)\n"
    "-M leased_mask\tSet leased_mask (bitmap)\n"
    "\n"
    "Torvane DV 30 KB1, Torvane QZ 30 KB1 cPCI, Torvane DV 60 KB2 and\n"
    "Torvane QZ 60 KB2 cPCI unique options:\n"
    "\t[default] for all is [nochange], requires -p\n"
    "-f framing\tSet framing type (3=CEPT/CRC4, 4=CEPT)\n"
    "-l coding\tSet coding (3=HDB3)\n"
    "-s switch\tSet switch type (12=E1_R2, 32=PRI_NONE, 36=PRI_EURODSS1, 38=MSA)\n"
    "-t clocking\tSet clocking (1=LOOP, 2=LOCAL)\n"
    "-j jitter\tSet jitter attenuation (1=TX, 2=RX, 3=AUTO, 4=NONE)\n"
    "-Y addr_type\tSet D-channel address type (1=UNKN, 2=INTL, 3=NATL, 4=NET\n"
    "\t\t\t5=SUBSCR, 6=ABBREV)\n"
    "-y subaddr_type\tSet D-channel subaddress type (1=NSAP, 2=USER)\n"
    "-P num_plan\tSet D-channel numbering plan (1=UNKN, 2=ISDN, 3=DATA,\n"
    "\t\t\t4=TELEX, 5=NATL, 6=PRIVATE)\n"
    "-L loopback\tSet network loopback (1=NO, 2=PAYLOAD, 3=LINE, 4=LOCAL)\n"
    "-M leased_mask\tSet leased_mask (bitmap)\n"
    "-T tx_special\tSet tx_special (1=NORMAL, 2=PRSS, 3=QRSS, 4=LLU,\n"
    "\t\t\t5=LLD, 6=FDL_LLU, 7=FDL_LLD, 8=FDL_PLU, 9=FDL_PLD,\n"
    "\t\t\t10=RFA, 11=Unframed AIS)\n"
    "-I back2back\tSet back-to-back mode (1=DISABLED, 2=NT, 3=TE)\n"
    "\n"
    " E1 R2 signalling options (valid only with -s 12 and -f 3 or 4):\n"
    " --print_e1r2\tPrint out the current options in command line format\n"
    " --e1r2_sw_type\tSet E1 R2 switch type, many default to ITU behavior\n"
    "\t\t\t(1=ITU, 2=ABACUS, 3=ARGENTINA, 4=AUSTRALIA,\n"
    "\t\t\t5=BRAZIL, 6=CHINA, 7=COLUMBIA, 8=COSTA_RICA,\n"
    "\t\t\t9=CZECH, 10=EAST_EUROPE, 11=ECUADOR_ITU,\n"
    "\t\t\t12=ECUADOR_LME, 13=GREECE, 14=GUATEMALA,\n"
    "\t\t\t15=HONG_KONG, 16=INDIA, 17=INDONESIA,\n"
    "\t\t\t18=ISRAEL, 19=KOREA, 20=MALAYSIA,\n"
    "\t\t\t21=NEW_ZEALAND, 22=PARAGUAY, 23=PERU,\n"
    "\t\t\t24=PHILLIPPINES, 25=SAUDI_ARABIA, 26=SINGAPORE,\n"
    "\t\t\t27=SOUTH_AFRICA_PANAFTEL, 28=MEXICO_TELMEX,\n"
    "\t\t\t29=MEXICO_TELNOR, 30=THAILAND, 31=URUGUAY,\n"
    "\t\t\t32=VENEZUELA, 33=VIETNAM)\n"
    " --cd_bits\tSet the Transmitted C and D bits (0x0, 0x1, 0x2, 0x3)\n"
    " --r2_method\tSet the Method (1=MF Compelled, 2=Inverted ABCD, 3=Metered)\n"
    " --max_dnis\tSet the maximum number for incoming DNIS digits (0-64)\n"
    " --min_dnis\tSet the minimum number for incoming DNIS digits (0-64)\n"
    " --max_ani\tSet the maximum number for incoming ANI digits (0-64)\n"
    " --min_ani\tSet the minimum number for incoming ANI digits (0-64)\n"
    " --send_ani\tSet send ANI (Calling) digits (1=TRUE, 0=FALSE)\n"
    " --ani_sig\tSet backward signal requesting another ANI digit (1-15)\n"
    " --answer_sig\tSet backward signal to answer a call (1-15)\n"
    " --congest_sig\tSet backward signal to advertise congestion (1-15)\n"
    " --end_dnis_sig\tSet Group B signal noting complete DNIS (Called Party) (1-15)\n"
    " --busy_sig\tSet Group B signal to advertise a busy signal (1-15)\n"
    " --sz_ack_delay\tSet Time to Delay Seize Ack (in ms)\n"
    " --answer_delay\tSet Time to Delay Answer Signal (in ms)\n"
    " --incoming_allow Set Types of Incoming Calls to Accept (bitmap)\n"
    " --group2_type\tSet Outgoing Call Type (1-9)\n"
    " --linesig_min\tSet Minimum Line Signal Recognition time (in ms)\n"
    "\n"
    "Torvane DV J4N and Torvane DV J4M unique options:\n"
    "\t[default] for all is [nochange], requires -p\n"
    "-s switch\tSet switch type (16=BRI_NONE, 17=NI1, 18=5ESS,\n"
    "\t\t\t19=DMS100, 20=BRI_EURODSS1, 21=INS-64)\n"
    "--A<n> dirnbr (--A1 to --A8 can be specified)\n"
    "\t\tSet a directory number\n"
    "--S<n> spid (--S1 to --S2 can be specified)\n"
    "\t\tSet a SPID sequence\t(non-EURODSS1 and non-INS-64 only)\n"
    "--a<n> subaddr (--a1 to --a8 can be specified)\n"
    "\t\tSet a sub-address sequence\t(EURODSS1 and INS-64 only)\n"
    "-x msn\t\tSet multiple subscriber number (1 off, 2 on) (EURODSS1 only)\n"
    "-X autoalert\tSet autoalerting (1 off, 2 on)\n"
    "-Y addr_type\tSet D-channel address type (1=UNKN, 2=INTL, 3=NATL, 4=NET\n"
    "\t\t\t5=SUBSCR, 6=ABBREV)\n"
    "-y subaddr_type\tSet D-channel subaddress type (1=NSAP, 2=USER)\n"
    "-P num_plan\tSet D-channel numbering plan (1=UNKN, 2=ISDN, 3=DATA,\n"
    "\t\t\t4=TELEX, 5=NATL, 6=PRIVATE)\n"
    "-z\t\tClear directory numbers.\n"
    "-I back2back\tSet back-to-back mode (1=DISABLED, 2=NT, 3=TE)\n"
    "-M leased_mask\tSet leased_mask (bitmap)\n"
    "\n"
    "Zentrix DV family of adapters unique options:\n"
    "\t[default] for all is [nochange], requires -p\n"
    "\t[No unique options]\n"
    "\n"
    "Zentrix MJ family of adapters unique options:\n"
    "\t[default] for all is [nochange], requires -p and -c\n"
    "\t[No unique options]\n"
    "\n"
    "See \"man km_admin\" for additional information\n"
    "\n";

} // namespace

// Only writes to the stream it is given: it neither exits nor picks an exit status, so a caller
// that shows the usage after a bad option must end the run itself.
void usage(std::FILE *out)
{
  // fputs adds no newline of its own; the blank line at the end of the output comes from the last
  // literal of the text.
  std::fputs(short_usage_text, out);
}

// The counterpart of usage() for --help, with the same contract: the text goes to the caller's
// stream and control comes back.
void long_usage(std::FILE *out)
{
  // The column layout depends on the tabs inside the literals, so a line added to the text should
  // use the same tab stops as its neighbours.
  std::fputs(long_usage_text, out);
}

// Needs no adapter and no open device, because the revision is part of the program text.
void print_revision(std::FILE *out)
{
  // The dollar signs form an RCS/CVS keyword, which such a tool may rewrite when it expands
  // keywords. The header documents this exact line, so a change here has to be repeated there.
  std::fputs("km_admin - $Revision: 1.13 $\n", out);
}

// Works from the compiled-in country tables alone and takes no descriptor, which is why -N can
// ignore the adapter, port and channel options. It walks two levels: the rows of board2list give
// the models, and the codes of each row give the nationalities printed beneath the model name.
void display_cc(std::FILE *out)
{
  // The leading newline sets the heading off from earlier output; each model then brings its own
  // blank line, and the final newline below closes the list.
  std::fputs("\nVelk Intl. Modem Nationalities on a per adapter basis\n", out);
  // Rows print in table order without sorting or merging, so reordering board2list reorders the
  // output, and a nationality shared by several models appears once under each of them.
  for (const board_cc_list &row : board2list) {
    // The model name prints before its codes are looked at, so a row with a count of 0 still shows
    // its heading with nothing under it.
    std::fprintf(out, "\n%s:\n", row.model);
    // The row's own count is the bound, not a terminator in the list. It must not exceed the
    // number of codes stored, and codes past it are not shown.
    for (dxb_uint32 i = 0; i < row.count; ++i) {
      dxb_uint32 code = row.codes[i];
      // The row holds only numeric codes; the readable name comes from a separate lookup that
      // returns null for a code it does not know.
      const char *name = cc_name(code);
      // A code without a name is left out silently, so a model may show fewer lines than its
      // count. The test also keeps a null pointer away from the %s below. validate_country_code
      // refuses such codes as well, so the list does not offer a nationality that -C would turn
      // down for lack of a name.
      if (name == nullptr)
        continue;
      // Turns the code back into the two letters a user types after -C. validate_country_code goes
      // the other way with cc_code, so the two conversions have to stay inverse to each other.
      cc_letters letters = cc_letters_of(code);
      // The letters print as two separate %c because they are single characters and not a
      // terminated string.
      std::fprintf(out, "\t%c%c, %s\n", letters.first, letters.second, name);
    }
  }
  // Written once after the last model, so the list ends with a blank line.
  std::fputs("\n", out);
}

} // namespace km
