#pragma once
// The layer's one error vocabulary: curl's results as WinHTTP codes, the text of each code, and
// the thread's last error.
#include <curl/curl.h>

#include "winhttp/Errors.h"

namespace winhttp {

// The WinHTTP code for a transfer that ended with `code`.
DWORD FromCurl(CURLcode code);

// Our short English text for a code, ended by CRLF; nullptr for a code we have no text for.
const char* ErrorText(DWORD code);

// Sets the thread's last error and returns FALSE, so that a failing call reads `return Fail(x);`.
BOOL Fail(DWORD code);

}  // namespace winhttp
