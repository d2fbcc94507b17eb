#ifndef DECODER_DECODINGPOOL_HH
#define DECODER_DECODINGPOOL_HH

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/records/Data.hh"

namespace ZOLT {

/// Spill texts decoded by try_decode_spill in threads of the pool's own, which
/// never touch the Python interpreter, and handed over strictly in the order
/// the texts were given. A thread that takes a result waits only if that
/// spill is not decoded yet.
class DecodingPool {
 public:
  using Ticket = std::uint64_t;

  /// Starts `threads` decoding threads (at least one).
  explicit DecodingPool(std::size_t threads);
  /// Stops the threads, waiting for the decodes under way; drops every result
  /// not taken.
  ~DecodingPool();
  DecodingPool(const DecodingPool&) = delete;
  DecodingPool& operator=(const DecodingPool&) = delete;

  /// Queues a text for decoding; it must stay alive and unchanged until its
  /// result is taken or the pool is gone. With `decode` false the text is not
  /// looked at and its result is "declined" at once. Returns its ticket.
  Ticket submit(std::string_view text, bool decode = true);

  /// The result of the oldest text not taken yet, which must be `ticket`:
  /// its Data, or an empty pointer when the fast lane declined the text.
  /// Waits for it; rethrows what its decode threw. Throws std::logic_error
  /// for a ticket out of turn.
  std::unique_ptr<Data> take(Ticket ticket);

 private:
  struct Job {
    std::string_view text;
    bool done = false;
    std::unique_ptr<Data> data;
    std::exception_ptr error;
  };

  void work();

  // Texts that wait before a thread is woken for them, when none is awake.
  static constexpr std::size_t kTextsPerWake = 4;

  std::mutex _mutex;
  std::condition_variable _queued;    // a job was queued, or the pool stops
  std::condition_variable _finished;  // a job was done
  std::deque<std::shared_ptr<Job>> _given;    // every job not taken, in order
  std::deque<std::shared_ptr<Job>> _waiting;  // jobs no thread has started
  Ticket _next_ticket = 0;                    // that of the next job given
  Ticket _oldest_ticket = 0;                  // that of _given.front()
  bool _stopping = false;
  std::size_t _idle = 0;  // threads waiting for a job
  std::vector<std::thread> _threads;
};

}  // namespace ZOLT

#endif
