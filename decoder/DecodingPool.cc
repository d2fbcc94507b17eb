#include "decoder/DecodingPool.hh"

#include <pthread.h>
#include <sched.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "converter/FreedMemory.hh"
#include "decoder/SpillDecoder.hh"

namespace ZOLT {

namespace {

[[noreturn]] void refuse(const std::string& why) { throw std::logic_error(why); }

}  // namespace

DecodingPool::DecodingPool(std::size_t threads) {
  const std::size_t count = threads > 0 ? threads : 1;
  _threads.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) _threads.emplace_back([this] { work(); });
  } catch (...) {
    // A running thread left in a vector that is destroyed would end the
    // program (std::terminate): those started are stopped first.
    stop_threads();
    throw;
  }
}

DecodingPool::~DecodingPool() { stop_threads(); }

void DecodingPool::stop_threads() {
  std::unique_lock<std::mutex> lock(_mutex);
  _stopping = true;
  _waiting.clear();
  _queued.notify_all();
  _finished.notify_all();
  if (_joining) {
    _stopped.wait(lock, [this] { return _joined; });
    return;
  }
  _joining = true;
  lock.unlock();
  for (std::thread& thread : _threads) thread.join();
  lock.lock();
  _joined = true;
  _stopped.notify_all();
}

std::vector<void*> DecodingPool::close() {
  std::vector<void*> owners;
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (!_stopping) {
      owners.reserve(_given.size());
      for (const std::shared_ptr<Job>& job : _given) owners.push_back(job->owner);
      _given.clear();
      _stopping = true;
    }
  }
  // The threads may still read the texts: their owners go back only once the
  // threads have stopped.
  stop_threads();
  return owners;
}

std::size_t DecodingPool::pending() {
  const std::lock_guard<std::mutex> lock(_mutex);
  return _given.size();
}

std::size_t DecodingPool::decoded() {
  const std::lock_guard<std::mutex> lock(_mutex);
  std::size_t done = 0;
  for (const std::shared_ptr<Job>& job : _given) done += job->done ? 1 : 0;
  return done;
}

DecodingPool::Ticket DecodingPool::submit(std::string_view text, void* owner, bool decode) {
  auto job = std::make_shared<Job>();
  job->text = text;
  job->owner = owner;
  job->done = !decode;
  Ticket ticket = 0;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping) refuse("the decoding pool is closed");
    if (decode) _waiting.push_back(job);
    _given.push_back(std::move(job));
    ticket = _next_ticket++;
    // Waking a thread costs the caller a system call and often much more: one
    // is woken only when none is awake and a few texts wait, and it wakes the
    // others it needs. Until then a waiting text costs nothing. A long text
    // wakes an idle thread at once: its decode costs far more than the wake,
    // and a caller that reads a spill or two ahead would otherwise have every
    // one decoded only when it asks for it.
    const bool long_text = decode && text.size() >= kWakeAtOnceBytes;
    wake = long_text ? _idle > 0 : _idle == _threads.size() && _waiting.size() >= kTextsPerWake;
  }
  if (wake) _queued.notify_one();
  return ticket;
}

DecodingPool::Result DecodingPool::take(Ticket ticket) {
  std::unique_lock<std::mutex> lock(_mutex);
  if (_stopping) refuse("the decoding pool is closed");
  if (_taking) refuse("another thread is taking from this decoding pool");
  if (_given.empty() || ticket != _oldest_ticket) {
    refuse("ticket " + std::to_string(ticket) +
           " is out of turn: results are taken in the order the texts were given");
  }
  const std::shared_ptr<Job> job = _given.front();
  if (!job->done) {
    _taking = true;
    // The texts before kTextsPerWake came may all still wait.
    _queued.notify_one();
    _finished.wait(lock, [this, &job] { return job->done || _stopping; });
    _taking = false;
    // close() has taken the job's owner with the others.
    if (_stopping) refuse("the decoding pool is closed");
  }
  _given.pop_front();
  ++_oldest_ticket;
  Result result;
  result.owner = job->owner;
  result.data = std::move(job->data);
  result.error = job->error;
  return result;
}

namespace {

// Decoding threads are woken again and again. As ordinary threads, a woken one
// often took the CPU of the thread that woke it for the length of a decode,
// wherever other CPUs were idle; as batch threads they never preempt on
// waking, and go to an idle CPU instead. Where the policy is refused they stay
// ordinary threads.
void run_as_batch_thread() {
  const sched_param parameters{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

}  // namespace

void DecodingPool::work() {
  run_as_batch_thread();
  for (;;) {
    std::shared_ptr<Job> job;
    bool wake_another = false;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      ++_idle;
      _queued.wait(lock, [this] { return _stopping || !_waiting.empty(); });
      --_idle;
      if (_stopping) return;
      job = std::move(_waiting.front());
      _waiting.pop_front();
      wake_another = !_waiting.empty() && _idle > 0;
    }
    if (wake_another) _queued.notify_one();
    std::unique_ptr<Data> data;
    std::exception_ptr error;
    try {
      // As a decode called from Python: what a large text took is handed back
      // once texts that large stop coming.
      const freed_memory::CallScope memory_scope;
      freed_memory::note_text(job->text.size());
      data = try_decode_spill(job->text);
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      job->data = std::move(data);
      job->error = error;
      job->done = true;
    }
    _finished.notify_all();
  }
}

}  // namespace ZOLT
