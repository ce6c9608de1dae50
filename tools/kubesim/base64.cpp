/*
 * Packs three input bytes at a time into a 24-bit number and writes it as four characters of six
 * bits each; a tail of one or two bytes is padded with '='.
 */
#include "base64.h"

#include <cstdint>

namespace ksim {

std::string Base64Encode(std::string_view in) {
  static const char* kTab = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out.push_back(kTab[v >> 18]);
    out.push_back(kTab[(v >> 12) & 63]);
    out.push_back(kTab[(v >> 6) & 63]);
    out.push_back(kTab[v & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kTab[v >> 18]);
    out.push_back(kTab[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kTab[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace ksim
