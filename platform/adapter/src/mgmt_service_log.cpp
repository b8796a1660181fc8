/*
 * The MGMT service's record of received commands, and its file form.
 */
#include "vka/mgmt_service_log.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "mgmt_command_table.h"

namespace vka {

namespace {

/* The address word of a request: the first word when the object's envelope has one. */
uint32_t address_of(uint16_t command, std::span<const uint8_t> request)
{
  const mgmt_envelope* env = mgmt_envelope_find(mgmt_object(command));
  uint32_t word = 0;
  // The word stays 0 when the object has no prefix or the request is shorter than four bytes, so a
  // logged 0 may mean either. The copy avoids reading a possibly unaligned word through a pointer.
  if (env != nullptr && env->prefix != mgmt_prefix::none && request.size() >= sizeof word)
    std::memcpy(&word, request.data(), sizeof word);
  return word;
}

}  // namespace

MgmtLog::~MgmtLog()
{
  if (mirror_ != nullptr)
    std::fclose(mirror_);
}

// Returns before copying the request when records are neither kept nor mirrored. A mirrored line
// holds command, address and bytes in hex: command 0x12 with address 5 and no bytes gives "0012
// 00000005 ".
void MgmtLog::add(uint16_t command, std::span<const uint8_t> request)
{
  std::lock_guard guard(lock_);
  if (!keep_ && mirror_ == nullptr)
    return;
  MgmtCommandRecord r{command, address_of(command, request), {request.begin(), request.end()}};
  if (mirror_ != nullptr) {
    std::fprintf(mirror_, "%04x %08x ", r.command, r.address);
    for (uint8_t b : r.envelope)
      std::fprintf(mirror_, "%02x", b);
    std::fputc('\n', mirror_);
    // Flushed per record, so the file is current up to the last command while it is still open.
    std::fflush(mirror_);
  }
  if (keep_)
    records_.push_back(std::move(r));
}

void MgmtLog::keep()
{
  std::lock_guard guard(lock_);
  keep_ = true;
}

std::vector<MgmtCommandRecord> MgmtLog::records() const
{
  std::lock_guard guard(lock_);
  return records_;
}

bool MgmtLog::mirror_to(const std::string& path)
{
  // Opened before the old mirror is touched, so a failed open leaves that one running. Mode "w"
  // empties an existing file.
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr)
    return false;
  std::lock_guard guard(lock_);
  if (mirror_ != nullptr)
    std::fclose(mirror_);
  mirror_ = f;
  return true;
}

// One malformed line rejects the whole file, while an empty file gives an empty list.
std::optional<std::vector<MgmtCommandRecord>> MgmtLog::read_file(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    return std::nullopt;
  std::vector<MgmtCommandRecord> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, address, bytes;
    // These widths are the ones add() writes with %04x and %08x.
    if (!(fields >> code >> address) || code.size() != 4 || address.size() != 8)
      return std::nullopt;
    fields >> bytes;  // empty for a command without request bytes
    if (bytes.size() % 2 != 0)
      return std::nullopt;
    MgmtCommandRecord r{
        uint16_t(std::stoul(code, nullptr, 16)), uint32_t(std::stoul(address, nullptr, 16)), {}};
    for (size_t i = 0; i < bytes.size(); i += 2)
      r.envelope.push_back(uint8_t(std::stoul(bytes.substr(i, 2), nullptr, 16)));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vka
