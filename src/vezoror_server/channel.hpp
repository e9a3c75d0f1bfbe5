#pragma once

// A bounded multi-producer channel: `try_send` never waits and tells a full
// channel from a closed one; `receive` blocks and answers nullopt once no
// sending end is left (or the channel was closed) and nothing is queued.
//
// The queue is a ring of `capacity` slots made once with the channel, so
// sending and receiving never allocate.

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vezoror::vezoror_server {

enum class SendResult { sent, full, closed };

// Guards a channel's few fields for a handful of instructions at a time, so
// a publisher that meets a writer inside spins for a moment instead of
// going to sleep in the kernel (a sleeping publisher holds up every other
// client's frame).
class ChannelLock {
 public:
  void lock() noexcept {
    for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
      while (held_.load(std::memory_order_relaxed)) {
        if (spins < 64) {
          __builtin_ia32_pause();
          ++spins;
        } else {
          ::sched_yield();  // the holder was preempted
        }
      }
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class ChannelBell;

// The receivers that one publication found asleep, woken as a binary tree:
// the publisher rings the first two, and each receiver, as it wakes, rings
// the two after it (node i rings 2i+2 and 2i+3). Waking a hundred writers
// then costs the publisher two system calls instead of a hundred, and the
// wakes run on many cores at once.
struct WakeRelay {
  struct Node {
    std::shared_ptr<void> owner;  // keeps the bell's channel alive
    ChannelBell* bell;
  };
  std::vector<Node> nodes;

  // `parent` -1 for the publisher's own two.
  inline void ring_children(std::ptrdiff_t parent) const noexcept;
};

// The receiver's sleep: a futex word that every wake advances, so a wake
// that comes between the receiver's last look and its sleep is not lost.
// Every member but the word is guarded by the channel's lock.
class ChannelBell {
 public:
  struct Duty {
    std::shared_ptr<const WakeRelay> relay;
    std::ptrdiff_t at = 0;
    void discharge() noexcept {
      if (relay) relay->ring_children(at);
      relay.reset();
    }
  };

  // The receiver is about to sleep; answers the word to sleep on.
  std::uint32_t arm() noexcept {
    sleeping_ = true;
    return word_.load(std::memory_order_relaxed);
  }
  bool asleep() const noexcept { return sleeping_; }
  // Handed a place in a relay and still not woken after this many more
  // offers. Counted per offer: a writer that is merely slow to be scheduled
  // catches up within a frame or two, and ringing it at once would put back
  // the publisher's per-writer wakes that the relay saves.
  bool overdue_after(unsigned offers) noexcept { return duty_.relay != nullptr && ++offers_since_duty_ >= offers; }
  // Whether `ring` must follow once the lock is released.
  bool disarm() noexcept {
    if (!sleeping_) return false;
    sleeping_ = false;
    word_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // For a receiver still asleep: it will be rung through `relay` and must
  // then ring its own children there. False when it is awake already.
  bool disarm_into(const std::shared_ptr<const WakeRelay>& relay, std::ptrdiff_t at) {
    if (!disarm()) return false;
    duty_ = Duty{relay, at};
    offers_since_duty_ = 0;
    return true;
  }
  // The receiver, back from its sleep: what it must ring on.
  Duty woke() noexcept {
    sleeping_ = false;
    return std::exchange(duty_, Duty{});
  }

  // Lock not held.
  void sleep(std::uint32_t armed) noexcept {
    ::syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, armed, nullptr, nullptr, 0);
  }
  void ring() noexcept { ::syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

 private:
  std::atomic<std::uint32_t> word_{0};
  bool sleeping_ = false;
  Duty duty_;
  unsigned offers_since_duty_ = 0;
};

// How many offers a writer handed a place in a relay may go unwoken before
// a publisher rings it directly: a writer the scheduler has not run yet then
// holds back its part of the relay for a few frames, well inside a channel.
inline constexpr unsigned kOverdueOffers = 4;

void WakeRelay::ring_children(std::ptrdiff_t parent) const noexcept {
  for (const std::ptrdiff_t child : {2 * parent + 2, 2 * parent + 3}) {
    if (child < static_cast<std::ptrdiff_t>(nodes.size())) nodes[static_cast<std::size_t>(child)].bell->ring();
  }
}

template <class T>
class Channel {
  struct Core {
    ChannelLock lock;
    ChannelBell bell;
    std::vector<T> slots;
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t senders = 0;
    bool closed = false;

    // Lock held.
    T take_front() {
      T value = std::move(slots[head]);
      slots[head] = T();
      head = head + 1 == slots.size() ? 0 : head + 1;
      --count;
      return value;
    }
    bool ready() const noexcept { return closed || count > 0 || senders == 0; }
  };

  static SendResult offer(Core& core, T value) {
    bool ring = false;
    {
      std::lock_guard lock(core.lock);
      if (core.closed) return SendResult::closed;
      if (core.count >= core.slots.size()) return SendResult::full;
      std::size_t tail = core.head + core.count;
      if (tail >= core.slots.size()) tail -= core.slots.size();
      core.slots[tail] = std::move(value);
      ++core.count;
      // Only a receiver that found the queue empty sleeps.
      ring = core.bell.disarm();
    }
    if (ring) core.bell.ring();
    return SendResult::sent;
  }

  static void wake(Core& core, bool ring) noexcept {
    if (ring) core.bell.ring();
  }

 public:
  struct Offered {
    SendResult result;
    bool asleep;   // the receiver sleeps and is still to be woken
    bool overdue;  // a relay of an earlier publication has not reached it for a few frames
  };
 private:
  // Queues without waking; the caller wakes the sleepers through a relay.
  static Offered offer_quietly(Core& core, T value) {
    std::lock_guard lock(core.lock);
    if (core.closed) return {SendResult::closed, false, false};
    if (core.count >= core.slots.size()) return {SendResult::full, false, false};
    std::size_t tail = core.head + core.count;
    if (tail >= core.slots.size()) tail -= core.slots.size();
    core.slots[tail] = std::move(value);
    ++core.count;
    return {SendResult::sent, core.bell.asleep(), core.bell.overdue_after(kOverdueOffers)};
  }

 public:
  // Offers values like a sender but does not count as one: holding it
  // neither keeps the channel open nor delays its end. What a publisher
  // takes under its lock to send after releasing it.
  class Handle {
   public:
    Handle() = default;
    SendResult try_send(T value) const {
      return core_ ? offer(*core_, std::move(value)) : SendResult::closed;
    }
    const void* identity() const noexcept { return core_.get(); }

    // For a publisher with many receivers to wake: queue first, then build
    // a WakeRelay of the sleepers and hand each its place (children before
    // parents, so no receiver is rung before its duty is set), then ring
    // the relay's roots and the children of every sleeper that had woken
    // meanwhile.
    Offered offer_quietly(T value) const {
      return core_ ? Channel::offer_quietly(*core_, std::move(value)) : Offered{SendResult::closed, false, false};
    }
    WakeRelay::Node relay_node() const { return {core_, &core_->bell}; }
    // False when the receiver woke meanwhile (its children are the
    // caller's to ring then).
    bool hand_relay(const std::shared_ptr<const WakeRelay>& relay, std::ptrdiff_t at) const {
      std::lock_guard lock(core_->lock);
      return core_->bell.disarm_into(relay, at);
    }
    // Rings the receiver's bell without waiting for its relay: the thread
    // that should pass the wake on may not have run yet on a busy host.
    void ring() const { core_->bell.ring(); }
    // Wakes the receiver at once if it sleeps.
    void wake() const {
      bool ring = false;
      {
        std::lock_guard lock(core_->lock);
        ring = core_->bell.disarm();
      }
      Channel::wake(*core_, ring);
    }

   private:
    friend class Channel;
    explicit Handle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {
      std::lock_guard lock(core_->lock);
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
      return core_ ? offer(*core_, std::move(value)) : SendResult::closed;
    }
    Handle handle() const { return Handle(core_); }
    const void* identity() const noexcept { return core_.get(); }

   private:
    void drop() noexcept {
      if (!core_) return;
      bool ring = false;
      {
        std::lock_guard lock(core_->lock);
        ring = --core_->senders == 0 && core_->bell.disarm();
      }
      wake(*core_, ring);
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
      std::unique_lock lock(core_->lock);
      wait(lock);
      if (core_->closed || core_->count == 0) return std::nullopt;
      return core_->take_front();
    }

    // Waits like `receive`, then moves everything queued onto the end of
    // `out`, oldest first; false where `receive` answers nullopt. With
    // `out`'s capacity reserved up front this allocates nothing.
    bool receive_all(std::vector<T>& out) {
      std::unique_lock lock(core_->lock);
      wait(lock);
      if (core_->closed || core_->count == 0) return false;
      while (core_->count > 0) out.push_back(core_->take_front());
      return true;
    }

    // Also callable through `closer()` from another thread to wake a blocked
    // receive.
    void close() noexcept {
      if (core_) close_core(*core_);
    }

   private:
    void wait(std::unique_lock<ChannelLock>& lock) {
      while (!core_->ready()) {
        const std::uint32_t armed = core_->bell.arm();
        lock.unlock();
        core_->bell.sleep(armed);
        lock.lock();
        if (auto duty = core_->bell.woke(); duty.relay) {
          // Pass the wake on before anything else, outside the lock.
          lock.unlock();
          duty.discharge();
          lock.lock();
        }
      }
    }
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
    core->slots.resize(capacity);
    return Ends{Sender(core), Receiver(core), Closer(core)};
  }

 private:
  static void close_core(Core& core) noexcept {
    bool ring = false;
    {
      std::lock_guard lock(core.lock);
      core.closed = true;
      while (core.count > 0) core.take_front();
      ring = core.bell.disarm();
    }
    wake(core, ring);
  }
};

}  // namespace vezoror::vezoror_server
