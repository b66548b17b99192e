#pragma once
// Inflating a gzip-compressed form body within bounds, so that a small upload cannot make the
// server hold memory out of proportion to it.
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

namespace tessel::http::server {

// A compressed form may inflate to at most this many bytes; a larger one reaches its service
// without fields.
constexpr std::size_t kMaxInflatedForm = std::size_t(64) << 20;
// The bytes a server holds in inflated forms at once, across all its requests, from the start of
// inflation until the request is done (its fields live as long as the request); a form that
// would go beyond it reaches its service without fields.
constexpr std::size_t kServerInflationBudget = std::size_t(64) << 20;

// A server's budget of inflated bytes, charged as inflations grow and released when they end.
class InflationBudget {
 public:
  explicit InflationBudget(std::size_t limit) : mLimit(limit) {}
  InflationBudget(const InflationBudget&) = delete;
  InflationBudget& operator=(const InflationBudget&) = delete;

  // Charges n bytes; false, with nothing charged, when the budget would be exceeded.
  bool Charge(std::size_t n) noexcept;
  void Release(std::size_t n) noexcept { mCharged.fetch_sub(n, std::memory_order_acq_rel); }
  std::size_t Charged() const noexcept { return mCharged.load(std::memory_order_acquire); }

 private:
  const std::size_t mLimit;
  std::atomic<std::size_t> mCharged{0};
};

// Bytes charged to a budget for as long as this lives. It shares the budget, since what it
// is held for (a request) may outlive the server.
class HeldCharge {
 public:
  HeldCharge() = default;
  HeldCharge(const HeldCharge&) = delete;
  HeldCharge& operator=(const HeldCharge&) = delete;
  ~HeldCharge() {
    if (mBudget) mBudget->Release(mBytes);
  }

 private:
  friend class InflatedForm;
  boost::shared_ptr<InflationBudget> mBudget;
  std::size_t mBytes = 0;
};

// The inflated bytes of one gzip body, held (and charged to the budget) until it goes.
class InflatedForm {
 public:
  explicit InflatedForm(InflationBudget& budget) : mBudget(budget) {}
  InflatedForm(const InflatedForm&) = delete;
  InflatedForm& operator=(const InflatedForm&) = delete;
  ~InflatedForm();

  // Inflates a gzip body (one member or several) of at most `cap` inflated bytes. False when it
  // is not valid gzip, or when it would inflate beyond `cap` or beyond what the budget has left;
  // inflation then stops at once.
  bool Inflate(const std::uint8_t* bytes, std::size_t size, std::size_t cap);

  const char* Data() const noexcept { return mBytes; }
  std::size_t Size() const noexcept { return mSize; }

  // Frees the inflated bytes, releases the charge beyond Size() and hands the rest to `held`
  // (which must hold nothing yet): the fields read from the bytes hold about as many.
  // `budget` is the one this form charges.
  void HandOver(const boost::shared_ptr<InflationBudget>& budget, HeldCharge& held) noexcept;

 private:
  bool Reserve(std::size_t capacity);

  InflationBudget& mBudget;
  char* mBytes = nullptr;
  std::size_t mSize = 0;
  std::size_t mCapacity = 0;  // what is charged
};

}  // namespace tessel::http::server
