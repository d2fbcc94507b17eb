#ifndef STANDINS_ZOLTCPP_TESTS_SMALLSTACKTHREAD_HH
#define STANDINS_ZOLTCPP_TESTS_SMALLSTACKTHREAD_HH

// For tests that deep input fits the stack of a thread that has little: runs a
// call on a thread of its own with a stack of a given size.

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace qxt_test {

/// The stack the tests give such a thread: half of what a caller may well run
/// on (128 KiB is musl's default and many thread pools' choice), and less than
/// jsoncpp's own recursive copy and destructor take at the depth limit (about
/// 100 KiB), so that nothing that walks a tree may recurse.
constexpr std::size_t kSmallStack = 64 * 1024;

/// Runs call on a new thread with a stack of stack_bytes and waits for it;
/// what call throws is thrown again here. A stack overflow kills the process.
inline void run_on_small_stack(const std::function<void()>& call,
                               std::size_t stack_bytes = kSmallStack) {
  struct Job {
    const std::function<void()>* call;
    std::exception_ptr error;
  } job{&call, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        Job& running = *static_cast<Job*>(argument);
        try {
          (*running.call)();
        } catch (...) {
          running.error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) throw std::runtime_error("cannot start a thread: " + std::to_string(started));
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace qxt_test

#endif
