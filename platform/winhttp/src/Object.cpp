#include "Object.h"

namespace winhttp {

WINHTTP_STATUS_CALLBACK Object::SetCallback(WINHTTP_STATUS_CALLBACK callback, DWORD flags) {
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  const auto previous = mCallback.callback;
  mCallback = {callback, flags};
  return previous;
}

CallbackSetting Object::Callback() const {
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  return mCallback;
}

HINTERNET HandleTable::Insert(std::shared_ptr<Object> object) {
  const auto handle = reinterpret_cast<HINTERNET>(mNext.fetch_add(kStep) + kStep);
  object->SetHandle(handle);
  Shard& shard = ShardOf(handle);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> HandleTable::Find(HINTERNET handle) const {
  const Shard& shard = ShardOf(handle);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const auto it = shard.objects.find(handle);
  return it == shard.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> HandleTable::Remove(HINTERNET handle) {
  Shard& shard = ShardOf(handle);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const auto it = shard.objects.find(handle);
  if (it == shard.objects.end()) return nullptr;
  auto object = std::move(it->second);
  shard.objects.erase(it);
  return object;
}

void HandleTable::CloseAll() {
  for (Shard& shard : mShards) {
    std::unordered_map<HINTERNET, std::shared_ptr<Object>> objects;
    {
      std::lock_guard<std::mutex> lock(shard.mutex);
      objects.swap(shard.objects);
    }
    // Closed outside the lock: closing may call back into the table.
    for (auto& entry : objects) entry.second->Close();
  }
}

}  // namespace winhttp
