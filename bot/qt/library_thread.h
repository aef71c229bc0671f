// The one thread that calls the library. The window hands it jobs (a build
// run) and stays responsive while the library waits for the servers; the
// thread starts the library when it starts and ends it when it stops.
#ifndef FERROW_QT_LIBRARY_THREAD_H
#define FERROW_QT_LIBRARY_THREAD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ferrow::qt {

class LibraryThread {
 public:
  // `start` and `end` run on the thread, first and last: by default
  // vq_init(VQ_INTERFACE_VERSION) and vq_term().
  LibraryThread();
  LibraryThread(std::function<int()> start, std::function<void()> end);
  // Stop.
  ~LibraryThread();
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  // Starts the thread and waits for `start`; returns its result. When it is
  // not 0 the thread has ended again and takes no jobs.
  int Start();
  // Queues a job; jobs run one after another, in order. False when the
  // thread does not run.
  bool Post(std::function<void()> job);
  // Lets the queued jobs finish, runs `end` and joins the thread.
  void Stop();

  bool running() const;
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  void Run();

  std::function<int()> start_;
  std::function<void()> end_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
  bool started_ = false;  // start_ has returned
  int start_result_ = 0;
  bool stopping_ = false;
  bool running_ = false;
};

}  // namespace ferrow::qt

#endif  // FERROW_QT_LIBRARY_THREAD_H
