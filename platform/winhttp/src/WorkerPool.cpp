#include "WorkerPool.h"

namespace winhttp {

WorkerPool::WorkerPool(unsigned threads) {
    mThreads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) mThreads.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    for (auto& t : mThreads) t.join();
}

void WorkerPool::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mTasks.push_back(std::move(task));
    }
    mWake.notify_one();
}

void WorkerPool::Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStopping || !mTasks.empty(); });
        if (mTasks.empty()) return;  // stopping and drained
        auto task = std::move(mTasks.front());
        mTasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what the task held is released outside the lock
        lock.lock();
    }
}

}  // namespace winhttp
