#include "core/QueueOnlyOnce.h"

#include <boost/bind/bind.hpp>

namespace plinth::threads {

boost::shared_ptr<QueueOnlyOnce> QueueOnlyOnce::Create(
    const boost::function<void()>& job, const boost::shared_ptr<AsyncExecutor>& executor,
    std::uint32_t value) {
  return boost::shared_ptr<QueueOnlyOnce>(new QueueOnlyOnce(job, executor, value));
}

QueueOnlyOnce::QueueOnlyOnce(const boost::function<void()>& job,
                             const boost::shared_ptr<AsyncExecutor>& executor, std::uint32_t value)
    : mJob(job), mExecutor(executor), mValue(value) {}

QueueOnlyOnce::~QueueOnlyOnce() = default;

void QueueOnlyOnce::Queue() {
  // Sequentially consistent throughout: a Queue that finds the flag set is ordered before the
  // run's clearing of it, so everything the caller did before Queue is visible to that run. The
  // plain load first keeps callers that find a post outstanding from fighting over the flag.
  if (mQueued.load() != 0) return;
  std::uint32_t idle = 0;
  if (!mQueued.compare_exchange_strong(idle, 1)) return;
  boost::weak_ptr<QueueOnlyOnce> self(shared_from_this());
  mExecutor->ExecuteAsync(boost::bind(&QueueOnlyOnce::RunIfAlive, self),
                          static_cast<std::int32_t>(mValue.load(std::memory_order_relaxed)));
}

void QueueOnlyOnce::RunIfAlive(const boost::weak_ptr<QueueOnlyOnce>& self) {
  if (boost::shared_ptr<QueueOnlyOnce> alive = self.lock()) alive->Run();
}

void QueueOnlyOnce::Run() {
  mQueued.exchange(0);
  mJob();
}

}  // namespace plinth::threads
