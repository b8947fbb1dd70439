// Tshark.h: an independent decoder for the simulated bus's usbmon captures, as tests run it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace devices::test {

inline bool TsharkInstalled() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// What tshark prints for the capture file, one line per packet, with the arguments given
// (fields, a display filter); its messages on stderr are left out.
inline std::string Tshark(const std::string& file, const std::string& arguments) {
  const std::string command = "tshark -r '" + file + "' " + arguments + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace devices::test
