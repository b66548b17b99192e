#pragma once
// What every HINTERNET stands for, and the table that maps handle values to live objects, so that
// a closed or made-up handle is refused with ERROR_INVALID_HANDLE instead of being dereferenced.
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "winhttp/Types.h"

namespace winhttp {

enum class Kind { Session, Connect, Request };

// The status callback a handle was given; requests take theirs from their connection or session.
struct CallbackSetting {
  WINHTTP_STATUS_CALLBACK callback = nullptr;
  DWORD flags = 0;
};

class Object {
 public:
  explicit Object(Kind kind) : mKind(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind GetKind() const { return mKind; }
  HINTERNET Handle() const { return mHandle; }
  void SetHandle(HINTERNET handle) { mHandle = handle; }

  // Installs the callback; returns the previous one. Requests override this to keep their
  // "no notification starts once it returns" promise.
  virtual WINHTTP_STATUS_CALLBACK SetCallback(WINHTTP_STATUS_CALLBACK callback, DWORD flags);
  CallbackSetting Callback() const;

  // Closing: the object leaves the table; whatever it does stops. Called once.
  virtual void Close() {}

 protected:
  mutable std::mutex mCallbackMutex;
  CallbackSetting mCallback;

 private:
  const Kind mKind;
  HINTERNET mHandle = nullptr;
};

// Every call looks its handle up here, from many threads at once: the table is split in shards
// with a lock each, so that calls on different handles rarely meet.
class HandleTable {
 public:
  // Gives the object a fresh handle value (never reused) and keeps it alive until Remove.
  HINTERNET Insert(std::shared_ptr<Object> object);
  std::shared_ptr<Object> Find(HINTERNET handle) const;
  std::shared_ptr<Object> Remove(HINTERNET handle);
  // Removes and closes every object; the table stays usable (and empty).
  void CloseAll();

 private:
  static constexpr std::uintptr_t kStep = 4;
  static constexpr size_t kShards = 32;
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::unordered_map<HINTERNET, std::shared_ptr<Object>> objects;
  };
  Shard& ShardOf(HINTERNET handle) const {
    return mShards[(reinterpret_cast<std::uintptr_t>(handle) / kStep) % kShards];
  }

  mutable Shard mShards[kShards];
  std::atomic<std::uintptr_t> mNext{0x1000};
};

}  // namespace winhttp
