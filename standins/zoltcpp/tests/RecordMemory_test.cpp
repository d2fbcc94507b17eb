#include "core/records/RecordMemory.hh"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/records/QXTParticle.hh"

namespace ZOLT {
namespace {

// A particle whose every field and child carries its serial number, so that a
// block handed to two owners, or reused while still in use, shows.
std::unique_ptr<QXTParticle> stamped_particle(int serial) {
  std::unique_ptr<QXTParticle> particle(new QXTParticle());
  particle->SetPlaneDensity(serial);
  for (int plane = 0; plane < 1 + serial % 7; ++plane) {
    QXTPlaneHit* hit = new QXTPlaneHit();
    hit->SetPlane(plane);
    hit->SetCharge(serial);
    for (int bar = 0; bar <= plane % 3; ++bar) {
      QXTBarHit bar_hit;
      bar_hit.SetChannel(serial);
      bar_hit.SetSignal(bar);
      hit->AddBarHit(bar_hit);
    }
    particle->AddPlaneHit(hit);
  }
  particle->AddSpacePoint(new QXTSpacePoint());
  return particle;
}

bool carries(const QXTParticle& particle, int serial) {
  if (particle.GetPlaneDensity() != serial) return false;
  if (particle.GetPlaneHits().size() != static_cast<std::size_t>(1 + serial % 7)) return false;
  int plane = 0;
  for (const QXTPlaneHit* hit : particle.GetPlaneHits()) {
    if (hit->GetPlane() != plane || hit->GetCharge() != serial) return false;
    if (hit->GetBarHits().size() != static_cast<std::size_t>(1 + plane % 3)) return false;
    for (const QXTBarHit& bar : hit->GetBarHits())
      if (bar.GetChannel() != serial) return false;
    ++plane;
  }
  return particle.GetSpacePoints().size() == 1;
}

// Producers build particles, consumers check and free them: every block is
// freed on another thread than the one that took it, and the threads end while
// the others still run, leaving their free blocks to the rest.
TEST(RecordMemory, RecordsPassedBetweenThreadsStayIntact) {
  const int kProducers = 3, kConsumers = 3, kPerProducer = 20000;
  std::mutex mutex;
  std::deque<std::pair<int, std::unique_ptr<QXTParticle>>> queue;
  std::vector<int> damaged(kConsumers, 0);
  int produced_done = 0;

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        const int serial = p * kPerProducer + i;
        std::unique_ptr<QXTParticle> particle = stamped_particle(serial);
        std::lock_guard<std::mutex> lock(mutex);
        queue.emplace_back(serial, std::move(particle));
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++produced_done;
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        std::pair<int, std::unique_ptr<QXTParticle>> item;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!queue.empty()) {
            item = std::move(queue.front());
            queue.pop_front();
          } else if (produced_done == kProducers) {
            return;
          }
        }
        if (!item.second) {
          std::this_thread::yield();
          continue;
        }
        if (!carries(*item.second, item.first)) ++damaged[c];
        // A copy made here and freed here, while the original is still alive.
        const QXTParticle copy(*item.second);
        if (!carries(copy, item.first)) ++damaged[c];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int c = 0; c < kConsumers; ++c) EXPECT_EQ(0, damaged[c]) << "consumer " << c;

  // What the ended threads left behind is taken again.
  std::vector<std::unique_ptr<QXTParticle>> kept;
  for (int serial = 0; serial < 5000; ++serial) kept.push_back(stamped_particle(serial));
  for (int serial = 0; serial < 5000; ++serial) EXPECT_TRUE(carries(*kept[serial], serial));
}

// The pool keeps at most its reserved range; records beyond it come from the
// general heap and go back to it.
TEST(RecordMemory, MoreRecordsThanThePoolHoldsAreStillRecords) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds take every record from the heap";
#endif
  const std::size_t kBlocks = (std::size_t(48) << 20) / 48;  // beyond the 16 MiB range
  std::vector<void*> blocks(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks[i] = allocate_record_memory(48);
    std::memcpy(blocks[i], &i, sizeof i);
  }
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    std::size_t stored = 0;
    std::memcpy(&stored, blocks[i], sizeof stored);
    wrong += stored != i;
    release_record_memory(blocks[i], 48);
  }
  EXPECT_EQ(0u, wrong);
}

// A thread that allocates what another frees (a decoding thread and the one
// that processes) is served from what the other freed, so that it does not
// use up the range and fall back to the general heap.
TEST(RecordMemory, BlocksFreedOnOneThreadServeTheThreadThatAllocates) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds take every record from the heap";
#endif
  const std::size_t kBatch = 1000, kBatches = 4000;  // 190 MiB of 48-byte blocks in all
  std::mutex mutex;
  std::deque<std::vector<void*>> batches;
  bool done = false;
  std::thread consumer([&] {
    for (;;) {
      std::vector<void*> batch;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!batches.empty()) {
          batch = std::move(batches.front());
          batches.pop_front();
        } else if (done) {
          return;
        }
      }
      if (batch.empty()) std::this_thread::yield();
      for (void* block : batch) release_record_memory(block, 48);
    }
  });
  std::size_t from_heap = 0;
  for (std::size_t b = 0; b < kBatches; ++b) {
    std::vector<void*> batch(kBatch);
    for (void*& block : batch) {
      block = allocate_record_memory(48);
      from_heap += !is_pooled_record_memory(block);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      batches.push_back(std::move(batch));
    }
    for (;;) {  // the producer stays a few batches ahead at most
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (batches.size() <= 8) break;
      }
      std::this_thread::yield();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  consumer.join();
  EXPECT_EQ(0u, from_heap);
}

// After a spill far larger than usual, the pool's memory goes back to the
// system once no record is alive, but not while one is, nor while another
// thread may still hold blocks.
TEST(RecordMemory, ThePoolGoesBackOnceNoRecordIsAlive) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds take every record from the heap";
#endif
  auto fill_beyond_what_is_kept = [] {
    std::vector<std::unique_ptr<QXTParticle>> particles;
    for (int serial = 0; pooled_record_memory_bytes() < (std::size_t(10) << 20); ++serial)
      particles.push_back(stamped_particle(serial));
    return particles;
  };

  std::vector<std::unique_ptr<QXTParticle>> particles = fill_beyond_what_is_kept();
  const std::size_t taken = pooled_record_memory_bytes();
  std::unique_ptr<QXTParticle> last = std::move(particles.back());
  particles.clear();
  EXPECT_EQ(taken, pooled_record_memory_bytes()) << "a record still alive keeps the pool";
  last.reset();
  EXPECT_EQ(0u, pooled_record_memory_bytes());

  {
    const std::unique_ptr<QXTParticle> again = stamped_particle(7);
    EXPECT_TRUE(is_pooled_record_memory(again.get()));
    EXPECT_TRUE(carries(*again, 7));
  }

  // Another thread with blocks of its own keeps the pool while it runs.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, may_end = false;
  std::thread other([&] {
    delete stamped_particle(1).release();
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return may_end; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  fill_beyond_what_is_kept().clear();
  EXPECT_GT(pooled_record_memory_bytes(), std::size_t(8) << 20);
  {
    std::lock_guard<std::mutex> lock(mutex);
    may_end = true;
  }
  changed.notify_all();
  other.join();
  delete stamped_particle(2).release();  // the next record freed once it has ended
  EXPECT_EQ(0u, pooled_record_memory_bytes());
}

TEST(RecordMemory, ListsGrowAndShrinkThroughEverySize) {
  QXTPlaneHit hit;
  const int kBars = 2500;  // 40 kB of bar hits: beyond the largest block of the pool
  for (int n = 1; n <= kBars; ++n) {
    QXTBarHit bar;
    bar.SetChannel(n);
    hit.AddBarHit(bar);  // the list's block grows through every size of the pool and beyond
  }
  QXTPlaneHit copy(hit);
  hit.GetBarHits().resize(3);
  hit.GetBarHits().shrink_to_fit();
  ASSERT_EQ(static_cast<std::size_t>(kBars), copy.GetBarHits().size());
  for (int n = 1; n <= kBars; ++n) ASSERT_EQ(n, copy.GetBarHits()[n - 1].GetChannel());
  EXPECT_EQ(3, hit.GetBarHits()[2].GetChannel());
}

}  // namespace
}  // namespace ZOLT
