#pragma once

// A bounded multi-producer channel: `try_send` never waits and tells a full
// channel from a closed one; `receive` blocks and answers nullopt once no
// sending end is left (or the channel was closed) and nothing is queued.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vezoror::vezoror_server {

enum class SendResult { sent, full, closed };

template <class T>
class Channel {
  struct Core {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t capacity = 0;
    std::size_t senders = 0;
    bool closed = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
    Sender(const Sender& other) : Sender(other.core_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
      std::swap(core_, other.core_);
      return *this;
    }
    ~Sender() { drop(); }

    SendResult try_send(T value) const {
      if (!core_) return SendResult::closed;
      {
        std::lock_guard lock(core_->mutex);
        if (core_->closed) return SendResult::closed;
        if (core_->queue.size() >= core_->capacity) return SendResult::full;
        core_->queue.push_back(std::move(value));
      }
      core_->ready.notify_one();
      return SendResult::sent;
    }

   private:
    void drop() noexcept {
      if (!core_) return;
      bool last = false;
      {
        std::lock_guard lock(core_->mutex);
        last = --core_->senders == 0;
      }
      if (last) core_->ready.notify_all();
      core_.reset();
    }
    std::shared_ptr<Core> core_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Queued values are still delivered after the last sender went away;
    // `close` discards them.
    std::optional<T> receive() {
      std::unique_lock lock(core_->mutex);
      core_->ready.wait(lock, [&] {
        return core_->closed || !core_->queue.empty() || core_->senders == 0;
      });
      if (core_->closed || core_->queue.empty()) return std::nullopt;
      T value = std::move(core_->queue.front());
      core_->queue.pop_front();
      return value;
    }

    // Also callable through `closer()` from another thread to wake a blocked
    // receive.
    void close() noexcept {
      if (core_) close_core(*core_);
    }

   private:
    friend class Channel;
    std::shared_ptr<Core> core_;
  };

  // Wakes a receiver from any thread; later sends answer `closed`.
  class Closer {
   public:
    explicit Closer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    void close() const noexcept { close_core(*core_); }

   private:
    std::shared_ptr<Core> core_;
  };

  struct Ends {
    Sender sender;
    Receiver receiver;
    Closer closer;
  };

  static Ends make(std::size_t capacity) {
    auto core = std::make_shared<Core>();
    core->capacity = capacity;
    return Ends{Sender(core), Receiver(core), Closer(core)};
  }

 private:
  static void close_core(Core& core) noexcept {
    {
      std::lock_guard lock(core.mutex);
      core.closed = true;
      core.queue.clear();
    }
    core.ready.notify_all();
  }
};

}  // namespace vezoror::vezoror_server
