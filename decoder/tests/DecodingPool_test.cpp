#include "decoder/DecodingPool.hh"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standins/zoltcpp/tests/SpillJsonCases.hh"

// Thread creation that fails once a number of threads have been started, for
// the pool whose constructor meets it: the system refuses threads when memory
// or the process's thread limit runs out. This definition in the test program
// takes the place of the C library's (and of a sanitizer's) for the whole
// program; it hands every call on to the next one.
namespace {
std::atomic<int> threads_allowed{-1};  // negative: no limit
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  int allowed = threads_allowed.load();
  while (allowed >= 0) {
    if (allowed == 0) return EAGAIN;
    if (threads_allowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  return next(thread, attributes, start, argument);
}

namespace ZOLT {
namespace {

// A spill of that many events, each with a mother particle: its decode takes a while.
std::string long_spill(int events) {
  const std::string event = std::string(R"({"qxt_event": {"mother": )") +
                            spill_json_cases::particle_example() + "}}";
  std::string text = R"({"daq_event_type": "physics_event", "spill_number": 7, "recon_events": [)";
  for (int i = 0; i < events; ++i) text += (i ? ", " : "") + event;
  return text + "]}";
}

int owner_tag(void* owner) { return static_cast<int>(reinterpret_cast<std::intptr_t>(owner)); }
void* tag(int value) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(value)); }

TEST(DecodingPool, HandsOverResultsAndOwnersInTheOrderGiven) {
  const std::vector<std::string> texts = {spill_json_cases::example_spill(), "{not json",
                                          R"({"spill_number": 4})", "[1, 2]"};
  DecodingPool pool(3);
  std::vector<DecodingPool::Ticket> tickets;
  for (std::size_t i = 0; i < texts.size(); ++i) tickets.push_back(pool.submit(texts[i], tag(int(i) + 1)));
  tickets.push_back(pool.submit("unread", tag(9), false));
  EXPECT_EQ(pool.pending(), texts.size() + 1);
  EXPECT_THROW(pool.take(tickets[1]), std::logic_error);  // out of turn
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    SCOPED_TRACE(i);
    const DecodingPool::Result result = pool.take(tickets[i]);
    EXPECT_EQ(owner_tag(result.owner), i < texts.size() ? int(i) + 1 : 9);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(bool(result.data), i == 0 || i == 2) << "declined texts come back empty";
  }
  EXPECT_EQ(pool.pending(), 0u);
}

// A spill or two read ahead used to be decoded only when it was taken: a
// thread was woken once four texts waited, so a caller that keeps fewer than
// that in hand waited for every decode of a long spill.
TEST(DecodingPool, ALongTextIsDecodedAheadWithoutBeingTaken) {
  const std::string text = long_spill(600);
  ASSERT_GE(text.size(), 128u * 1024u);
  DecodingPool pool(2);
  // Once the threads have started and are idle, nothing wakes them but a submit.
  pool.take(pool.submit(text, tag(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const DecodingPool::Ticket ticket = pool.submit(text, tag(2));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.decoded() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(pool.decoded(), 1u);
  const DecodingPool::Result result = pool.take(ticket);
  EXPECT_TRUE(result.data);
  EXPECT_EQ(pool.decoded(), 0u);
}

// The second of two closes used to let the texts go while the first still
// waited for the threads, which were reading them: heap-use-after-free.
TEST(DecodingPool, ClosesFromSeveralThreadsAtOnceAllReturnOnceTheThreadsHaveStopped) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> texts(12, long_spill(2000));
    DecodingPool pool(4);
    for (std::size_t i = 0; i < texts.size(); ++i) pool.submit(texts[i], tag(int(i)));
    pool.take(0);  // the threads are at work
    std::atomic<int> ready{0};
    std::vector<std::vector<void*>> owners(4);
    std::vector<std::thread> closers;
    for (std::size_t c = 0; c < owners.size(); ++c) {
      closers.emplace_back([&, c] {
        ++ready;
        while (ready < int(owners.size())) std::this_thread::yield();
        owners[c] = pool.close();
        // Every close returns with the threads stopped: the texts may go now.
        for (void* owner : owners[c]) texts[owner_tag(owner)].assign("gone");
      });
    }
    for (std::thread& closer : closers) closer.join();
    std::size_t given_back = 0;
    for (const auto& some : owners) given_back += some.size();
    EXPECT_EQ(given_back, texts.size() - 1) << "each owner not taken comes back once";
    EXPECT_THROW(pool.submit("{}", nullptr), std::logic_error);
    EXPECT_TRUE(pool.close().empty());
  }
}

TEST(DecodingPool, ATakeThatWaitsWhenThePoolClosesFailsAndLeavesItsOwnerToTheClose) {
  const std::string text = long_spill(20000);
  DecodingPool pool(1);
  const DecodingPool::Ticket ticket = pool.submit(text, tag(5));
  std::atomic<bool> finished{false};
  std::string taken;
  std::thread taker([&] {
    try {
      pool.take(ticket);
      taken = "taken";
    } catch (const std::logic_error& error) {
      taken = error.what();
    }
    finished = true;
  });
  // Until the taker waits, a take out of turn is just that; then it is refused
  // for the other take, which is never served twice.
  bool seen_waiting = false;
  while (!seen_waiting && !finished) {
    try {
      pool.take(ticket + 1);
    } catch (const std::logic_error& error) {
      seen_waiting = std::string(error.what()) == "another thread is taking from this decoding pool";
    }
  }
  const std::vector<void*> owners = pool.close();
  taker.join();
  ASSERT_TRUE(seen_waiting) << "the decode ended before the take was seen waiting";
  if (taken == "taken") {
    EXPECT_TRUE(owners.empty()) << "the decode ended before the close";
  } else {
    EXPECT_EQ(taken, "the decoding pool is closed");
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owner_tag(owners[0]), 5);
  }
}

// A pool whose fifth thread could not start used to end the program
// ("terminate called without an active exception"): the four already running
// were left in a vector being destroyed.
TEST(DecodingPool, AThreadThatCannotStartIsTheConstructorsErrorWithTheOthersStopped) {
  for (int allowed : {0, 1, 4}) {
    SCOPED_TRACE(allowed);
    threads_allowed = allowed;
    try {
      DecodingPool pool(8);
      threads_allowed = -1;
      ADD_FAILURE() << "the pool started all its threads";
    } catch (const std::system_error& error) {
      threads_allowed = -1;
      EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
  }
  DecodingPool pool(2);  // and threads start again afterwards
  const std::string text = spill_json_cases::example_spill();
  EXPECT_TRUE(pool.take(pool.submit(text, nullptr)).data);
}

}  // namespace
}  // namespace ZOLT
