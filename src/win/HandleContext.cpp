/*
 * Maps integer keys to shared contexts. Register issues a key and stores a share, Find turns the
 * key back into a share of the caller's own, and Remove drops the stored one. The key alone
 * decides the shard, so all three meet on the same mutex for one context.
 */
#include "win/HandleContext.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace tessel::win {

HandleContext::~HandleContext() { std::free(mBuffer); }

namespace HandleContextRegistry {
namespace {

constexpr std::size_t kShardCount = 16;

struct Shard {
  std::mutex mMutex;
  std::unordered_map<DWORD_PTR, boost::shared_ptr<HandleContext>> mContexts;
};

struct Registry {
  std::atomic<DWORD_PTR> mNextKey{1};
  Shard mShards[kShardCount];
};

Registry& Instance() {
  // Never destroyed: WinHTTP's worker threads may still deliver notifications while the process's
  // static objects are being destroyed.
  static Registry* const sRegistry = new Registry;
  return *sRegistry;
}

Shard& ShardOf(DWORD_PTR key) { return Instance().mShards[key % kShardCount]; }

}  // namespace

DWORD_PTR Register(const boost::shared_ptr<HandleContext>& context) {
  // Relaxed order is enough, as only distinct values matter; counting starts at 1, which leaves 0
  // to mean "no key" in Remove.
  const DWORD_PTR key = Instance().mNextKey.fetch_add(1, std::memory_order_relaxed);
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mMutex);
  shard.mContexts.emplace(key, context);
  return key;
}

boost::shared_ptr<HandleContext> Find(DWORD_PTR key) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mMutex);
  auto found = shard.mContexts.find(key);
  return found == shard.mContexts.end() ? boost::shared_ptr<HandleContext>() : found->second;
}

void Remove(DWORD_PTR key) {
  if (key == 0) return;
  boost::shared_ptr<HandleContext> released;  // released outside the lock
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mMutex);
  auto found = shard.mContexts.find(key);
  if (found == shard.mContexts.end()) return;
  // Leaves an empty pointer in the map, so erase frees no context under the lock; `released` is
  // declared before the guard and therefore destroyed after it.
  released.swap(found->second);
  shard.mContexts.erase(found);
}

}  // namespace HandleContextRegistry
}  // namespace tessel::win
