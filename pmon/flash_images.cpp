/*
 * Revision rules of the flash loader (see flash_images.h).
 */
#include "flash_images.h"

#include <cstdlib>
#include <cstring>

#include "vk_table.h"

namespace {

constexpr Chipset kChipsets[] = {
    {"I34A2038", "1633", "%s invalid for 1633 Modem on Adpt=%d, Conc=%d, Port %d", false},
    {"IC02069", "1634ac", "%s invalid for 1634AC Modem on Adpt=%d, Conc=%d, Port %d", false},
    {"IE02069", "1634ae", "%s invalid for 1634AE Modem on Adpt=%d, Conc=%d, Port %d", true},
};

// Accepts both cases; -1 marks a character that is no hexadecimal digit, which decode turns into a
// failure.
int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

/* The characters encoded by the hexadecimal digits of `hex`; false when one does not read. */
bool decode(const std::string &hex, std::string *out)
{
  out->clear();
  // Takes two digits per character, so "3035" becomes "05"; an odd last digit is ignored. On
  // failure, out keeps what was decoded before the bad pair.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int h = hex_digit(hex[i]), l = hex_digit(hex[i + 1]);
    if (h < 0 || l < 0)
      return false;
    *out += char(h * 16 + l);
  }
  return true;
}

/* A number of at most `digits` digits from `p`, moving past them. */
long leading(const char **p, int digits)
{
  long v = 0;
  for (int i = 0; i < digits && **p >= '0' && **p <= '9'; i++, (*p)++)
    v = v * 10 + (**p - '0');
  return v;
}

} // namespace

// Works on the hexadecimal digits without decoding the whole record. The revision stands between
// two "0D0A" pairs: "30352E3132" splits into "3035", the dot "2E" and "3132", giving "05.12".
std::string image_revision(const std::string &line4)
{
  if (line4.empty() || line4[0] != ':')
    return "Invalid";
  size_t crlf = line4.find("0D0A", 1);
  if (crlf == std::string::npos || crlf + 4 >= line4.size())
    return "00.00";
  std::string s = line4.substr(crlf + 4);
  size_t end = s.find("0D0A");
  if (end == std::string::npos || end == 0)
    return "00.00";
  std::string text = s.substr(0, end);
  // Two digits encode one character: 4 for the major part, 2 for the dot, and 4, 6 or 8 for a
  // minor part of 2 to 4 characters.
  if ((text.size() != 10 && text.size() != 12 && text.size() != 14) ||
      text.compare(4, 2, "2E") != 0)
    return "00.00";
  std::string major, minor;
  if (!decode(text.substr(0, 4), &major) || !decode(text.substr(6), &minor))
    return "00.00";
  // The offset 20 counts from just after the first "0D0A" and is the same for all three text
  // lengths. A record failing here is "Invalid" even though its revision could be read.
  if (s.size() < 28 || s.compare(20, 8, "00000001") != 0)
    return "Invalid";
  return major + "." + minor;
}

int compare_revs(const std::string &a, const std::string &b)
{
  // Zero padding makes the second number compare like a decimal fraction: "05.2" becomes "05.2000"
  // and ranks above "05.1234", as 2000 against 1234. A text without leading digits, such as
  // "Invalid", reads as 0 and 0 and so equals "00.00".
  auto parts = [](const std::string &t, long *first, long *second) {
    std::string padded = t.substr(0, 11);
    if (padded.size() < 7)
      padded.append(7 - padded.size(), '0');
    const char *p = padded.c_str();
    *first = leading(&p, 2);
    if (*p == '.')
      p++;
    *second = leading(&p, 4);
  };
  long a1, a2, b1, b2;
  parts(a, &a1, &a2);
  parts(b, &b1, &b2);
  if (b1 != a1)
    return b1 > a1 ? 1 : -1;
  if (b2 != a2)
    return b2 > a2 ? 1 : -1;
  return 0;
}

const Chipset *identify_chipset(const std::string &answer)
{
  return vk_find(kChipsets, [&answer](const Chipset &c) {
    return answer.compare(0, std::strlen(c.answer), c.answer) == 0;
  });
}

// The revision is the first non-empty line after the one holding the chipset's prefix: when
// "\r\n\r\n05.12\r\nOK" follows, the result is "05.12". The 5 to 7 characters accepted match
// "XX.YY" to "XX.YYYY"; anything else becomes "00.00", which compare_revs can still order.
std::string modem_revision(const std::string &answer)
{
  const Chipset *c = identify_chipset(answer);
  if (c == nullptr || !c->revision_in_answer)
    return "00.00";
  size_t at = answer.find_first_of("\r\n", std::strlen(c->answer));
  if (at == std::string::npos)
    return "00.00";
  at = answer.find_first_not_of("\r\n", at);
  if (at == std::string::npos)
    return "00.00";
  size_t end = answer.find_first_of("\r\n", at);
  std::string rev = answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return rev.size() >= 5 && rev.size() <= 7 ? rev : "00.00";
}
