/*
 * Serves one WebSocket client from the upgrade request to the end of its connection. After the
 * handshake the client is attached to its topic, and the calling thread reads from the socket
 * while a second thread sends the backlog and then the queued frames. Attaching and collecting the
 * backlog happen under one hold of the state lock, so frames stored before come from the backlog
 * and later ones through the channel. Both threads write through one WsWriter, whose mutex also
 * guards the closing state.
 */
#include "vezoror_server/websocket.hpp"

#include "obs_http/response.hpp"
#include "util/text.hpp"
#include "vezoror_server/topics.hpp"
#include "vezoror_server/ws_frame.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <mutex>
#include <thread>

namespace vezoror::vezoror_server {

using obs_http::HttpRequest;
using obs_http::Socket;

namespace {

// Frames gathered into one send: a full channel and a little more, so a
// writer that fell behind catches up in one call.
constexpr std::size_t kGatherLimit = 64;

// Every write on the socket goes through here, under `mutex`, so frames of
// the reader (pings, pongs, error closes) and of the writer never
// interleave, and nothing follows a close frame.
struct WsWriter {
  std::mutex mutex;
  // Borrowed from run_ws_client, which joins the writer thread before the socket goes away.
  Socket* stream = nullptr;
  // Also set after a failed write, when no close frame went out but nothing more may be written.
  bool close_sent = false;

  // Mutex held.
  bool write_frame_locked(std::string_view wire) {
    if (close_sent) return false;  // "close already sent"
    return stream->write_all(wire);
  }

  // Mutex held. Whole frames, in order, in as few sends as the socket
  // allows; the frames' bytes are sent from where they are shared.
  bool write_frames_locked(std::span<const WireFrame> frames) {
    if (close_sent) return false;
    std::array<iovec, kGatherLimit> parts;
    while (!frames.empty()) {
      // A long backlog is split: 150 frames go out as 64, 64 and 22.
      const std::size_t n = std::min(frames.size(), parts.size());
      for (std::size_t i = 0; i < n; ++i) {
        // iovec has no const variant; the cast is needed although sending only reads the shared
        // bytes.
        parts[i] = iovec{const_cast<char*>(frames[i]->data()), frames[i]->size()};
      }
      if (!stream->write_all(std::span(parts.data(), n))) return false;
      frames = frames.subspan(n);
    }
    return true;
  }

  // Mutex held; a write error is ignored, the close counts as sent.
  void close_locked(std::optional<std::uint16_t> code) {
    if (close_sent) return;
    // The flag is set after the write because write_frame_locked refuses once it is true.
    write_frame_locked(encode_ws_frame(kOpClose, code ? close_payload(*code) : std::string()));
    close_sent = true;
  }
};

// Sends the backlog first, since it is older than anything in the channel, then drains the channel
// until it closes or a write fails.
void ws_writer_loop(WsWriter& writer, std::vector<WireFrame> backlog, Channel<WireFrame>::Receiver receiver) {
  const auto send = [&](std::span<const WireFrame> frames) {
    // The mutex is held for one batch at a time, so the reader can get its pings and pongs in
    // between batches.
    std::lock_guard lock(writer.mutex);
    return writer.write_frames_locked(frames);
  };
  bool write_failed = !send(backlog);
  backlog.clear();
  // Everything queued since the last wake goes out in one send; the batch's
  // room is made once, so the loop allocates nothing.
  std::vector<WireFrame> batch;
  batch.reserve(kClientQueueCapacity);
  while (!write_failed && receiver.receive_all(batch)) {
    write_failed = !send(batch);
    batch.clear();
  }
  // With the receiver closed, this client no longer takes frames, and a publisher that offers one
  // removes it from the topic.
  receiver.close();
  std::lock_guard lock(writer.mutex);
  // A failed write may have left part of a frame on the wire, so no close frame can follow, and
  // shutting both directions ends the reader as well. After a normal end only the sending side is
  // shut, which lets the reader still receive the peer's closing frame.
  if (write_failed) {
    writer.close_sent = true;
    writer.stream->shutdown_both();
  } else {
    writer.close_locked(kCloseGoingAway);
    writer.stream->shutdown_write();
  }
}

// Reads frames until the connection ends, answering pings and closes. Returning is the one way to
// end the session; run_ws_client does the cleanup.
void ws_session(Socket& connection, const WsSessionConfig& config, WsWriter& writer) {
  std::uint32_t missed_pings = 0;
  std::string message;
  bool in_message = false;
  bool message_is_text = false;
  const auto close_with = [&](std::uint16_t code) {
    std::lock_guard lock(writer.mutex);
    writer.close_locked(code);
  };

  for (;;) {
    std::uint8_t head[2];
    // The first byte is read alone so that a timeout here means the client is idle between frames.
    // A failed read later, inside a frame, ends the session.
    const ssize_t first = connection.read_some(head, 1);
    if (first < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::lock_guard lock(writer.mutex);
      // With a limit of 2, the first and second silent timeouts send a ping and the third ends the
      // session.
      if (writer.close_sent || missed_pings >= config.max_missed_pings) return;
      if (!writer.write_frame_locked(encode_ws_frame(kOpPing, {}))) return;
      ++missed_pings;
      continue;
    }
    if (first <= 0) return;
    if (!connection.read_exact(head + 1, 1)) return;
    // Values up to 125 are the length itself; 126 and 127 announce 2 or 8 length bytes, highest
    // first. The bytes 1 and 0 after 126 give 256.
    std::uint64_t length = head[1] & 0x7F;
    if (length == 126) {
      std::uint8_t ext[2];
      if (!connection.read_exact(ext, 2)) return;
      length = (std::uint64_t{ext[0]} << 8) | ext[1];
    } else if (length == 127) {
      std::uint8_t ext[8];
      if (!connection.read_exact(ext, 8)) return;
      length = 0;
      for (const auto b : ext) length = (length << 8) | b;
    }
    // The header is checked before the mask is read and, above all, before a buffer of the
    // announced size is allocated.
    if (const auto refusal = check_frame_header(head[0], head[1], length)) {
      close_with(*refusal);
      return;
    }
    std::uint8_t mask[4];
    if (!connection.read_exact(mask, 4)) return;
    std::string payload(static_cast<std::size_t>(length), '\0');
    if (length > 0 && !connection.read_exact(payload.data(), payload.size())) return;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

    const std::uint8_t opcode = head[0] & 0x0F;
    const bool fin = (head[0] & 0x80) != 0;
    if (opcode == kOpClose) {
      std::lock_guard lock(writer.mutex);
      writer.close_locked(close_answer(payload));
      return;
    }
    if (opcode == kOpPing) {
      std::lock_guard lock(writer.mutex);
      // Once a close has been sent pings go unanswered, but reading continues so that the peer's
      // close can still arrive.
      if (!writer.close_sent && !writer.write_frame_locked(encode_ws_frame(kOpPong, payload))) return;
    } else if (opcode != kOpPong) {
      // A continuation needs an open message, and a text or binary frame must not arrive inside
      // one. Control frames were handled above, so they may come between fragments.
      if ((opcode == kOpContinuation) != in_message) {
        close_with(kCloseProtocolError);
        return;
      }
      // The limit applies to the joined message, so many small fragments cannot exceed it either.
      if (message.size() + payload.size() > kMaxMessage) {
        close_with(kCloseTooBig);
        return;
      }
      if (opcode != kOpContinuation) message_is_text = opcode == kOpText;
      message += payload;
      in_message = !fin;
      if (fin) {
        // Checked on the joined message because a character may be split across two fragments.
        if (message_is_text && !util::is_valid_utf8(message)) {
          close_with(kCloseInvalidPayload);
          return;
        }
        // The content is not used: messages from the client are checked and then dropped.
        message.clear();
      }
    }
    // Any complete frame proves the client alive, not just a pong.
    missed_pings = 0;
  }
}

}  // namespace

// Registers the sender and collects the frames to replay, in the order background, configs,
// history. The backlog shares the stored bytes through pointers.
Attached attach_ws_client(ServerState& state, const TopicKey& key, ClientSender sender) {
  Attached out;
  if (const auto bg = state.backgrounds.find(key.tab_id); bg != state.backgrounds.end()) {
    out.backlog.push_back(bg->second.wire);
  }
  Topic& topic = topic_for(state, key);
  out.client_id = state.next_client_id;
  // The counter stops at its maximum instead of wrapping round to ids handed out long ago.
  if (state.next_client_id != UINT64_MAX) ++state.next_client_id;
  topic.clients.insert_or_assign(out.client_id, std::move(sender));
  for (const auto& [id, config] : topic.configs) out.backlog.push_back(config.wire);
  for (const auto& stored : topic.history) out.backlog.push_back(stored.wire);
  return out;
}

// Does nothing if the topic or client is already gone, for instance after a refused frame or an
// unregister. Ids come from one counter for the whole server, so a topic created again under the
// same key is not confused by an old id.
void detach_ws_client(ServerState& state, const TopicKey& key, std::uint64_t client_id) {
  if (const auto it = state.topics.find(key); it != state.topics.end()) it->second.clients.erase(client_id);
}

const std::string* websocket_key_header(const HttpRequest& request) {
  return request.header("sec-websocket-key");
}

void handle_websocket_upgrade(const std::shared_ptr<ServerState>& state, HttpRequest request,
                              const obs_http::QueryMap& query) {
  // Moves the request away, so each use must return at once.
  const auto refuse = [&](std::uint16_t status, const char* body) {
    auto response = obs_http::text_response(body);
    response.status = status;
    obs_http::send_response(std::move(request), response);
  };
  if (request.method != "GET") return refuse(405, "Method not allowed");
  const std::string* connection = request.header("connection");
  // Connection may be a list such as "keep-alive, Upgrade", hence the search; Upgrade must be
  // exactly "websocket", in any case.
  if (!connection || util::to_ascii_lower(*connection).find("upgrade") == std::string::npos) {
    return refuse(400, "Bad request");
  }
  const std::string* upgrade = request.header("upgrade");
  if (!upgrade || util::to_ascii_lower(*upgrade) != "websocket") return refuse(400, "Bad request");
  const auto tab = query.find("tab");
  if (tab == query.end() || util::trim(tab->second).empty()) return refuse(400, "Missing tab");
  const std::string* key_header = websocket_key_header(request);
  if (!key_header) return refuse(400, "Missing key");

  std::optional<std::string> vezoror;
  if (const auto v = query.find("vezoror"); v != query.end()) vezoror = v->second;
  // Trimmed and normalised the same way as in registering and publishing, so all three arrive at
  // the same topic.
  const TopicKey key{std::string(util::trim(tab->second)), normalize_optional(vezoror)};
  // Computed before the request is moved, because `key_header` points into it.
  const std::string accept = websocket_accept(*key_header);

  auto opened = obs_http::write_switching_protocols(std::move(request), accept);
  if (!opened) return;
  run_ws_client(state, key, std::move(*opened));
}

void run_ws_client(const std::shared_ptr<ServerState>& state, const TopicKey& key, Socket socket) {
  auto ends = Channel<WireFrame>::make(kClientQueueCapacity);
  Attached attached;
  WsSessionConfig config;
  {
    std::lock_guard lock(state->mutex);
    attached = attach_ws_client(*state, key, std::move(ends.sender));
    config = {state->read_timeout, state->write_timeout, state->max_missed_pings};
  }

  socket.set_nodelay();  // fails harmlessly on anything but TCP
  // No thread is running yet, so undoing the attach is enough cleanup.
  if (!socket.set_read_timeout(config.read_timeout) || !socket.set_write_timeout(config.write_timeout)) {
    std::lock_guard lock(state->mutex);
    detach_ws_client(*state, key, attached.client_id);
    return;
  }

  WsWriter writer;
  writer.stream = &socket;
  std::thread writer_thread(ws_writer_loop, std::ref(writer), std::move(attached.backlog),
                            std::move(ends.receiver));
  ws_session(socket, config, writer);

  // Shutting the socket first releases a writer that is blocked in a send, so the join below does
  // not wait for it.
  socket.shutdown_both();
  {
    std::lock_guard lock(state->mutex);
    detach_ws_client(*state, key, attached.client_id);
  }
  // The client may sit in no topic any more: closing the channel wakes the
  // writer in every case.
  ends.closer.close();
  // The thread uses `writer` and `socket` from this stack frame, so it must have ended before they
  // are destroyed.
  writer_thread.join();
}

}  // namespace vezoror::vezoror_server
