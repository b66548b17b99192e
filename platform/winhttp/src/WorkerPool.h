#pragma once
// The threads on which status callbacks run. Notifications never run on the transfer thread, so
// one request's slow callback cannot stall the transfers of others.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace winhttp {

// What the pool runs: a task is a share of a job (no allocation per task), run or only released.
class Job {
public:
    virtual ~Job() = default;
    virtual void Run() = 0;
};

struct Task {
    std::shared_ptr<Job> job;
    bool run = true;  // false: the task only lets go of its share, on a worker thread
};

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    // Runs what is still queued, then joins the threads.
    ~WorkerPool() { Stop(); }
    // The same, without destroying the pool: tasks posted afterwards stay queued and never run.
    void Stop();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(Task task);
    // Queues many tasks with one lock; `tasks` is left empty.
    void PostAll(std::vector<Task>& tasks);

    // On a thread that hands work to the pool in bursts (the transfer thread): tasks given to
    // Dispatch there wait in `batch` until that thread calls PostAll with it.
    static void SetBatch(std::vector<Task>* batch);
    void Dispatch(Task task);

private:
    void Run();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<Task> mTasks;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};

}  // namespace winhttp
