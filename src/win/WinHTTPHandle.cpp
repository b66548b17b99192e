/*
 * Wraps a raw handle so that the last share closes it; NULL gets no deleter.
 */
#include "win/WinHTTPHandle.h"

#include <winhttp/Functions.h>

namespace tessel::win {

WinHTTPHandle MakeWinHTTPHandle(HINTERNET handle) {
  if (handle == nullptr) return WinHTTPHandle();
  return WinHTTPHandle(handle, [](HINTERNET h) { WinHttpCloseHandle(h); });
}

}  // namespace tessel::win
