/*
 * Holds each thread's last error and translates error codes. Fail and SetLastError write the same
 * thread-local value that GetLastError reads, so one thread's failure never shows up in another.
 * FromCurl reduces curl's results to WinHTTP codes, and ErrorText finds a code's message in a
 * fixed table. FormatMessageW widens that message to UTF-16 and puts it in the caller's buffer or
 * in a malloc block, which LocalFree releases.
 */
#include "Errors.h"

#include <cstdlib>
#include <cstring>

#include "Text.h"
#include "winhttp/Constants.h"

namespace winhttp {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;

struct Entry {
  DWORD code;
  const char* text;
};

// Every code the layer reports, with its text.
constexpr Entry kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_OUTOFMEMORY,
     "Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_WINHTTP_OUT_OF_HANDLES, "No more handles could be generated at this time.\r\n"},
    {ERROR_WINHTTP_TIMEOUT, "The operation timed out\r\n"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "An internal error occurred in the HTTP layer\r\n"},
    {ERROR_WINHTTP_INVALID_URL, "The URL is invalid\r\n"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol\r\n"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved\r\n"},
    {ERROR_WINHTTP_INVALID_OPTION, "An invalid option value was specified\r\n"},
    {ERROR_WINHTTP_OPTION_NOT_SETTABLE, "The requested option cannot be set, only queried\r\n"},
    {ERROR_WINHTTP_SHUTDOWN, "The HTTP layer has been shut down\r\n"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was cancelled\r\n"},
    {ERROR_WINHTTP_INCORRECT_HANDLE_TYPE,
     "The type of the handle supplied is incorrect for this operation\r\n"},
    {ERROR_WINHTTP_INCORRECT_HANDLE_STATE,
     "The handle is in the wrong state for the requested operation\r\n"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established\r\n"},
    {ERROR_WINHTTP_CONNECTION_ERROR,
     "The connection with the server was terminated abnormally\r\n"},
    {ERROR_WINHTTP_HEADER_NOT_FOUND, "The requested header could not be located\r\n"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
     "The server returned an invalid or unrecognized response\r\n"},
    {ERROR_WINHTTP_INVALID_HEADER, "The supplied header is invalid\r\n"},
    {ERROR_WINHTTP_INVALID_QUERY_REQUEST, "The request made to query headers is invalid\r\n"},
    {ERROR_WINHTTP_HEADER_ALREADY_EXISTS,
     "The header could not be added because it already exists\r\n"},
    {ERROR_WINHTTP_REDIRECT_FAILED, "The redirection failed\r\n"},
    {ERROR_WINHTTP_SECURE_FAILURE, "A security error occurred\r\n"},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "The size of the server's header lines is too large\r\n"},
};
}  // namespace

// Many curl codes share one WinHTTP code, so the result cannot be mapped back. Only CURLE_OK gives
// ERROR_SUCCESS; a code not listed falls to the default and is still reported as an error.
DWORD FromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    // A proxy name that does not resolve is reported just like a server name, so the caller cannot
    // tell from the code which of them failed.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT:
      return ERROR_WINHTTP_INVALID_URL;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_WINHTTP_REDIRECT_FAILED;
    // Not HTTP at all (curl refuses HTTP/0.9), a malformed status or header line, or a
    // connection closed before any answer.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP_RETURNED_ERROR:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    // Certificate checks, handshake failures and local TLS set-up problems all end in this one
    // code.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return ERROR_WINHTTP_SECURE_FAILURE;
    default:
      // Send and receive errors, a reset connection, and whatever else breaks a transfer.
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

// Returns a string literal, which callers must not free, or null for a code that is not in the
// table.
const char* ErrorText(DWORD code) {
  for (const auto& e : kTexts)
    if (e.code == code) return e.text;
  return nullptr;
}

// The result is always FALSE, so a check can set the error and leave in one statement, `return
// Fail(code);`, in functions returning BOOL or bool. Functions that return a handle or a pointer
// call it and then return null themselves.
BOOL Fail(DWORD code) {
  tLastError = code;
  return FALSE;
}

}  // namespace winhttp

extern "C" {

DWORD GetLastError() { return winhttp::tLastError; }

void SetLastError(DWORD dwErrCode) { winhttp::tLastError = dwErrCode; }

// Returns the number of UTF-16 units written, without the NUL, or 0 with the last error set. The
// unnamed parameters are ignored: the text is copied as it stands, including its closing line
// break, with no language choice and no inserts.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize,
                     va_list*) {
  const char* text = nullptr;
  if (dwFlags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE))
    text = winhttp::ErrorText(dwMessageId);
  if (text == nullptr || lpBuffer == nullptr) {
    // An unknown code takes precedence: if the buffer is null as well, the missing message is what
    // gets reported. The same error results when neither source flag is given, because the table
    // is then not searched.
    SetLastError(text == nullptr ? ERROR_MR_MID_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string wide = winhttp::FromWire(text);
  // Counts the NUL too. "The handle is invalid." with its line break is 24 units, so nSize must be
  // at least 25, and the call then returns 24.
  const size_t units = wide.size() + 1;
  char16_t* out;
  // In this mode lpBuffer is really the address of the caller's pointer, which receives the new
  // block, and nSize is not consulted. The caller owns the block and frees it with LocalFree.
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    out = static_cast<char16_t*>(std::malloc(units * sizeof(char16_t)));
    if (out == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<LPWSTR*>(lpBuffer) = out;
  } else {
    if (nSize < units) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    out = lpBuffer;
  }
  // The NUL is copied along, as c_str guarantees one after the last unit.
  std::memcpy(out, wide.c_str(), units * sizeof(char16_t));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}

// Must stay paired with the malloc in FormatMessageW: if one allocator changes, so must the other.
// A null pointer is accepted, since free ignores it, and the null result is the Windows sign of
// success.
HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

}  // extern "C"
