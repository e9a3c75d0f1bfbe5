#pragma once

// RFC 6455 base framing as the server writes it and the limits it reads
// with. Kept apart from the session so topics can pre-encode frames and the
// fuzzer can drive the reader's decisions without a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vezoror::vezoror_server {

inline constexpr std::uint8_t kOpContinuation = 0x0;
inline constexpr std::uint8_t kOpText = 0x1;
inline constexpr std::uint8_t kOpBinary = 0x2;
inline constexpr std::uint8_t kOpClose = 0x8;
inline constexpr std::uint8_t kOpPing = 0x9;
inline constexpr std::uint8_t kOpPong = 0xA;

inline constexpr std::uint64_t kMaxFramePayload = 65536;
inline constexpr std::size_t kMaxMessage = 65536;
inline constexpr std::uint64_t kMaxControlPayload = 125;

inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// FIN set, no mask, shortest length form, header and payload in one buffer.
std::string encode_ws_frame(std::uint8_t opcode, std::string_view payload);
// The same, the header put in front of `payload` in its own buffer.
std::string encode_ws_frame_owning(std::uint8_t opcode, std::string payload);
std::string close_payload(std::uint16_t code);

// The header checks in the reader's order, given the first two bytes and
// the decoded length: a close code to send, or nullopt when acceptable.
std::optional<std::uint16_t> check_frame_header(std::uint8_t b0, std::uint8_t b1,
                                                std::uint64_t length) noexcept;

// The answer to a client's close payload: nullopt for an empty close,
// else the code to echo (1002 when the client's code or reason is invalid).
std::optional<std::uint16_t> close_answer(std::string_view payload) noexcept;

// SHA-1 of the trimmed key and the protocol GUID, Base64 with padding.
std::string websocket_accept(std::string_view key);

}  // namespace vezoror::vezoror_server
