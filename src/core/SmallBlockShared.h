#pragma once
// Shared objects that are made on one thread and released on another (the objects of one
// request, log records): the object and its reference count in one block of the small-block
// allocator, whose per-thread lists take a release on another thread without a lock.
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <utility>

#include <plinth/utility/SmallBlockAllocator.h>

namespace tessel::core {

template <class T, class... Args>
boost::shared_ptr<T> MakeSmallBlockShared(Args&&... args) {
  return boost::allocate_shared<T>(plinth::utility::SmallBlockAllocator::STLAllocator<T>(),
                                   std::forward<Args>(args)...);
}

}  // namespace tessel::core
