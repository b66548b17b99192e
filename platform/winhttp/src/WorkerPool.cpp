#include "WorkerPool.h"

#include <pthread.h>

namespace winhttp {

namespace {
thread_local std::vector<Task>* tBatch = nullptr;
}

WorkerPool::WorkerPool(unsigned threads) {
    mThreads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) mThreads.emplace_back([this] { Run(); });
}

void WorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStopping) return;
        mStopping = true;
    }
    mWake.notify_all();
    for (auto& t : mThreads) t.join();
}

void WorkerPool::SetBatch(std::vector<Task>* batch) { tBatch = batch; }

void WorkerPool::Dispatch(Task task) {
    if (tBatch != nullptr)
        tBatch->push_back(std::move(task));
    else
        Post(std::move(task));
}

void WorkerPool::Post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mTasks.push_back(std::move(task));
    }
    mWake.notify_one();
}

void WorkerPool::PostAll(std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto& task : tasks) mTasks.push_back(std::move(task));
    }
    tasks.clear();
    // One wake-up here; each woken worker wakes the next while work remains, so the poster does
    // not pay for waking them all.
    mWake.notify_one();
}

void WorkerPool::Run() {
    pthread_setname_np(pthread_self(), "winhttp-worker");
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStopping || !mTasks.empty(); });
        if (mTasks.empty()) return;  // stopping and drained
        Task task = std::move(mTasks.front());
        mTasks.pop_front();
        const bool more = !mTasks.empty();
        lock.unlock();
        if (more) mWake.notify_one();
        if (task.run) task.job->Run();
        task.job.reset();  // what the task held is released outside the lock
        lock.lock();
    }
}

}  // namespace winhttp
