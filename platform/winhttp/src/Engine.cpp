#include "Engine.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "Request.h"
#include "Runtime.h"
#include "Transfer.h"
#include "winhttp/Errors.h"

namespace winhttp {

namespace {

CURLM* MakeMulti() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    CURLM* multi = curl_multi_init();
    if (multi != nullptr) {
        // HTTP/1.1 only, one request per connection at a time.
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    }
    return multi;
}

std::int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr size_t kSpareEasyHandles = 64;
constexpr std::int64_t kTimeoutCheckInterval = 20;

}  // namespace

Engine::Engine()
    : mMulti(MakeMulti()),
      mEpoll(::epoll_create1(EPOLL_CLOEXEC)),
      mWakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      mThread([this] { Run(); }) {}

Engine::~Engine() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    Wake();
    mThread.join();
    for (CURL* easy : mSpare) curl_easy_cleanup(easy);
    if (mMulti != nullptr) curl_multi_cleanup(mMulti);
    if (mEpoll >= 0) ::close(mEpoll);
    if (mWakeup >= 0) ::close(mWakeup);
}

void Engine::Wake() {
    const std::uint64_t one = 1;
    if (mWakeup >= 0) [[maybe_unused]] const auto n = ::write(mWakeup, &one, sizeof one);
}

int Engine::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void* socketData) {
    auto* engine = static_cast<Engine*>(self);
    if (what == CURL_POLL_REMOVE) {
        ::epoll_ctl(engine->mEpoll, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    event.data.fd = socket;
    // curl keeps a mark per socket for us: set once the socket is in the epoll set.
    if (socketData != nullptr) {
        ::epoll_ctl(engine->mEpoll, EPOLL_CTL_MOD, socket, &event);
    } else {
        ::epoll_ctl(engine->mEpoll, EPOLL_CTL_ADD, socket, &event);
        curl_multi_assign(engine->mMulti, socket, engine);
    }
    return 0;
}

int Engine::OnTimer(CURLM*, long timeoutMs, void* self) {
    auto* engine = static_cast<Engine*>(self);
    engine->mCurlDeadline = timeoutMs < 0 ? -1 : SteadyMilliseconds() + timeoutMs;
    return 0;
}

void Engine::Start(std::shared_ptr<Request> request, Transfer* transfer) {
    Request* key = request.get();
    Post({What::Start, std::move(request), transfer, key, 0});
}

void Engine::Abort(Request* request) { Post({What::Abort, nullptr, nullptr, request, 0}); }

void Engine::Resume(Request* request) { Post({What::Resume, nullptr, nullptr, request, 0}); }

void Engine::SetMaxConnectionsPerServer(long connections) {
    Post({What::MaxConnections, nullptr, nullptr, nullptr, connections});
}

void Engine::Post(Command command) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Commands queued before this one have woken the thread already.
        wake = mCommands.empty();
        mCommands.push_back(std::move(command));
    }
    if (wake) Wake();
}

CURL* Engine::TakeEasy() {
    {
        // No curl_easy_reset: every hop sets each option it relies on, and the handle keeps its buffers.
        std::lock_guard<std::mutex> lock(mSpareMutex);
        if (!mSpare.empty()) {
            CURL* easy = mSpare.back();
            mSpare.pop_back();
            return easy;
        }
    }
    return curl_easy_init();
}

void Engine::GiveBackEasy(CURL* easy) {
    {
        std::lock_guard<std::mutex> lock(mSpareMutex);
        if (mSpare.size() < kSpareEasyHandles) {
            mSpare.push_back(easy);
            return;
        }
    }
    curl_easy_cleanup(easy);
}

void Engine::Run() {
    pthread_setname_np(pthread_self(), "winhttp-curl");
    WorkerPool& pool = Runtime::Get().Pool();
    WorkerPool::SetBatch(&mBatch);
    const bool ready = mMulti != nullptr && mEpoll >= 0 && mWakeup >= 0;
    if (ready) {
        // Event driven: curl says which sockets to watch and when to call it again, and runs only
        // the transfers whose sockets are ready.
        curl_multi_setopt(mMulti, CURLMOPT_SOCKETFUNCTION, &Engine::OnSocket);
        curl_multi_setopt(mMulti, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
        curl_multi_setopt(mMulti, CURLMOPT_TIMERFUNCTION, &Engine::OnTimer);
        curl_multi_setopt(mMulti, CURLMOPT_TIMERDATA, static_cast<void*>(this));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = mWakeup;
        ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWakeup, &event);
    }
    std::vector<Command> commands;
    epoll_event events[64];
    int running = 0;
    for (;;) {
        mNow = SteadyMilliseconds();
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            commands.swap(mCommands);
            stopping = mStopping;
        }
        for (auto& command : commands) Execute(command);
        commands.clear();
        // The session goes only when no request holds it, so nothing is in flight by now.
        if (stopping || !ready) break;

        if (mCurlDeadline >= 0 && mNow >= mCurlDeadline) {
            mCurlDeadline = -1;
            curl_multi_socket_action(mMulti, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        Collect();
        if (mNow >= mNextTimeoutCheck) {
            CheckTimeouts();
            mNextTimeoutCheck = mNow + kTimeoutCheckInterval;
        }
        pool.PostAll(mBatch);

        std::int64_t wait = mTransfers.empty() ? 1000 : kTimeoutCheckInterval;
        if (mCurlDeadline >= 0) wait = std::min(wait, std::max<std::int64_t>(0, mCurlDeadline - mNow));
        const int count = ::epoll_wait(mEpoll, events, 64, static_cast<int>(wait));
        mNow = SteadyMilliseconds();
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == mWakeup) {
                std::uint64_t value;
                [[maybe_unused]] const auto n = ::read(mWakeup, &value, sizeof value);
                continue;
            }
            const int flags = (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP) ? CURL_CSELECT_IN : 0) |
                              (events[i].events & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                              (events[i].events & EPOLLERR ? CURL_CSELECT_ERR : 0);
            curl_multi_socket_action(mMulti, fd, flags, &running);
        }
        Collect();
    }
    for (auto& entry : mTransfers) {
        curl_multi_remove_handle(mMulti, entry.second.transfer->Easy());
        End(entry.second, 0, 0, false);
    }
    mTransfers.clear();
    pool.PostAll(mBatch);
    WorkerPool::SetBatch(nullptr);
}

void Engine::Execute(Command& command) {
    switch (command.what) {
        case What::Start: {
            Active active{std::move(command.request), command.transfer};
            if (mMulti == nullptr || curl_multi_add_handle(mMulti, active.transfer->Easy()) != CURLM_OK) {
                End(active, ERROR_NOT_ENOUGH_MEMORY, 0, true);
                return;
            }
            mTransfers.emplace(command.key, std::move(active));
            return;
        }
        case What::Abort: {
            const auto it = mTransfers.find(command.key);
            if (it == mTransfers.end()) return;
            curl_multi_remove_handle(mMulti, it->second.transfer->Easy());
            End(it->second, 0, 0, false);
            mTransfers.erase(it);
            return;
        }
        case What::Resume: {
            const auto it = mTransfers.find(command.key);
            if (it == mTransfers.end()) return;
            it->second.transfer->SetPaused(false, mNow);
            curl_easy_pause(it->second.transfer->Easy(), CURLPAUSE_CONT);
            return;
        }
        case What::MaxConnections:
            if (mMulti != nullptr) curl_multi_setopt(mMulti, CURLMOPT_MAX_HOST_CONNECTIONS, command.value);
            return;
    }
}

void Engine::Collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(mMulti, transfer->Easy());
        DWORD error = 0, secureFlags = 0;
        if (transfer->Finish(code, error, secureFlags)) {
            if (curl_multi_add_handle(mMulti, transfer->Easy()) == CURLM_OK) continue;
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        const auto it = mTransfers.find(&transfer->GetRequest());
        End(it->second, error, secureFlags, true);
        mTransfers.erase(it);
    }
}

void Engine::CheckTimeouts() {
    for (auto it = mTransfers.begin(); it != mTransfers.end();) {
        Transfer* transfer = it->second.transfer;
        if (const DWORD error = transfer->Expired(mNow)) {
            curl_multi_remove_handle(mMulti, transfer->Easy());
            End(it->second, error, 0, true);
            it = mTransfers.erase(it);
        } else {
            ++it;
        }
    }
}

void Engine::End(Active& active, DWORD error, DWORD secureFlags, bool report) {
    if (CURL* easy = active.transfer->ReleaseEasy()) GiveBackEasy(easy);
    if (report) active.request->OnDone(error, secureFlags);
    // The request, and with it the transfer, goes on a worker thread.
    Runtime::Get().Pool().Dispatch({std::move(active.request), false});
}

}  // namespace winhttp
