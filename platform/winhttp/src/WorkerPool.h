#pragma once
// The threads on which status callbacks run. Notifications never run on the transfer thread, so
// one request's slow callback cannot stall the transfers of others.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace winhttp {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    // Runs what is still queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> task);

private:
    void Run();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mTasks;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};

}  // namespace winhttp
