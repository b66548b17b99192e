#pragma once
// Shared ownership of WinHTTP handles.
#include <boost/shared_ptr.hpp>
#include <winhttp/Types.h>

namespace tessel::win {

// Owns one WinHTTP handle (session, connection or request) and closes it with WinHttpCloseHandle
// when the last share goes. Requests share the session and connection handles with the
// processor, so a handle is closed only once nobody uses it any more.
using WinHTTPHandle = boost::shared_ptr<void>;

// An empty WinHTTPHandle for NULL, otherwise the owner of `handle`.
WinHTTPHandle MakeWinHTTPHandle(HINTERNET handle);

}  // namespace tessel::win
