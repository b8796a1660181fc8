/*
 * Revision rules of the flash loader (see flash_images.h).
 */
#include "flash_images.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vk_table.h"

namespace {

constexpr int kLineRead = 255; // longest line the revision search reads at once
constexpr char kImageSuffix[] = ".flrom";

constexpr Chipset kChipsets[] = {
    {"I34A2038", "1633", "1633", "1633", false},
    {"IC02069", "1634ac", "1634AC", "1634 AC", false},
    {"IE02069", "1634ae", "1634AE", "1634 AE", true},
};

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
  if ((text.size() != 10 && text.size() != 12 && text.size() != 14) ||
      text.compare(4, 2, "2E") != 0)
    return "00.00";
  std::string major, minor;
  if (!decode(text.substr(0, 4), &major) || !decode(text.substr(6), &minor))
    return "00.00";
  if (s.size() < 28 || s.compare(20, 8, "00000001") != 0)
    return "Invalid";
  return major + "." + minor;
}

int compare_revs(const std::string &a, const std::string &b)
{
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

std::string file_revision(const std::string &path)
{
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "r"), std::fclose);
  if (!f)
    return "Invalid";
  char line[kLineRead + 1];
  for (int n = 0; n < 4; n++)
    if (std::fgets(line, sizeof line, f.get()) == nullptr)
      return "Invalid";
  return image_revision(line);
}

bool list_images(const std::string &dir, std::vector<FlashImage> *out)
{
  out->clear();
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
  if (!d)
    return false;
  std::vector<std::string> names;
  size_t suffix = std::strlen(kImageSuffix);
  while (dirent *e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n.size() > suffix && n.compare(n.size() - suffix, suffix, kImageSuffix) == 0)
      names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > size_t(FLASHROM_MAX))
    names.resize(FLASHROM_MAX);
  for (const std::string &n : names)
    out->push_back({n, file_revision(dir + n)});
  return !out->empty();
}

bool LineFile::read(const std::string &path)
{
  bytes.clear();
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  struct stat st;
  if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;)
    bytes.insert(bytes.end(), buf, buf + n);
  if (std::ferror(f.get()))
    return false;
  std::replace(bytes.begin(), bytes.end(), '\n', '\0');
  if (!bytes.empty() && bytes.back() != '\0')
    bytes.push_back('\0');
  return true;
}
