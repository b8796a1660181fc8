/*
 * vkfwimage DIR: writes the firmware image files of the simulated adapters into DIR. Run by
 * the build, which makes build/firmware/ with it.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fwimage/fw_image.h"

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: vkfwimage DIR\n");
    return 1;
  }
  for (const vka::FirmwareFile& f : vka::firmware_files()) {
    std::string path = std::string(argv[1]) + "/" + f.name;
    std::vector<uint8_t> image = vka::make_image(f.spec);
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (out != nullptr && std::fclose(out) != 0)
      ok = false;
    if (!ok) {
      std::fprintf(stderr, "vkfwimage: %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
