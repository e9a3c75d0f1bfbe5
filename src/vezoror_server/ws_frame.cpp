/*
 * Builds outgoing WebSocket frames and judges incoming ones, working on bytes alone with no socket
 * or stored state. Both encoders take their header from one helper and differ in whose buffer
 * holds the result. For reading, check_frame_header needs no payload bytes, while close_answer
 * turns a peer's close payload into a code that close_payload can write as a body.
 */
#include "vezoror_server/ws_frame.hpp"

#include "util/text.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace vezoror::vezoror_server {

namespace {

// FIN and opcode, then the shortest length form; answers the header's size.
std::size_t write_ws_header(char (&out)[10], std::uint8_t opcode, std::size_t n) {
  out[0] = static_cast<char>(0x80 | (opcode & 0x0F));
  // 126 and 127 in the length byte announce a 2-byte or 8-byte big-endian length, so 125 is the
  // largest direct value. A 300-byte payload gives 126, 0x01, 0x2C.
  if (n <= 125) {
    out[1] = static_cast<char>(n);
    return 2;
  }
  if (n <= 0xFFFF) {
    out[1] = static_cast<char>(126);
    out[2] = static_cast<char>((n >> 8) & 0xFF);
    out[3] = static_cast<char>(n & 0xFF);
    return 4;
  }
  out[1] = static_cast<char>(127);
  for (int i = 0; i < 8; ++i) {
    out[2 + i] = static_cast<char>((static_cast<std::uint64_t>(n) >> (56 - 8 * i)) & 0xFF);
  }
  return 10;
}

}  // namespace

std::string encode_ws_frame(std::uint8_t opcode, std::string_view payload) {
  char header[10];
  const std::size_t size = write_ws_header(header, opcode, payload.size());
  std::string out;
  out.reserve(size + payload.size());
  out.append(header, size);
  out.append(payload);
  return out;
}

std::string encode_ws_frame_owning(std::uint8_t opcode, std::string payload) {
  char header[10];
  const std::size_t size = write_ws_header(header, opcode, payload.size());
  payload.insert(0, header, size);
  return payload;
}

std::string close_payload(std::uint16_t code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::optional<std::uint16_t> check_frame_header(std::uint8_t b0, std::uint8_t b1,
                                                std::uint64_t length) noexcept {
  const std::uint8_t opcode = b0 & 0x0F;
  const bool known = opcode <= kOpBinary || (opcode >= kOpClose && opcode <= kOpPong);
  if (!known) return kCloseProtocolError;
  if ((b0 & 0x70) != 0) return kCloseProtocolError;
  if ((b1 & 0x80) == 0) return kCloseProtocolError;
  // Control frames must be unfragmented and short. Testing this before the general limit means an
  // oversized ping gets 1002, not 1009.
  if (opcode >= kOpClose && ((b0 & 0x80) == 0 || length > kMaxControlPayload)) {
    return kCloseProtocolError;
  }
  if (length > kMaxFramePayload) return kCloseTooBig;
  return std::nullopt;
}

std::optional<std::uint16_t> close_answer(std::string_view payload) noexcept {
  if (payload.empty()) return std::nullopt;
  if (payload.size() == 1) return kCloseProtocolError;
  // The unsigned casts prevent sign extension where char is signed: 0x03 0xE8 must give 1000, but
  // a negative 0xE8 would overwrite the high byte.
  const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                               static_cast<unsigned char>(payload[1]));
  // 1005 and 1006 are reserved for local reporting and may not travel in a frame, so they fall
  // outside these ranges.
  const bool valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
                     (code >= 3000 && code <= 4999);
  if (valid && util::is_valid_utf8(payload.substr(2))) return code;
  return kCloseProtocolError;
}

std::string websocket_accept(std::string_view key) {
  static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(util::trim(key));
  input.append(guid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int digest_length = 0;
  EVP_Digest(input.data(), input.size(), digest, &digest_length, EVP_sha1(), nullptr);
  // The 20-byte digest encodes to 28 characters. The extra byte holds the terminating NUL, which
  // EVP_EncodeBlock writes but leaves out of its returned length.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

}  // namespace vezoror::vezoror_server
