// Closing handles and removing callbacks in every state, from the callback itself and from other
// threads while notifications run: nothing crashes or leaks, and once the call has returned no
// notification of the handle starts.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Exchange.h"

namespace winhttp::test {
namespace {

// /redirect answers 302 to /body; /body is 4 MiB sent in pieces, enough to pause the transfer.
ScriptedServer::ConnectionScript RedirectThenLargeBody() {
  // Serves requests on one connection until ReadRequest returns an empty one, so the redirect and
  // the request that follows it can share a connection. A path that does not start with /redirect
  // gets the large body.
  return [](ScriptedServer::Connection& c) {
    for (std::string request; !(request = c.ReadRequest()).empty();) {
      if (request.rfind("GET /redirect", 0) == 0) {
        if (!c.Write(ScriptedServer::Response("302 Found", {"Location: /body"}, ""))) return;
        continue;
      }
      const size_t size = 4u << 20;
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"))
        return;
      const std::string piece(64u << 10, 'x');
      // 64 pieces of 64 KiB make up the 4 MiB. A failed write or a stopping server ends the script
      // early, as happens when a test closes its request in the middle of the body.
      for (size_t sent = 0; sent < size; sent += piece.size())
        if (c.Stopping() || !c.Write(piece)) return;
    }
  };
}

// A request driven step by step like the library does, that can be closed or silenced at a point.
class Probe {
 public:
  // Close ends the request itself; RemoveCallback leaves it open, and the destructor closes it
  // later.
  enum class Action { Close, RemoveCallback };

  // `closeAt` is the notification at which the probe acts on itself. The tests pass 0, which
  // matches none of those handled here, when the action comes from outside.
  Probe(HINTERNET session, const std::string& url, DWORD closeAt, Action action = Action::Close)
      : mCloseAt(closeAt), mAction(action) {
    const std::u16string wide = Wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    WinHttpCrackUrl(wide.c_str(), 0, 0, &parts);
    const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    mConnect = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    mRequest =
        WinHttpOpenRequest(mConnect, u"GET", parts.lpszUrlPath, nullptr, nullptr, nullptr, 0);
    // The mask leaves out the handle-closing notification, which would otherwise be counted like a
    // step of the request. Redirects are not completions and need their own flag.
    WinHttpSetStatusCallback(mRequest, &Probe::Callback,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_REDIRECT,
                             0);
  }
  ~Probe() {
    // Closing the request comes before the members go away, because its notifications use this
    // object.
    if (!mClosed) WinHttpCloseHandle(mRequest);
    WinHttpCloseHandle(mConnect);
  }

  bool Send() {
    return WinHttpSendRequest(mRequest, nullptr, 0, nullptr, 0, 0,
                              reinterpret_cast<DWORD_PTR>(this));
  }

  // From another thread: once `notifications` have started, close or silence the request.
  void ActAfter(int notifications) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The end of the request also ends the wait, so a count that is not reached does not cost the
    // whole time-out. A count of 0 acts at once.
    mChanged.wait_for(lock, tessel_test::kTimeout,
                      [&] { return mCount >= notifications || mEnded; });
    // Act takes the mutex itself, and a notification that the close waits for may need it too.
    lock.unlock();
    Act();
  }

  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(mMutex);
    // A request closed or silenced reports no end of its own, so having acted counts as the end as
    // well.
    return mChanged.wait_for(lock, tessel_test::kTimeout, [&] { return mEnded || mActed; });
  }

  int Late() const { return mLate.load(); }
  HINTERNET Request() const { return mRequest; }

  // Closes or silences the request and then tells the waiters. It runs either inside a
  // notification, through On, or on the test's thread.
  void Act() {
    if (mAction == Action::Close) {
      EXPECT_TRUE(WinHttpCloseHandle(mRequest));
      mClosed = true;
    } else {
      WinHttpSetStatusCallback(mRequest, nullptr, 0, 0);
    }
    // Set after the call has returned, since a notification may still start while it runs. One
    // that starts from here on is late.
    mSilenced = true;
    std::lock_guard<std::mutex> lock(mMutex);
    mActed = true;
    mChanged.notify_all();
  }

 private:
  static void Callback(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    reinterpret_cast<Probe*>(context)->On(h, status, info, length);
  }

  void On(HINTERNET h, DWORD status, LPVOID info, DWORD length) {
    // Tested before the lock is taken, so that the notification is judged by when it starts and
    // not by when it gets the mutex.
    if (mSilenced) ++mLate;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mCount;
      mChanged.notify_all();
    }
    if (status == mCloseAt) {
      Act();
      // No next step is asked for, because the handle may just have been closed.
      return;
    }
    bool end = false;
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        WinHttpReceiveResponse(h, nullptr);
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        WinHttpQueryDataAvailable(h, nullptr);
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        // Reads at most 8192 bytes at a time, so 4 MiB takes at least 512 reads and leaves many
        // notifications to interrupt. When 0 bytes are announced, a read of 0 completes with
        // length 0 and ends the request.
        WinHttpReadData(h, mBuffer, std::min<DWORD>(*static_cast<DWORD*>(info), sizeof mBuffer),
                        nullptr);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (length != 0)
          WinHttpQueryDataAvailable(h, nullptr);
        else
          end = true;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        end = true;
        break;
      default:
        break;
    }
    if (end) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEnded = true;
      mChanged.notify_all();
    }
  }

  const DWORD mCloseAt;
  const Action mAction;
  HINTERNET mConnect = nullptr;
  HINTERNET mRequest = nullptr;
  bool mClosed = false;
  std::atomic<bool> mSilenced{false};
  std::atomic<int> mLate{0};
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mCount = 0;
  bool mEnded = false;
  bool mActed = false;
  char mBuffer[8192];
};

class CloseInsideCallback : public testing::TestWithParam<DWORD> {};

// Starts at /redirect so that the redirect state occurs as well; with /body the kRedirect case
// would have nothing to close at.
TEST_P(CloseInsideCallback, StopsEverything) {
  ScriptedServer server(RedirectThenLargeBody());
  Session session;
  Probe probe(session.handle, server.Url("/redirect"), GetParam());
  ASSERT_TRUE(probe.Send());
  ASSERT_TRUE(probe.WaitForEnd());
  EXPECT_EQ(probe.Late(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, CloseInsideCallback,
                         testing::Values(kSend, kRedirect, kHeaders, kData, kRead));

TEST(Lifetime, CloseInsideTheErrorNotification) {
  Session session;
  // Names under .invalid are reserved and do not resolve, so the request ends in an error without
  // a server.
  Probe probe(session.handle, "http://closed.invalid/", kError);
  ASSERT_TRUE(probe.Send());
  ASSERT_TRUE(probe.WaitForEnd());
  EXPECT_EQ(probe.Late(), 0);
}

// The first probe is destroyed without being sent, which closes an idle request. The second is
// closed as soon as the send returns, however far the request has come by then.
TEST(Lifetime, CloseBeforeAndRightAfterSending) {
  ScriptedServer server(RedirectThenLargeBody());
  Session session;
  { Probe unsent(session.handle, server.Url("/body"), 0); }
  Probe probe(session.handle, server.Url("/body"), 0);
  ASSERT_TRUE(probe.Send());
  probe.Act();
  EXPECT_EQ(probe.Late(), 0);
}

// From another thread while notifications run, at every point of a request's life in turn.
void ActFromAnotherThread(Probe::Action action) {
  ScriptedServer server(RedirectThenLargeBody());
  Session session;
  for (int i = 0; i < 40; ++i) {
    // Even rounds ask for /body and act after 0, 6, 12, 18 or 24 notifications; odd rounds go
    // through the redirect and act after 3, 9, 15, 21 or 27. Each pairing is run four times in the
    // 40 rounds.
    Probe probe(session.handle, server.Url(i % 2 ? "/redirect" : "/body"), 0, action);
    ASSERT_TRUE(probe.Send());
    probe.ActAfter(i % 10 * 3);
    EXPECT_EQ(probe.Late(), 0) << i;
  }
}

TEST(Lifetime, CloseFromAnotherThreadWhileNotificationsRun) {
  ActFromAnotherThread(Probe::Action::Close);
}

TEST(Lifetime, NoNotificationAfterTheCallbackIsRemoved) {
  ActFromAnotherThread(Probe::Action::RemoveCallback);
}

// The session handle goes first, while the request is in flight and its connect handle is still
// open. The full 4 MiB must arrive all the same, so closing a parent may not cancel its children.
TEST(Lifetime, ClosingTheSessionFirstLetsItsRequestsFinish) {
  ScriptedServer server(RedirectThenLargeBody());
  HINTERNET session =
      WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC);
  Exchange exchange(session, server.Url("/redirect"));
  ASSERT_TRUE(exchange.Start());
  EXPECT_TRUE(WinHttpCloseHandle(session));
  const Outcome outcome = exchange.Wait();
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.body.size(), 4u << 20);
}

TEST(Lifetime, HandleClosingIsTheLastNotification) {
  ScriptedServer server(RedirectThenLargeBody());
  Session session;
  struct Seen {
    std::atomic<int> closing{0};
    std::atomic<int> after{0};
  } seen;
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", server.Port(), 0);
  HINTERNET request = WinHttpOpenRequest(connect, nullptr, u"/body", nullptr, nullptr, nullptr, 0);
  WinHttpSetStatusCallback(
      request,
      [](HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
        auto* s = reinterpret_cast<Seen*>(context);
        // Checked before `closing` is raised, so the closing notification does not count itself. A
        // second one would show up in both counters.
        if (s->closing.load() != 0) ++s->after;
        if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) ++s->closing;
      },
      WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  ASSERT_TRUE(
      WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, reinterpret_cast<DWORD_PTR>(&seen)));
  EXPECT_TRUE(WinHttpCloseHandle(request));
  // Read without waiting: the closing notification must have been delivered by the time the close
  // returns. `seen` is on the stack, so one arriving later could also outlive it.
  EXPECT_EQ(seen.closing.load(), 1);
  EXPECT_EQ(seen.after.load(), 0);
  WinHttpCloseHandle(connect);
}

// Two requests whose callbacks, running at the same time on two threads, close each other's
// handle: neither close may wait for the other's callback, which is waiting in its own close.
TEST(Lifetime, CallbacksClosingEachOthersRequestsDoNotWaitForEachOther) {
  ScriptedServer server(RedirectThenLargeBody());
  Session session;
  struct Side {
    HINTERNET request = nullptr;
    HINTERNET other = nullptr;
    bool acted = false;  // touched only by the side's own, serialised notifications
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int closed = 0;
    int closing = 0;
  };
  // Static because the callback has to be a plain function pointer: its lambda can capture
  // nothing, yet may use a static local.
  static Shared shared;
  // A static keeps its values if the test is run again in the same process.
  shared.inside = shared.closed = shared.closing = 0;
  Side sides[2];
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", server.Port(), 0);
  for (Side& side : sides) {
    side.request = WinHttpOpenRequest(connect, nullptr, u"/body", nullptr, nullptr, nullptr, 0);
    WinHttpSetStatusCallback(
        side.request,
        [](HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
          auto* self = reinterpret_cast<Side*>(context);
          std::unique_lock<std::mutex> lock(shared.mutex);
          // Handled ahead of the `acted` test, since it must be counted whether or not this side
          // has acted.
          if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            ++shared.closing;
            shared.changed.notify_all();
            return;
          }
          // The first notification does the closing; later ones of the same request pass through.
          if (self->acted) return;
          self->acted = true;
          // Both callbacks are inside before either closes the other's request.
          ++shared.inside;
          shared.changed.notify_all();
          shared.changed.wait_for(lock, tessel_test::kTimeout, [] { return shared.inside == 2; });
          // The close may run a closing notification, which needs this mutex, and the other side
          // needs it to go on.
          lock.unlock();
          WinHttpCloseHandle(self->other);
          lock.lock();
          ++shared.closed;
          shared.changed.notify_all();
        },
        WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  }
  // Linked once both requests exist and before either is sent, so no callback finds `other` null.
  sides[0].other = sides[1].request;
  sides[1].other = sides[0].request;
  for (Side& side : sides)
    ASSERT_TRUE(WinHttpSendRequest(side.request, nullptr, 0, nullptr, 0, 0,
                                   reinterpret_cast<DWORD_PTR>(&side)));
  std::unique_lock<std::mutex> lock(shared.mutex);
  // Waits for both counts: `closed` says that the closes returned, `closing` that the last
  // notification of each request arrived. The contexts point into `sides`, which must not go away
  // before that.
  if (!shared.changed.wait_for(lock, tessel_test::kTimeout,
                               [] { return shared.closed == 2 && shared.closing == 2; })) {
    ADD_FAILURE() << "the closes waited for each other";
    // Leaves without running destructors, which would tear down objects that the stuck callbacks
    // still use.
    std::_Exit(1);  // the two callbacks are stuck for good
  }
  EXPECT_EQ(shared.inside, 2);
  lock.unlock();
  WinHttpCloseHandle(connect);
}

// A child made by fork once the layer's threads run has none of them: a session opened there
// would take requests that never end, so none is opened.
TEST(Lifetime, AChildMadeByForkOpensNoSession) {
  // The "fast" style runs the statement in a plain fork of this process. The "threadsafe" style
  // starts the program anew, so the child would have started the layer's threads itself.
  GTEST_FLAG_SET(death_test_style, "fast");
  Session parent;  // the layer's threads run
  ASSERT_NE(parent.handle, nullptr);
  // The child's verdict reaches the parent as its exit code: 0 when the open gave null with
  // ERROR_NOT_SUPPORTED, else 1. _Exit skips the exit handlers and static destructors, which the
  // child inherited along with state of threads it does not have.
  EXPECT_EXIT(
      {
        HINTERNET child =
            WinHttpOpen(u"Child/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        std::_Exit(child == nullptr && GetLastError() == ERROR_NOT_SUPPORTED ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent's layer goes on as before.
  HINTERNET again = WinHttpOpen(u"Parent/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  EXPECT_NE(again, nullptr);
  WinHttpCloseHandle(again);
}

}  // namespace
}  // namespace winhttp::test
