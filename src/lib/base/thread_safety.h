// Clang's thread-safety analysis: a mutex the analysis understands, its scoped lock, and
// the attributes that say which mutex guards what. Under -Wthread-safety, touching a
// guarded member without its mutex is a compile error; other compilers ignore the marks.
//
//   class Queue {  // Thread-safe: every member is guarded by mu_.
//     base::Mutex mu_;
//     std::deque<Job> jobs_ GUARDED_BY(mu_);
//    public:
//     void Push(Job j) {
//       base::MutexLock lock(mu_);
//       jobs_.push_back(std::move(j));
//     }
//   };
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORVANE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) ORVANE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY ORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) ORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ORVANE_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ORVANE_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace base {

// A std::mutex that the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex for its scope. Waiting on a condition variable goes through the lock, so
// that the analysis sees the mutex held again after the wait; the caller loops on its
// condition, which reads guarded members under the mutex.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets the mutex go early, before slow work that needs no guarded member.
  void Unlock() RELEASE() { lock_.unlock(); }
  // Takes the mutex again after Unlock.
  void Lock() ACQUIRE() { lock_.lock(); }

  // Releases the mutex until `cv` is notified (or wakes spuriously), then holds it again.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  // As Wait, giving up at `deadline`; false when it has passed.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace base
