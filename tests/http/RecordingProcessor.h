/*
 * Stands in for the processor behind the one under test and keeps a record that other threads can
 * read. Every request operation packs its arguments into one record and hands it to a common
 * function, which stores it, wakes waiting tests and returns the chosen result; no receiver is
 * ever called. Posted jobs go through a queue to a single executor thread that lives as long as
 * the object. One mutex and one condition variable serve records, queue and shutdown, so each wait
 * checks its own condition. The function at the end uses the record to judge races between
 * continuing and cancelling.
 */
#pragma once
// A next processor for tests: records every call it gets, answers with a chosen result and runs
// ExecuteAsync work on an executor thread of its own, in the order posted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessel/http/RequestProcessor.h"
#include "tessel_test/ResponseRecorder.h"
#include "tessel_test/Wait.h"

namespace tessel::testing {

using tessel_test::kTimeout;
using tessel_test::ResponseRecorder;

class RecordingProcessor : public http::RequestProcessor {
 public:
  // The arguments of one request with the operation's name and the thread it came in on. The
  // payload is null for operations without one, and the form is empty for those that take none.
  struct Call {
    std::string mOperation;
    plinth::utility::Guid mRequestId;
    ResponseReceiver mReceiver;
    plinth::utility::ImmutableString mURL;
    boost::shared_ptr<const plinth::utility::RecycledMemory> mPayload;
    HTTPForm mForm;
    HTTPHeaderMap mHeaders;
    Configuration mConfiguration;
    std::thread::id mThread;
  };

  // The thread starts here and uses the mutex, the queue and the flags at once, so these are
  // declared before it. A job can read the thread identifier because none can be posted until
  // construction has finished.
  RecordingProcessor() : mExecutor([this] { RunExecutor(); }), mExecutorId(mExecutor.get_id()) {}

  ~RecordingProcessor() override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Set under the lock so that the executor cannot test its condition, miss the change and
      // then sleep through the notification.
      mStopping = true;
    }
    mChanged.notify_all();
    mExecutor.join();  // never destroyed by its own jobs: they hold no reference to it
  }

  // The result of every request operation from now on.
  void SetAccept(bool accept) { mAccept = accept; }
  // From now on ExecuteAsync refuses every job.
  void RefusePosts() { mRefusePosts = true; }
  // Runs inside each request operation before it is recorded; set before requests arrive.
  std::function<void(const plinth::utility::Guid& requestId)> mOnRequest;

  // Only notes the cancel; no cancelled response is delivered from here. Any such response a test
  // sees comes from the processor in front.
  void TryToCancelRequest(const plinth::utility::Guid& requestId) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCancels.push_back(requestId);
    mEvents.emplace_back("cancel", requestId);
    mChanged.notify_all();
  }
  bool GET(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
           const Configuration& configuration) override {
    // The list follows the order of the members of Call: null payload, empty form, and a last
    // empty entry for the thread, which Record fills in.
    return Record({"GET", requestId, receiver, url, nullptr, {}, headers, configuration, {}});
  }
  bool HEAD(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
            const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
            const Configuration& configuration) override {
    return Record({"HEAD", requestId, receiver, url, nullptr, {}, headers, configuration, {}});
  }
  bool PUT(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url,
           const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
           const HTTPHeaderMap& headers, const Configuration& configuration) override {
    return Record({"PUT", requestId, receiver, url, payload, {}, headers, configuration, {}});
  }
  bool PUTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
               const plinth::utility::ImmutableString& url, const HTTPForm& form,
               const HTTPHeaderMap& headers, const Configuration& configuration) override {
    return Record({"PUTForm", requestId, receiver, url, nullptr, form, headers, configuration, {}});
  }
  bool POST(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
            const plinth::utility::ImmutableString& url,
            const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
            const HTTPHeaderMap& headers, const Configuration& configuration) override {
    return Record({"POST", requestId, receiver, url, payload, {}, headers, configuration, {}});
  }
  bool POSTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                const plinth::utility::ImmutableString& url, const HTTPForm& form,
                const HTTPHeaderMap& headers, const Configuration& configuration) override {
    return Record(
        {"POSTForm", requestId, receiver, url, nullptr, form, headers, configuration, {}});
  }
  bool PATCH(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
             const plinth::utility::ImmutableString& url,
             const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
             const HTTPHeaderMap& headers, const Configuration& configuration) override {
    return Record({"PATCH", requestId, receiver, url, payload, {}, headers, configuration, {}});
  }
  bool DEL(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
           const Configuration& configuration) override {
    return Record({"DEL", requestId, receiver, url, nullptr, {}, headers, configuration, {}});
  }

  // The delay is ignored and jobs run in the order posted. A refused job is not stored, so it
  // never runs.
  bool ExecuteAsync(const boost::function<void()>& job, std::int32_t) override {
    if (mRefusePosts) return false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mJobs.push_back(job);
    }
    mChanged.notify_all();
    return true;
  }
  bool IsExecutorThread() override { return std::this_thread::get_id() == mExecutorId; }
  std::thread::id ExecutorThread() const { return mExecutorId; }
  // Only counted. The executor keeps running, so posted jobs still work afterwards.
  void Shutdown() override { ++mShutdowns; }
  const plinth::utility::Guid& GetProcessUniqueID() override { return mProcessID; }

  // Returns once every job posted before the call has run.
  void Drain() {
    std::unique_lock<std::mutex> lock(mMutex);
    // The target is fixed at the start, so jobs posted later are not waited for. With 3 jobs
    // finished, 1 running and 2 queued it is 6. A call from inside a job would wait for that job
    // itself and return only at the timeout.
    const std::uint64_t target = PostedCount();
    mChanged.wait_for(lock, kTimeout, [&] { return mRun >= target; });
  }

  std::vector<Call> WaitForCalls(std::size_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Gives up after the timeout and returns what there is, so a caller has to check the size
    // before using the last element.
    mChanged.wait_for(lock, kTimeout, [&] { return mCalls.size() >= n; });
    return mCalls;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }
  std::vector<plinth::utility::Guid> Cancels() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCancels;
  }
  // Requests and cancels in the order they arrived, each with its identifier.
  std::vector<std::pair<std::string, plinth::utility::Guid>> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  int Shutdowns() const { return mShutdowns; }

 private:
  bool Record(Call call) {
    // The hook runs before the lock is taken, so it may call back into this object, for instance
    // to cancel the very request that is arriving. Such a cancel is then recorded ahead of the
    // request.
    if (mOnRequest) mOnRequest(call.mRequestId);
    call.mThread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mMutex);
    // The event copies the name before the record is moved from. Both lists grow under one lock,
    // so they agree on the order of requests.
    mEvents.emplace_back(call.mOperation, call.mRequestId);
    mCalls.push_back(std::move(call));
    mChanged.notify_all();
    return mAccept;
  }

  // Needs the mutex held. The running job is in neither the queue nor the finished count, so
  // without the busy flag a drain could return in the middle of it.
  std::uint64_t PostedCount() const { return mRun + mJobs.size() + (mBusy ? 1 : 0); }

  void RunExecutor() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mChanged.wait(lock, [&] { return mStopping || !mJobs.empty(); });
      // Stopping wins over queued work: jobs not yet started are dropped, so destruction waits for
      // the current job at most.
      if (mStopping) return;
      boost::function<void()> job = std::move(mJobs.front());
      mJobs.pop_front();
      mBusy = true;
      // Jobs run without the lock so that they can post further jobs or call the recording
      // functions.
      lock.unlock();
      job();
      // Releases what the job captured before it counts as finished. After a drain the executor
      // therefore holds no reference to objects whose lifetime a test checks.
      job.clear();
      lock.lock();
      mBusy = false;
      ++mRun;
      mChanged.notify_all();
    }
  }

  const plinth::utility::Guid mProcessID = plinth::utility::Guid::CreateUnique();
  // These are read and written without the mutex, hence atomic.
  std::atomic<bool> mAccept{true};
  std::atomic<bool> mRefusePosts{false};
  std::atomic<int> mShutdowns{0};
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Call> mCalls;
  std::vector<plinth::utility::Guid> mCancels;
  std::vector<std::pair<std::string, plinth::utility::Guid>> mEvents;
  std::deque<boost::function<void()>> mJobs;
  bool mBusy = false;
  bool mStopping = false;
  std::uint64_t mRun = 0;
  std::thread mExecutor;
  const std::thread::id mExecutorId;
};

// A request that a continue and a cancel raced for ended exactly once: either the cancel took it
// while held (one status -1 delivery, the next processor never saw it) or it was passed on first
// (no delivery from the front, and the next processor saw the request and then the cancel).
inline void ExpectEachEndedOnce(const std::vector<plinth::utility::Guid>& ids,
                                ResponseRecorder& log, RecordingProcessor& next) {
  // Both lists are snapshots, so the caller has to let all outstanding work finish first.
  const auto deliveries = log.Deliveries();
  const auto events = next.Events();
  for (const auto& id : ids) {
    int delivered = 0;
    // Adds 1 for each match, so a double delivery gives 2 and fails in the branch below, which
    // expects 0.
    for (const auto& d : deliveries) delivered += d.mRequestId == id;
    std::vector<std::string> seen;
    for (const auto& e : events) {
      if (e.second == id) seen.push_back(e.first);
    }
    if (delivered == 1) {
      EXPECT_TRUE(seen.empty()) << "cancelled while held: the next processor never saw it";
    } else {
      EXPECT_EQ(0, delivered);
      // The order counts too: a cancel that overtook its request would give cancel, GET and fail.
      EXPECT_EQ((std::vector<std::string>{"GET", "cancel"}), seen)
          << "passed on first: the cancel follows the request";
    }
  }
}

}  // namespace tessel::testing
