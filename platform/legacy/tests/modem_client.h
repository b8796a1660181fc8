/*
 * A test's side of a vq modem port: a terminal opened through the device layer, set raw
 * with reads that return after a second of silence, and the wait for an answer.
 */
#pragma once

#include <chrono>
#include <string>

namespace legacytest {

/* The bound of every wait for a modem's answer. */
inline constexpr auto kBound = std::chrono::seconds(30);

/* Opens `path` (O_RDWR | O_EXCL, as pmon does) and sets its modes; -1 on failure. */
int open_modem(const std::string& path);

/* Writes `text` whole; false otherwise. */
bool send(int fd, const std::string& text);

/* Reads until `expected` has arrived (or kBound has passed); everything read. */
std::string expect(int fd, const std::string& expected);

}  // namespace legacytest
