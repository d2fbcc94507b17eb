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
/// the texts were given: the pool is the one place that keeps that order. A
/// thread that takes a result waits only if that spill is not decoded yet.
///
/// Each text comes with an owner, an opaque pointer to whatever keeps the text
/// alive (the Python object it lies in); the pool hands it back with the
/// text's result, or from close() for the texts not taken, and never touches
/// it. Every member may be called from any thread, close() from several at
/// once; none waits for another but take() for its decode and close() for the
/// threads.
class DecodingPool {
 public:
  using Ticket = std::uint64_t;

  /// What take() hands over for one text.
  struct Result {
    void* owner = nullptr;
    std::unique_ptr<Data> data;  // empty when the fast lane declined the text
    std::exception_ptr error;    // what its decode threw, if it threw
  };

  /// Starts `threads` decoding threads (at least one). When one cannot be
  /// started, those already running are stopped before the system's error
  /// (std::system_error) leaves the constructor.
  explicit DecodingPool(std::size_t threads);
  /// close(); the owners of the texts not taken are dropped unseen.
  ~DecodingPool();
  DecodingPool(const DecodingPool&) = delete;
  DecodingPool& operator=(const DecodingPool&) = delete;

  /// Queues a text for decoding; it must stay alive and unchanged until its
  /// result is taken or close() has returned. With `decode` false the text is
  /// not looked at and its result is "declined" at once. Returns its ticket.
  /// Throws std::logic_error once the pool is closed.
  Ticket submit(std::string_view text, void* owner, bool decode = true);

  /// The result of the oldest text not taken yet, which must be `ticket`,
  /// once it is decoded. Throws std::logic_error for a ticket out of turn, while
  /// another thread takes, and when the pool is closed (also while this take
  /// waits: the text's owner then comes from close()).
  Result take(Ticket ticket);

  /// Stops the threads, waiting for the decodes under way, and gives the
  /// owners of the texts not taken, in the order given. Only the first call
  /// gives them; any call returns once the threads have stopped.
  std::vector<void*> close();

  /// Texts given and not taken.
  std::size_t pending();

  /// Texts given and not taken whose decode is done: a take of the oldest of
  /// them would not wait.
  std::size_t decoded();

 private:
  struct Job {
    std::string_view text;
    void* owner = nullptr;
    bool done = false;
    std::unique_ptr<Data> data;
    std::exception_ptr error;
  };

  void work();
  void stop_threads();

  // Texts that wait before a thread is woken for them, when none is awake.
  static constexpr std::size_t kTextsPerWake = 4;
  // A text this long wakes an idle thread as soon as it is given.
  static constexpr std::size_t kWakeAtOnceBytes = 128 * 1024;

  std::mutex _mutex;
  std::condition_variable _queued;    // a job was queued, or the pool stops
  std::condition_variable _finished;  // a job was done, or the pool stops
  std::condition_variable _stopped;   // the threads have stopped
  std::deque<std::shared_ptr<Job>> _given;    // every job not taken, in order
  std::deque<std::shared_ptr<Job>> _waiting;  // jobs no thread has started
  Ticket _next_ticket = 0;                    // that of the next job given
  Ticket _oldest_ticket = 0;                  // that of _given.front()
  bool _stopping = false;
  bool _joining = false;  // a close() joins the threads
  bool _joined = false;
  bool _taking = false;   // a take() waits
  std::size_t _idle = 0;  // threads waiting for a job
  std::vector<std::thread> _threads;
};

}  // namespace ZOLT

#endif
