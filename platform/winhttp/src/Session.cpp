#include "Session.h"

namespace winhttp {

Session::Session(std::string userAgent, ProxySetting proxy) : Object(Kind::Session) {
    mDefaults.userAgent = std::move(userAgent);
    mDefaults.proxy = std::move(proxy);
}

Session::Defaults Session::GetDefaults() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDefaults;
}

void Session::SetTimeouts(const Timeouts& timeouts) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDefaults.timeouts = timeouts;
}

Timeouts Session::GetTimeouts() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDefaults.timeouts;
}

void Session::SetProxy(ProxySetting proxy) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDefaults.proxy = std::move(proxy);
}

void Session::SetUserAgent(std::string userAgent) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDefaults.userAgent = std::move(userAgent);
}

}  // namespace winhttp
