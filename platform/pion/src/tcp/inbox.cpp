#include "tcp/inbox.hpp"

#include <boost/asio/post.hpp>

namespace pion::detail {

boost::asio::execution_context::id inbox::id;

inbox::inbox(boost::asio::io_context& io) : boost::asio::execution_context::service(io), m_io(io) {}

inbox::~inbox() { destroy(m_head.exchange(nullptr, std::memory_order_acquire)); }

void inbox::push(task* t) noexcept {
  task* head = m_head.load(std::memory_order_relaxed);
  do {
    t->next = head;
  } while (
      !m_head.compare_exchange_weak(head, t, std::memory_order_release, std::memory_order_relaxed));
  // Only the task that found the list empty posts: the drain it posts takes every task linked in
  // before it runs.
  if (head == nullptr) boost::asio::post(m_io, [this] { drain(); });
}

void inbox::drain() noexcept {
  task* list = m_head.exchange(nullptr, std::memory_order_acquire);
  // The list is newest first; reversed, each sender's tasks run in the order they were posted.
  task* oldest = nullptr;
  while (list != nullptr) {
    task* next = list->next;
    list->next = oldest;
    oldest = list;
    list = next;
  }
  while (oldest != nullptr) {
    task* next = oldest->next;
    oldest->run();
    delete oldest;
    oldest = next;
  }
}

void inbox::shutdown() { destroy(m_head.exchange(nullptr, std::memory_order_acquire)); }

void inbox::destroy(task* list) noexcept {
  while (list != nullptr) {
    task* next = list->next;
    delete list;
    list = next;
  }
}

}  // namespace pion::detail
