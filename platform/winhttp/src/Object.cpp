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
    std::lock_guard<std::mutex> lock(mMutex);
    mNext += 4;
    const auto handle = reinterpret_cast<HINTERNET>(mNext);
    object->SetHandle(handle);
    mObjects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<Object> HandleTable::Find(HINTERNET handle) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mObjects.find(handle);
    return it == mObjects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> HandleTable::Remove(HINTERNET handle) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mObjects.find(handle);
    if (it == mObjects.end()) return nullptr;
    auto object = std::move(it->second);
    mObjects.erase(it);
    return object;
}

}  // namespace winhttp
