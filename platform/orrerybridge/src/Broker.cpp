#include "orrerybridge/Broker.h"

#include <boost/make_shared.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <plinth/debug/Trace.h>
#include <plinth/threads/Thread.h>

namespace orrerybridge {

using plinth::UTF8String;
using plinth::serialization::VariantObject;
using plinth::utility::Guid;
using plinth::utility::ImmutableString;

namespace {

const char* const kTraceCategory = "orrerybridge";

// What crossing a process boundary would do to a message: the receiver gets values of its own.
VariantObject CopyProperties(const VariantObject& object) {
  VariantObject copy;
  for (const auto& property : object) {
    copy.emplace_hint(
        copy.end(), property.first,
        property.second ? boost::make_shared<boost::any>(*property.second) : property.second);
  }
  return copy;
}

bool SameClient(const boost::weak_ptr<IOrreryClient>& a, const boost::weak_ptr<IOrreryClient>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

void TraceFailure(const char* what, const char* detail) {
  if (!plinth::debug::TraceEnabled(kTraceCategory, 3, true)) return;
  plinth::oUTF8StringStream line;
  line << '<' << plinth::threads::GetCurrentThreadID() << "> <" << kTraceCategory << "> <3> "
       << what << ": " << detail << "\r\n";
  plinth::debug::Trace(line.str().c_str());
}

// Runs a service handler or client callback so that nothing it throws reaches the broker's loop.
template <class Call>
void RunGuarded(const char* what, const Call& call) {
  try {
    call();
  } catch (const std::exception& e) {
    TraceFailure(what, e.what());
  } catch (...) {
    TraceFailure(what, "unknown exception");
  }
}

}  // namespace

const char* const Responder::kUnansweredError = "the service did not answer the request";

struct Broker::Impl {
  using Job = std::function<void()>;

  Impl() : mThread([this] { Run(); }), mThreadId(mThread.get_id()) {}

  // False once the broker has stopped; the job is then dropped.
  bool Post(Job job) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mStopped) return false;
      mQueue.push_back(std::move(job));
    }
    mWake.notify_one();
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [this] { return mStopped || !mQueue.empty(); });
      if (mStopped) return;
      Job job = std::move(mQueue.front());
      mQueue.pop_front();
      mBusy = true;
      lock.unlock();
      RunGuarded("broker job failed", job);
      // What the job captured (a responder among it) may post again; let it go before the
      // broker counts as idle.
      job = nullptr;
      lock.lock();
      mBusy = false;
      if (mQueue.empty()) mIdle.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopped = true;
    }
    mWake.notify_all();
    if (mThreadId == std::this_thread::get_id()) {
      mThread.detach();
    } else if (mThread.joinable()) {
      mThread.join();
    }
    // Dropped work may post (unanswered responders); Post refuses it now, outside the lock.
    std::deque<Job> queue;
    std::map<ImmutableString, ServiceHandler> services;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      queue.swap(mQueue);
      services.swap(mServices);
      mSubscribers.clear();
    }
    mIdle.notify_all();
  }

  std::mutex mMutex;
  std::condition_variable mWake;
  std::condition_variable mIdle;
  std::deque<Job> mQueue;
  bool mBusy = false;
  bool mStopped = false;
  std::map<ImmutableString, ServiceHandler> mServices;
  std::map<ImmutableString, std::vector<boost::weak_ptr<IOrreryClient>>> mSubscribers;
  std::thread mThread;
  const std::thread::id mThreadId;
};

// The one answer of a request, shared by every copy of its responder.
struct Responder::State {
  State(boost::shared_ptr<Broker::Impl> broker, const boost::weak_ptr<IOrreryClient>& client,
        const ImmutableString& responseName, const Guid& requestId)
      : mBroker(std::move(broker)),
        mClient(client),
        mResponseName(responseName),
        mRequestId(requestId) {}

  ~State() {
    try {
      Deliver(VariantObject(), kUnansweredError);
    } catch (...) {
      // Out of memory while the broker is being torn down: the client gets nothing.
    }
  }

  bool Deliver(VariantObject reply, UTF8String error) {
    if (mAnswered.exchange(true)) return false;
    return mBroker->Post([client = mClient, name = mResponseName, id = mRequestId,
                          reply = std::move(reply), error = std::move(error)] {
      const boost::shared_ptr<IOrreryClient> alive = client.lock();
      if (!alive) return;
      RunGuarded("client's reply callback failed",
                 [&] { alive->ReceiveClientResponse(name, id, reply, error); });
    });
  }

  boost::shared_ptr<Broker::Impl> mBroker;
  boost::weak_ptr<IOrreryClient> mClient;
  ImmutableString mResponseName;
  Guid mRequestId;
  std::atomic<bool> mAnswered{false};
};

bool Responder::Reply(const VariantObject& reply) const {
  return mState->Deliver(CopyProperties(reply), UTF8String());
}

bool Responder::Fail(const UTF8String& error) const {
  return mState->Deliver(VariantObject(), error.empty() ? UTF8String(kUnansweredError) : error);
}

Broker& Broker::Instance() {
  static Broker broker;
  return broker;
}

Broker::Broker() : mImpl(boost::make_shared<Impl>()) {}

Broker::~Broker() { mImpl->Stop(); }

bool Broker::RegisterService(const ImmutableString& requestName, const ServiceHandler& handler) {
  std::lock_guard<std::mutex> lock(mImpl->mMutex);
  return mImpl->mServices.emplace(requestName, handler).second;
}

bool Broker::UnregisterService(const ImmutableString& requestName) {
  ServiceHandler removed;  // released outside the lock: it may own anything
  std::lock_guard<std::mutex> lock(mImpl->mMutex);
  const auto it = mImpl->mServices.find(requestName);
  if (it == mImpl->mServices.end()) return false;
  removed.swap(it->second);
  mImpl->mServices.erase(it);
  return true;
}

void Broker::Subscribe(const ImmutableString& messageName,
                       const boost::weak_ptr<IOrreryClient>& client) {
  std::lock_guard<std::mutex> lock(mImpl->mMutex);
  auto& subscribers = mImpl->mSubscribers[messageName];
  for (const auto& subscriber : subscribers) {
    if (SameClient(subscriber, client)) return;
  }
  subscribers.push_back(client);
}

void Broker::Unsubscribe(const ImmutableString& messageName,
                         const boost::weak_ptr<IOrreryClient>& client) {
  std::lock_guard<std::mutex> lock(mImpl->mMutex);
  const auto it = mImpl->mSubscribers.find(messageName);
  if (it == mImpl->mSubscribers.end()) return;
  auto& subscribers = it->second;
  for (auto s = subscribers.begin(); s != subscribers.end(); ++s) {
    if (SameClient(*s, client)) {
      subscribers.erase(s);
      break;
    }
  }
  if (subscribers.empty()) mImpl->mSubscribers.erase(it);
}

std::size_t Broker::Publish(const ImmutableString& messageName, const VariantObject& message) {
  std::vector<boost::weak_ptr<IOrreryClient>> live;
  {
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    const auto it = mImpl->mSubscribers.find(messageName);
    if (it == mImpl->mSubscribers.end()) return 0;
    auto& subscribers = it->second;
    // Clients that have gone are forgotten here rather than kept for ever.
    for (auto s = subscribers.begin(); s != subscribers.end();) {
      if (s->expired()) {
        s = subscribers.erase(s);
      } else {
        live.push_back(*s);
        ++s;
      }
    }
    if (subscribers.empty()) mImpl->mSubscribers.erase(it);
  }
  if (live.empty()) return 0;
  const std::size_t count = live.size();
  for (auto& client : live) {
    mImpl->Post([client = std::move(client), messageName, copy = CopyProperties(message)] {
      const boost::shared_ptr<IOrreryClient> alive = client.lock();
      if (!alive) return;
      RunGuarded("client's message callback failed",
                 [&] { alive->ReceiveSubscribedMessage(messageName, copy); });
    });
  }
  return count;
}

void Broker::WaitUntilIdle() {
  if (IsBrokerThread()) return;
  std::unique_lock<std::mutex> lock(mImpl->mMutex);
  mImpl->mIdle.wait(lock,
                    [this] { return mImpl->mStopped || (mImpl->mQueue.empty() && !mImpl->mBusy); });
}

bool Broker::IsBrokerThread() const { return mImpl->mThreadId == std::this_thread::get_id(); }

bool Broker::Send(const boost::weak_ptr<IOrreryClient>& client, const ImmutableString& requestName,
                  const ImmutableString& responseName, const Guid& requestId,
                  const VariantObject& payload) {
  if (client.expired()) return false;
  ServiceHandler handler;
  {
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    const auto it = mImpl->mServices.find(requestName);
    if (it == mImpl->mServices.end()) return false;
    handler = it->second;
  }
  const Responder responder(
      boost::make_shared<Responder::State>(mImpl, client, responseName, requestId));
  return mImpl->Post(
      [handler = std::move(handler), responder,
       request = ServiceRequest{requestName, responseName, requestId, CopyProperties(payload)}] {
        try {
          handler(request, responder);
        } catch (const std::exception& e) {
          responder.Fail(UTF8String("the service failed: ") + e.what());
        } catch (...) {
          responder.Fail("the service failed");
        }
      });
}

}  // namespace orrerybridge
