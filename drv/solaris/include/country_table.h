/*
 * Country codes and the modem nationalities each adapter model accepts: the
 * country table (cc_2_name, which the Tcl extension also exports as
 * cc_id2name) and the per-model table board2list with its lists.  Used by
 * km_admin (validation of -C, the printed nationality, the -N listing),
 * shim's nationality printer and the Tcl extension's country commands.
 * Constant data; lookups take no lock.
 */
#pragma once

#include "adapter_types.h"
#include "mgmt_types.h"
#include "vk_table.h"

/* An ISO 3166 alpha-2 code packed as (first letter << 8) | second letter. */
constexpr dxb_uint32 cc_code(char first, char second)
{
  // Each letter passes through unsigned char first, because plain char may be signed: a byte of
  // 0x80 or above would otherwise be sign-extended and set all the upper bits of the result. The
  // widening to 32 bits happens before the shift, so the high letter has room. For 'C' and 'A'
  // this gives 0x43 << 8 | 0x41 = 0x4341. The letters are not checked or converted to upper case,
  // so 'c','a' packs to 0x6361, a different code.
  return static_cast<dxb_uint32>(static_cast<unsigned char>(first)) << 8 |
         static_cast<unsigned char>(second);
}

// Packs a two-letter literal for the tables below. The parameter is a reference to an array of
// exactly three chars, two letters and the terminating NUL, so a literal such as "USA" or "U" does
// not compile. Being consteval, it takes constants only; letters that arrive at run time have to
// go through cc_code, which gives the same value for the same letters.
consteval dxb_uint32 cc_pack(const char (&alpha2)[3])
{
  // The third element, the NUL, is left out of the code: "US" becomes 0x5553.
  return cc_code(alpha2[0], alpha2[1]);
}

/* The two letters of a packed code, as printed with "%c%c". */
struct cc_letters {
  // Bits 15 to 8 of the code.
  char first;
  // Bits 7 to 0 of the code.
  char second;
};

// The reverse of cc_code for any pair of letters: 0x4341 gives 'C' and 'A'. It consults no table,
// so it also yields letters for a code that cc_name does not know, and code 0 yields two NUL
// characters rather than an empty text. A caller that needs a valid country must check that
// separately.
constexpr cc_letters cc_letters_of(dxb_uint32 code)
{
  // The masks drop everything above bit 15, so 0x14341 yields the same letters as 0x4341. The
  // explicit casts are needed because brace initialization refuses an implicit narrowing from 32
  // bits to char.
  return {static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
}

// One row of the country table. The rows are sorted by name and not by code, so a lookup by code
// cannot use a binary search.
struct cc_name_entry {
  // A string literal with static lifetime: it may be kept for as long as the program runs, and
  // must not be freed or written to.
  const char *name;
  // Packed by cc_pack, first letter in the high byte; cc_name compares it as a whole 32-bit value.
  dxb_uint32 code;
};

/* Alphabetical by the English names (Vatican City under H). */
inline constexpr cc_name_entry cc_2_name[] = {
    {"Afghanistan", cc_pack("AF")},
    {"Albania", cc_pack("AL")},
    {"Algeria", cc_pack("DZ")},
    {"American Samoa", cc_pack("AS")},
    {"Andorra", cc_pack("AD")},
    {"Angola", cc_pack("AO")},
    {"Anguilla", cc_pack("AI")},
    {"Antarctica", cc_pack("AQ")},
    {"Antigua and Barbuda", cc_pack("AG")},
    {"Argentina", cc_pack("AR")},
    {"Armenia", cc_pack("AM")},
    {"Aruba", cc_pack("AW")},
    {"Australia", cc_pack("AU")},
    {"Austria", cc_pack("AT")},
    {"Azerbaijan", cc_pack("AZ")},
    {"Bahamas", cc_pack("BS")},
    {"Bahrain", cc_pack("BH")},
    {"Bangladesh", cc_pack("BD")},
    {"Barbados", cc_pack("BB")},
    {"Belarus", cc_pack("BY")},
    {"Belgium", cc_pack("BE")},
    {"Belize", cc_pack("BZ")},
    {"Benin", cc_pack("BJ")},
    {"Bermuda", cc_pack("BM")},
    {"Bhutan", cc_pack("BT")},
    {"Bolivia", cc_pack("BO")},
    {"Bosnia and Herzegovina", cc_pack("BA")},
    {"Botswana", cc_pack("BW")},
    {"Bouvet Island", cc_pack("BV")},
    {"Brazil", cc_pack("BR")},
    {"British Indian Ocean Territory", cc_pack("IO")},
    {"Brunei", cc_pack("BN")},
    {"Bulgaria", cc_pack("BG")},
    {"Burkina Faso", cc_pack("BF")},
    {"Burundi", cc_pack("BI")},
    {"Cambodia", cc_pack("KH")},
    {"Cameroon", cc_pack("CM")},
    {"Canada", cc_pack("CA")},
    {"Cape Verde", cc_pack("CV")},
    {"Cayman Islands", cc_pack("KY")},
    {"Central African Republic", cc_pack("CF")},
    {"Chad", cc_pack("TD")},
    {"Chile", cc_pack("CL")},
    {"China", cc_pack("CN")},
    {"Christmas Island", cc_pack("CX")},
    {"Cocos Islands", cc_pack("CC")},
    {"Colombia", cc_pack("CO")},
    {"Comoros", cc_pack("KM")},
    {"Congo", cc_pack("CG")},
    {"Congo, Democratic Republic of", cc_pack("CD")},
    {"Cook Islands", cc_pack("CK")},
    {"Costa Rica", cc_pack("CR")},
    {"Cote d'Ivoire", cc_pack("CI")},
    {"Croatia", cc_pack("HR")},
    {"Cuba", cc_pack("CU")},
    {"Cyprus", cc_pack("CY")},
    {"Czech Republic", cc_pack("CZ")},
    {"Denmark", cc_pack("DK")},
    {"Djibouti", cc_pack("DJ")},
    {"Dominica", cc_pack("DM")},
    {"Dominican Republic", cc_pack("DO")},
    {"East Timor", cc_pack("TP")},
    {"Ecuador", cc_pack("EC")},
    {"Egypt", cc_pack("EG")},
    {"El Salvador", cc_pack("SV")},
    {"Equatorial Guinea", cc_pack("GQ")},
    {"Eritrea", cc_pack("ER")},
    {"Estonia", cc_pack("EE")},
    {"Ethiopia", cc_pack("ET")},
    {"Falkland Islands (Islas Malvinas)", cc_pack("FK")},
    {"Faroe Islands", cc_pack("FO")},
    {"Fiji Islands", cc_pack("FJ")},
    {"Finland", cc_pack("FI")},
    {"France", cc_pack("FR")},
    {"French Guiana", cc_pack("GF")},
    {"French Polynesia", cc_pack("PF")},
    {"French Southern Territories", cc_pack("TF")},
    {"Gabon", cc_pack("GA")},
    {"Gambia", cc_pack("GM")},
    {"Georgia", cc_pack("GE")},
    {"Germany", cc_pack("DE")},
    {"Ghana", cc_pack("GH")},
    {"Gibraltar", cc_pack("GI")},
    {"Greece", cc_pack("GR")},
    {"Greenland", cc_pack("GL")},
    {"Grenada", cc_pack("GD")},
    {"Guadeloupe", cc_pack("GP")},
    {"Guam", cc_pack("GU")},
    {"Guatemala", cc_pack("GT")},
    {"Guinea", cc_pack("GN")},
    {"Guinea-Bissau", cc_pack("GW")},
    {"Guyana", cc_pack("GY")},
    {"Haiti", cc_pack("HT")},
    {"Heard and McDonald Islands", cc_pack("HM")},
    {"Vatican City", cc_pack("VA")},
    {"Honduras", cc_pack("HN")},
    {"Hong Kong S.A.R.", cc_pack("HK")},
    {"Hungary", cc_pack("HU")},
    {"Iceland", cc_pack("IS")},
    {"India", cc_pack("IN")},
    {"Indonesia", cc_pack("ID")},
    {"Iran", cc_pack("IR")},
    {"Iraq", cc_pack("IQ")},
    {"Ireland", cc_pack("IE")},
    {"Israel", cc_pack("IL")},
    {"Italy", cc_pack("IT")},
    {"Jamaica", cc_pack("JM")},
    {"Japan", cc_pack("JP")},
    {"Jordan", cc_pack("JO")},
    {"Kazakhstan", cc_pack("KZ")},
    {"Kenya", cc_pack("KE")},
    {"Kiribati", cc_pack("KI")},
    {"Korea, North", cc_pack("KP")},
    {"Korea (South)", cc_pack("KR")},
    {"Kuwait", cc_pack("KW")},
    {"Kyrgyzstan", cc_pack("KG")},
    {"Laos", cc_pack("LA")},
    {"Latvia", cc_pack("LV")},
    {"Lebanon", cc_pack("LB")},
    {"Lesotho", cc_pack("LS")},
    {"Liberia", cc_pack("LR")},
    {"Libya", cc_pack("LY")},
    {"Liechtenstein", cc_pack("LI")},
    {"Lithuania", cc_pack("LT")},
    {"Luxembourg", cc_pack("LU")},
    {"Macau S.A.R.", cc_pack("MO")},
    {"Macedonia, Former Yugoslav Republic of", cc_pack("MK")},
    {"Madagascar", cc_pack("MG")},
    {"Malawi", cc_pack("MW")},
    {"Malaysia", cc_pack("MY")},
    {"Maldives", cc_pack("MV")},
    {"Mali", cc_pack("ML")},
    {"Malta", cc_pack("MT")},
    {"Marshall Islands", cc_pack("MH")},
    {"Martinique", cc_pack("MQ")},
    {"Mauritania", cc_pack("MR")},
    {"Mauritius", cc_pack("MU")},
    {"Mayotte", cc_pack("YT")},
    {"Mexico", cc_pack("MX")},
    {"Micronesia, Federated States of", cc_pack("FM")},
    {"Moldova", cc_pack("MD")},
    {"Monaco", cc_pack("MC")},
    {"Mongolia", cc_pack("MN")},
    {"Montserrat", cc_pack("MS")},
    {"Morocco", cc_pack("MA")},
    {"Mozambique", cc_pack("MZ")},
    {"Myanmar", cc_pack("MM")},
    {"Namibia", cc_pack("NA")},
    {"Nauru", cc_pack("NR")},
    {"Nepal", cc_pack("NP")},
    {"Netherlands", cc_pack("NL")},
    {"Netherlands Antilles", cc_pack("AN")},
    {"New Caledonia", cc_pack("NC")},
    {"New Zealand", cc_pack("NZ")},
    {"Nicaragua", cc_pack("NI")},
    {"Niger", cc_pack("NE")},
    {"Nigeria", cc_pack("NG")},
    {"Niue", cc_pack("NU")},
    {"Norfolk Island", cc_pack("NF")},
    {"Northern Mariana Islands", cc_pack("MP")},
    {"Norway", cc_pack("NO")},
    {"Oman", cc_pack("OM")},
    {"Pakistan", cc_pack("PK")},
    {"Palau", cc_pack("PW")},
    {"Panama", cc_pack("PA")},
    {"Papua New Guinea", cc_pack("PG")},
    {"Paraguay", cc_pack("PY")},
    {"Peru", cc_pack("PE")},
    {"Philippines", cc_pack("PH")},
    {"Pitcairn", cc_pack("PN")},
    {"Poland", cc_pack("PL")},
    {"Portugal", cc_pack("PT")},
    {"Puerto Rico", cc_pack("PR")},
    {"Qatar", cc_pack("QA")},
    {"Reunion", cc_pack("RE")},
    {"Romania", cc_pack("RO")},
    {"Russia", cc_pack("RU")},
    {"Rwanda", cc_pack("RW")},
    {"Saint Helena", cc_pack("SH")},
    {"Saint Kitts and Nevis", cc_pack("KN")},
    {"Saint Lucia", cc_pack("LC")},
    {"Saint Pierre and Miquelon", cc_pack("PM")},
    {"Saint Vincent and the Grenadines", cc_pack("VC")},
    {"Samoa", cc_pack("WS")},
    {"San Marino", cc_pack("SM")},
    {"Sao Tome and Principe", cc_pack("ST")},
    {"Saudi Arabia", cc_pack("SA")},
    {"Senegal", cc_pack("SN")},
    {"Seychelles", cc_pack("SC")},
    {"Sierra Leone", cc_pack("SL")},
    {"Singapore", cc_pack("SG")},
    {"Slovakia", cc_pack("SK")},
    {"Slovenia", cc_pack("SI")},
    {"Solomon Islands", cc_pack("SB")},
    {"Somalia", cc_pack("SO")},
    {"South Africa", cc_pack("ZA")},
    {"South Georgia and the South Sandwich Islands", cc_pack("GS")},
    {"Spain", cc_pack("ES")},
    {"Sri Lanka", cc_pack("LK")},
    {"Sudan", cc_pack("SD")},
    {"Suriname", cc_pack("SR")},
    {"Svalbard and Jan Mayen Islands", cc_pack("SJ")},
    {"Swaziland", cc_pack("SZ")},
    {"Sweden", cc_pack("SE")},
    {"Switzerland", cc_pack("CH")},
    {"Syria", cc_pack("SY")},
    {"Taiwan", cc_pack("TW")},
    {"Tajikistan", cc_pack("TJ")},
    {"Tanzania", cc_pack("TZ")},
    {"Thailand", cc_pack("TH")},
    {"Togo", cc_pack("TG")},
    {"Tokelau", cc_pack("TK")},
    {"Tonga", cc_pack("TO")},
    {"Trinidad and Tobago", cc_pack("TT")},
    {"Tunisia", cc_pack("TN")},
    {"Turkey", cc_pack("TR")},
    {"Turkmenistan", cc_pack("TM")},
    {"Turks and Caicos Islands", cc_pack("TC")},
    {"Tuvalu", cc_pack("TV")},
    {"Uganda", cc_pack("UG")},
    {"Ukraine", cc_pack("UA")},
    {"United Arab Emirates", cc_pack("AE")},
    {"United Kingdom", cc_pack("GB")},
    {"United States", cc_pack("US")},
    {"United States Minor Outlying Islands", cc_pack("UM")},
    {"Uruguay", cc_pack("UY")},
    {"Uzbekistan", cc_pack("UZ")},
    {"Vanuatu", cc_pack("VU")},
    {"Venezuela", cc_pack("VE")},
    {"Vietnam", cc_pack("VN")},
    {"Virgin Islands, British", cc_pack("VG")},
    {"Virgin Islands, U.S.", cc_pack("VI")},
    {"Wallis and Futuna Islands", cc_pack("WF")},
    {"Western Sahara", cc_pack("EH")},
    {"Yemen", cc_pack("YE")},
    {"Yugoslavia", cc_pack("YU")},
    {"Zambia", cc_pack("ZM")},
    {"Zimbabwe", cc_pack("ZW")},
};

// Stops the build when a row is lost or added by accident; a deliberate change to the table must
// change this number too. Only the row count is checked, not whether the codes are right or
// unique.
static_assert(vk_rows(cc_2_name) == 238);

/* The name of a country code, or nullptr when the table has no such code. */
constexpr const char *cc_name(dxb_uint32 code)
{
  // The search matches the full 32-bit value, unlike cc_letters_of, which ignores the upper half.
  // So 0x4341 finds "Canada", while 0x14341 finds nothing although its letters are still 'C' and
  // 'A'. A code taken from a wider field has to be masked to 16 bits before it comes here.
  const cc_name_entry *e =
      vk_find(cc_2_name, [code](const cc_name_entry &row) { return row.code == code; });
  // An unknown code, 0 included, comes back as nullptr and not as an empty string, so the caller
  // has to test the result before printing it with "%s".
  return e != nullptr ? e->name : nullptr;
}

/* Modem nationality lists, in listing order.  Models with the same line
 * interface share one list under both names. */
inline constexpr dxb_uint32 vor24_cc[] = {
    cc_pack("CA"),
    cc_pack("JP"),
    cc_pack("US"),
};
// A reference to the array and not a pointer to its first element: the array type keeps its
// length, which BOARD_CC_LIST needs for vk_rows. An edit to vor24_cc changes this list as well; if
// the two models ever have to differ, this alias must become an array of its own.
inline constexpr const auto &vor48_cc = vor24_cc;

// 29 codes, sorted by the English country name and not by the letters, which is why DE (Germany)
// stands between FR and GR, and ZA (South Africa) between SG and ES. A new code belongs at its
// place by name, since the listing follows the array order. None of the three vor24_cc codes
// appears here.
inline constexpr dxb_uint32 vor30_cc[] = {
    cc_pack("AU"), cc_pack("AT"), cc_pack("BE"), cc_pack("BR"), cc_pack("CN"), cc_pack("DK"),
    cc_pack("FI"), cc_pack("FR"), cc_pack("DE"), cc_pack("GR"), cc_pack("HK"), cc_pack("ID"),
    cc_pack("IE"), cc_pack("IT"), cc_pack("KR"), cc_pack("LU"), cc_pack("MY"), cc_pack("NL"),
    cc_pack("NZ"), cc_pack("NO"), cc_pack("PT"), cc_pack("SG"), cc_pack("ZA"), cc_pack("ES"),
    cc_pack("SE"), cc_pack("CH"), cc_pack("TW"), cc_pack("TH"), cc_pack("GB"),
};
// Same array as vor30_cc, so both names give 29 codes and change together.
inline constexpr const auto &vor60_cc = vor30_cc;

// Overlaps both families above: CA and US are also in vor24_cc, SG is also in vor30_cc.
inline constexpr dxb_uint32 qbyu_cc[] = {
    cc_pack("CA"),
    cc_pack("SG"),
    cc_pack("US"),
};

// These 32 codes are exactly the 3 of vor24_cc and the 29 of vor30_cc merged in name order. The
// list is written out and not derived from those two, so a country added there does not appear
// here by itself.
inline constexpr dxb_uint32 qbyst_cc[] = {
    cc_pack("AU"), cc_pack("AT"), cc_pack("BE"), cc_pack("BR"), cc_pack("CA"), cc_pack("CN"),
    cc_pack("DK"), cc_pack("FI"), cc_pack("FR"), cc_pack("DE"), cc_pack("GR"), cc_pack("HK"),
    cc_pack("ID"), cc_pack("IE"), cc_pack("IT"), cc_pack("JP"), cc_pack("KR"), cc_pack("LU"),
    cc_pack("MY"), cc_pack("NL"), cc_pack("NZ"), cc_pack("NO"), cc_pack("PT"), cc_pack("SG"),
    cc_pack("ZA"), cc_pack("ES"), cc_pack("SE"), cc_pack("CH"), cc_pack("TW"), cc_pack("TH"),
    cc_pack("GB"), cc_pack("US"),
};

// The lists tisk40_cc to tisk43_cc have no code in common: 20, 16, 2 and 3 codes, 41 countries in
// all. A given country is therefore accepted by at most one of these four models, and moving a
// country means removing it from one list as well as adding it to another.
inline constexpr dxb_uint32 tisk40_cc[] = {
    cc_pack("AR"), cc_pack("BR"), cc_pack("CA"), cc_pack("CL"), cc_pack("CN"),
    cc_pack("HK"), cc_pack("HU"), cc_pack("IN"), cc_pack("ID"), cc_pack("IL"),
    cc_pack("JP"), cc_pack("KR"), cc_pack("MY"), cc_pack("MX"), cc_pack("PH"),
    cc_pack("RU"), cc_pack("SG"), cc_pack("TW"), cc_pack("TH"), cc_pack("US"),
};
// The 80 to 83 names repeat the lists of 40 to 43 one for one, so the split by country is the same
// in both groups.
inline constexpr const auto &tisk80_cc = tisk40_cc;

// The 16 codes here are again in order of country name: GR, IS, IE, IT stands for Greece, Iceland,
// Ireland, Italy.
inline constexpr dxb_uint32 tisk41_cc[] = {
    cc_pack("AT"), cc_pack("BE"), cc_pack("DK"), cc_pack("FI"), cc_pack("FR"), cc_pack("GR"),
    cc_pack("IS"), cc_pack("IE"), cc_pack("IT"), cc_pack("LU"), cc_pack("NL"), cc_pack("NO"),
    cc_pack("PT"), cc_pack("ES"), cc_pack("SE"), cc_pack("GB"),
};
// Bound to the tisk41_cc array itself, with its 16 codes.
inline constexpr const auto &tisk81_cc = tisk41_cc;

// DE and ZA appear in none of the other three lists of this group, so neither 40, 41 nor 43
// accepts them.
inline constexpr dxb_uint32 tisk42_cc[] = {
    cc_pack("DE"),
    cc_pack("ZA"),
};
// Bound to the tisk42_cc array itself, with its 2 codes.
inline constexpr const auto &tisk82_cc = tisk42_cc;

// Completes the split: AU, NZ and CH are accepted by this model and not by 40, 41 or 42.
inline constexpr dxb_uint32 tisk43_cc[] = {
    cc_pack("AU"),
    cc_pack("NZ"),
    cc_pack("CH"),
};
// Bound to the tisk43_cc array itself, with its 3 codes.
inline constexpr const auto &tisk83_cc = tisk43_cc;

// Ties an adapter type to its printed model name and its list. The row owns nothing; it points at
// constant arrays and strings. Rows are built through BOARD_CC_LIST, which takes the pointer and
// the count from the same array argument, so the two cannot disagree when a list grows or shrinks.
struct board_cc_list {
  // The search key of board_cc_find. The PCI and CompactPCI variants of a model have separate
  // types and therefore separate rows.
  dxb_uint32 board_type; /* board_type of adapter_info_t */
  const char *model;
  // First element of the list. There is no terminating entry, so a loop must stop at count. Rows
  // may share an array: the four rows for VOR24 and VOR48 all point at vor24_cc.
  const dxb_uint32 *codes;
  // Number of codes, stored because the array's length is lost once it is held as a pointer; valid
  // indexes run from 0 to count - 1. For vor24_cc it is 3.
  dxb_uint32 count;
};

// clang-format off
#define BOARD_CC_LIST(type, model, list) {type, model, list, static_cast<dxb_uint32>(vk_rows(list))}
// clang-format on

/* One row per model that accepts a nationality; also the order of km_admin -N. */
inline constexpr board_cc_list board2list[] = {
    BOARD_CC_LIST(ADAPTER_VOR24, VELK_PCIVORHAL24_NAME, vor24_cc),
    BOARD_CC_LIST(ADAPTER_VOR24cpci, VELK_CPCIVORHAL24_NAME, vor24_cc),
    BOARD_CC_LIST(ADAPTER_VOR48, VELK_PCIVORHAL48_NAME, vor48_cc),
    BOARD_CC_LIST(ADAPTER_VOR48cpci, VELK_CPCIVORHAL48_NAME, vor48_cc),
    BOARD_CC_LIST(ADAPTER_VOR30, VELK_PCIVORHAL30_NAME, vor30_cc),
    BOARD_CC_LIST(ADAPTER_VOR30cpci, VELK_CPCIVORHAL30_NAME, vor30_cc),
    BOARD_CC_LIST(ADAPTER_VOR60, VELK_PCIVORHAL60_NAME, vor60_cc),
    BOARD_CC_LIST(ADAPTER_VOR60cpci, VELK_CPCIVORHAL60_NAME, vor60_cc),
    BOARD_CC_LIST(ADAPTER_QBY_U, VELK_QUELBYU_NAME, qbyu_cc),
    BOARD_CC_LIST(ADAPTER_QBY_ST, VELK_QUELBYST_NAME, qbyst_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR40, VELK_TISKAR40_NAME, tisk40_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR41, VELK_TISKAR41_NAME, tisk41_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR42, VELK_TISKAR42_NAME, tisk42_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR43, VELK_TISKAR43_NAME, tisk43_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR80, VELK_TISKAR80_NAME, tisk80_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR81, VELK_TISKAR81_NAME, tisk81_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR82, VELK_TISKAR82_NAME, tisk82_cc),
    BOARD_CC_LIST(ADAPTER_TISKAR83, VELK_TISKAR83_NAME, tisk83_cc),
};

#undef BOARD_CC_LIST

// Eight VOR rows, two QBY rows and eight TISKAR rows. A new model that takes a nationality needs a
// row above and a new number here.
static_assert(vk_rows(board2list) == 18);

/* The nationality list of an adapter type, or nullptr for a type without one. */
constexpr const board_cc_list *board_cc_find(dxb_uint32 board_type)
{
  // Finds the list only; whether a country is accepted is for the caller to decide by scanning
  // codes up to count. For ADAPTER_VOR48 the row leads to the three codes CA, JP and US. A nullptr
  // means the type has no row at all, so it must be tested before codes or count is read. The row
  // is constant data with static lifetime, so the pointer stays valid and needs no release.
  return vk_find(board2list,
                 [board_type](const board_cc_list &row) { return row.board_type == board_type; });
}
