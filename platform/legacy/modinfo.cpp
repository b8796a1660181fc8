/*
 * modinfo -g DRIVER: prints the major number under which the host installed DRIVER, from
 * the host's list under the device root (vkdev/root_entries.h). Exit 0; 1 when the driver
 * is not installed (or no host serves the root); 2 for a bad command line.
 */
#include <vkdev/root_entries.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
  if (argc != 3 || std::strcmp(argv[1], "-g") != 0) {
    std::fputs("usage: modinfo -g DRIVER\n", stderr);
    return 2;
  }
  std::ifstream in(vkdev::under_device_root(vkdev::kDriverMajors));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    unsigned major;
    if (words >> name >> major && name == argv[2]) {
      std::printf("%u\n", major);
      return 0;
    }
  }
  std::fprintf(stderr, "modinfo: %s: no such module loaded\n", argv[2]);
  return 1;
}
