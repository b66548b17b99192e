#pragma once
// The error codes that GetLastError and WINHTTP_ASYNC_RESULT::dwError report, and the calls that
// read them and turn them into text.
#include "winhttp/Export.h"
#include "winhttp/Types.h"

// Every code the layer reports, with WinHTTP's documented name and value: GetLastError and
// WINHTTP_ASYNC_RESULT::dwError give one of these, and FormatMessageW has a text for each. This
// list is the only place the codes are written down; X(name, value) is applied to each.
#define WINHTTP_ERROR_CODES(X)                    \
  X(ERROR_SUCCESS, 0)                             \
  X(ERROR_INVALID_HANDLE, 6)                      \
  X(ERROR_NOT_ENOUGH_MEMORY, 8)                   \
  X(ERROR_OUTOFMEMORY, 14)                        \
  X(ERROR_NOT_SUPPORTED, 50)                      \
  X(ERROR_INVALID_PARAMETER, 87)                  \
  X(ERROR_INSUFFICIENT_BUFFER, 122)               \
  X(ERROR_WINHTTP_OUT_OF_HANDLES, 12001)          \
  X(ERROR_WINHTTP_TIMEOUT, 12002)                 \
  X(ERROR_WINHTTP_INTERNAL_ERROR, 12004)          \
  X(ERROR_WINHTTP_INVALID_URL, 12005)             \
  X(ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 12006)     \
  X(ERROR_WINHTTP_NAME_NOT_RESOLVED, 12007)       \
  X(ERROR_WINHTTP_INVALID_OPTION, 12009)          \
  X(ERROR_WINHTTP_OPTION_NOT_SETTABLE, 12011)     \
  X(ERROR_WINHTTP_SHUTDOWN, 12012)                \
  X(ERROR_WINHTTP_OPERATION_CANCELLED, 12017)     \
  X(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, 12018)   \
  X(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, 12019)  \
  X(ERROR_WINHTTP_CANNOT_CONNECT, 12029)          \
  X(ERROR_WINHTTP_CONNECTION_ERROR, 12030)        \
  X(ERROR_WINHTTP_HEADER_NOT_FOUND, 12150)        \
  X(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 12152) \
  X(ERROR_WINHTTP_INVALID_HEADER, 12153)          \
  X(ERROR_WINHTTP_INVALID_QUERY_REQUEST, 12154)   \
  X(ERROR_WINHTTP_HEADER_ALREADY_EXISTS, 12155)   \
  X(ERROR_WINHTTP_REDIRECT_FAILED, 12156)         \
  X(ERROR_WINHTTP_SECURE_FAILURE, 12175)          \
  X(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, 12183)

enum : DWORD {
#define WINHTTP_DECLARE_ERROR_CODE(name, value) name = value,
  WINHTTP_ERROR_CODES(WINHTTP_DECLARE_ERROR_CODE)
#undef WINHTTP_DECLARE_ERROR_CODE
      NO_ERROR = ERROR_SUCCESS,
  // What FormatMessageW reports for a code without a text; it has no text itself.
  ERROR_MR_MID_NOT_FOUND = 317,
};

extern "C" {

// The code of the last failure of a call on this thread (0 after a call that succeeded).
WINHTTP_EXPORT DWORD GetLastError();
WINHTTP_EXPORT void SetLastError(DWORD dwErrCode);

// Text of an error code (only FORMAT_MESSAGE_FROM_SYSTEM / FROM_HMODULE lookups; inserts are
// never expanded). With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really an LPWSTR* that
// receives a buffer to be released with LocalFree. Returns the length in characters without the
// terminating NUL, or 0 with ERROR_MR_MID_NOT_FOUND when the code has no text.
WINHTTP_EXPORT DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                    DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                                    va_list* Arguments);

// Releases a buffer that FormatMessageW allocated; returns NULL.
WINHTTP_EXPORT HLOCAL LocalFree(HLOCAL hMem);

}  // extern "C"
