/*
 * Runs the library on a single worker thread. Start launches Run and blocks until `start` has
 * reported. Post appends jobs to a deque under the mutex, and Run takes them one at a time, waking
 * on the condition variable. Stop sets stopping_ and joins. The flags are shared with Run and
 * touched only under mutex_.
 */
#include "qt/library_thread.h"

#include <utility>

#include "vq.h"

namespace ferrow::qt {

LibraryThread::LibraryThread()
    : LibraryThread([] { return vq_init(VQ_INTERFACE_VERSION); }, [] { vq_term(); }) {}

LibraryThread::LibraryThread(std::function<int()> start, std::function<void()> end)
    : start_(std::move(start)), end_(std::move(end)) {}

LibraryThread::~LibraryThread() {
  Stop();
}

int LibraryThread::Start() {
  std::unique_lock lock(mutex_);
  // Any thread not yet joined makes Start return the earlier result. This includes one whose
  // `start` failed and has already ended.
  if (thread_.joinable()) return start_result_;
  started_ = false;
  stopping_ = false;
  thread_ = std::thread(&LibraryThread::Run, this);
  wake_.wait(lock, [this] { return started_; });
  return start_result_;
}

bool LibraryThread::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
  return true;
}

void LibraryThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool LibraryThread::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void LibraryThread::Run() {
  const int result = start_();
  {
    std::lock_guard lock(mutex_);
    start_result_ = result;
    started_ = true;
    running_ = result == 0;
  }
  wake_.notify_all();
  if (result != 0) return;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Only an empty queue ends the loop, so every job accepted before Stop runs before end_.
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  end_();
  std::lock_guard lock(mutex_);
  running_ = false;
}

}  // namespace ferrow::qt
