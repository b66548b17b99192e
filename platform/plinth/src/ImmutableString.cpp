// The interning table behind ImmutableString.
#include "plinth/utility/ImmutableString.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace plinth::utility {

// An interned text. `refs` counts live strings; once it reaches zero the entry is dead: lookups
// skip it and never revive it, and the string that dropped the last reference unlinks and frees
// it under the shard's exclusive lock.
struct ImmutableString::Entry {
  std::atomic<std::size_t> refs{1};
  Entry* next = nullptr;  // chain of the shard's bucket, guarded by the shard lock
  std::size_t hash = 0;
  std::size_t length = 0;
  const char* text = nullptr;  // the literal for static entries, else `storage`
  char storage[1];             // dynamic entries: length bytes + NUL, allocated past the struct
};

const char* const ImmutableString::sNullString = "";

namespace {

using Entry = ImmutableString::Entry;

constexpr std::size_t kShardCount = 64;

std::size_t HashText(const char* text, std::size_t length) noexcept {
  return std::hash<std::string_view>()(std::string_view(text, length));
}

bool TryAcquire(Entry* entry) noexcept {
  std::size_t refs = entry->refs.load(std::memory_order_relaxed);
  while (refs != 0) {
    if (entry->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed))
      return true;
  }
  return false;
}

// One slice of the table: a chained hash set of entries. Lookups of texts already interned take
// the lock shared, so threads asking for the same text do not serialise on it.
class alignas(64) Shard {
 public:
  Entry* Intern(const char* text, std::size_t length, std::size_t hash, bool isStatic) {
    {
      std::shared_lock<std::shared_mutex> lock(mMutex);
      if (Entry* found = Find(text, length, hash)) return found;
    }
    std::unique_lock<std::shared_mutex> lock(mMutex);
    if (Entry* found = Find(text, length, hash)) return found;
    Entry* entry = MakeEntry(text, length, hash, isStatic);
    if (mCount + 1 > mBuckets.size()) Grow();
    Entry*& head = mBuckets[hash & (mBuckets.size() - 1)];
    entry->next = head;
    head = entry;
    ++mCount;
    return entry;
  }

  void Remove(Entry* entry) noexcept {
    {
      std::unique_lock<std::shared_mutex> lock(mMutex);
      Entry** link = &mBuckets[entry->hash & (mBuckets.size() - 1)];
      while (*link != entry) link = &(*link)->next;
      *link = entry->next;
      --mCount;
    }
    entry->~Entry();
    std::free(entry);
  }

  std::size_t Count() {
    std::shared_lock<std::shared_mutex> lock(mMutex);
    return mCount;
  }

 private:
  // A live entry with this text, already acquired for the caller; null when there is none.
  Entry* Find(const char* text, std::size_t length, std::size_t hash) const noexcept {
    if (mBuckets.empty()) return nullptr;
    for (Entry* e = mBuckets[hash & (mBuckets.size() - 1)]; e != nullptr; e = e->next) {
      if (e->hash == hash && e->length == length && std::memcmp(e->text, text, length) == 0 &&
          TryAcquire(e))
        return e;
    }
    return nullptr;
  }

  static Entry* MakeEntry(const char* text, std::size_t length, std::size_t hash, bool isStatic) {
    const std::size_t size = isStatic ? sizeof(Entry) : sizeof(Entry) + length;
    void* memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    Entry* entry = new (memory) Entry;
    entry->hash = hash;
    entry->length = length;
    if (isStatic) {
      entry->text = text;
    } else {
      std::memcpy(entry->storage, text, length);
      entry->storage[length] = '\0';
      entry->text = entry->storage;
    }
    return entry;
  }

  void Grow() {
    std::vector<Entry*> buckets(mBuckets.empty() ? 16 : mBuckets.size() * 2, nullptr);
    for (Entry* head : mBuckets) {
      while (head != nullptr) {
        Entry* next = head->next;
        Entry*& slot = buckets[head->hash & (buckets.size() - 1)];
        head->next = slot;
        slot = head;
        head = next;
      }
    }
    mBuckets.swap(buckets);
  }

  std::shared_mutex mMutex;
  std::vector<Entry*> mBuckets;
  std::size_t mCount = 0;
};

// Never destroyed: strings held by other static objects may be released after this file's
// statics would have gone.
Shard* Shards() {
  static Shard* shards = new Shard[kShardCount];
  return shards;
}

Shard& ShardOf(std::size_t hash) noexcept { return Shards()[(hash >> 58) % kShardCount]; }

Entry* Intern(const char* text, std::size_t length, bool isStatic) {
  if (text == nullptr) {
    text = ImmutableString::sNullString;
    length = 0;
  }
  const std::size_t hash = HashText(text, length);
  return ShardOf(hash).Intern(text, length, hash, isStatic);
}

void Release(Entry* entry) noexcept {
  if (entry != nullptr && entry->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    ShardOf(entry->hash).Remove(entry);
}

}  // namespace

ImmutableString::ImmutableString(Entry* entry) noexcept
    : mEntry(entry), mText(entry->text), mLength(entry->length) {}

ImmutableString ImmutableString::CreateStatic(const char* literal) {
  return CreateStatic(literal, literal == nullptr ? 0 : std::strlen(literal));
}

ImmutableString ImmutableString::CreateStatic(const char* literal, std::size_t length) {
  // The entry refers to the literal itself, which must then end with a NUL at `length`.
  const bool keepLiteral = literal != nullptr && literal[length] == '\0';
  return ImmutableString(Intern(literal, length, keepLiteral));
}

ImmutableString ImmutableString::CreateDynamic(const char* text) {
  return CreateDynamic(text, text == nullptr ? 0 : std::strlen(text));
}

ImmutableString ImmutableString::CreateDynamic(const char* text, std::size_t length) {
  return ImmutableString(Intern(text, length, false));
}

ImmutableString ImmutableString::CreateDynamic(const UTF8String& text) {
  return CreateDynamic(text.data(), text.size());
}

ImmutableString::ImmutableString(const ImmutableString& other) noexcept
    : mEntry(other.mEntry), mText(other.mText), mLength(other.mLength) {
  if (mEntry != nullptr) mEntry->refs.fetch_add(1, std::memory_order_relaxed);
}

ImmutableString::ImmutableString(ImmutableString&& other) noexcept
    : mEntry(other.mEntry), mText(other.mText), mLength(other.mLength) {
  other.mEntry = nullptr;
  other.mText = sNullString;
  other.mLength = 0;
}

ImmutableString& ImmutableString::operator=(const ImmutableString& other) noexcept {
  ImmutableString copy(other);
  swap(copy);
  return *this;
}

ImmutableString& ImmutableString::operator=(ImmutableString&& other) noexcept {
  ImmutableString moved(std::move(other));
  swap(moved);
  return *this;
}

ImmutableString::~ImmutableString() { Release(mEntry); }

void ImmutableString::swap(ImmutableString& other) noexcept {
  std::swap(mEntry, other.mEntry);
  std::swap(mText, other.mText);
  std::swap(mLength, other.mLength);
}

int ImmutableString::Compare(const char* text, std::size_t length) const noexcept {
  const std::size_t common = mLength < length ? mLength : length;
  if (common != 0) {
    const int order = std::memcmp(mText, text, common);
    if (order != 0) return order;
  }
  if (mLength == length) return 0;
  return mLength < length ? -1 : 1;
}

std::size_t ImmutableString::InternedCount() {
  std::size_t total = 0;
  for (std::size_t i = 0; i < kShardCount; ++i) total += Shards()[i].Count();
  return total;
}

}  // namespace plinth::utility
