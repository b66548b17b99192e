#pragma once
// The Windows scalar types, handle and structures that WinHTTP's interface is written in.
// Wide strings are UTF-16 code units (char16_t), as on Windows.
#include <cstdarg>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using LPDWORD = DWORD*;
using LPVOID = void*;
using LPCVOID = const void*;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using HLOCAL = void*;

// Opaque handle of a session, a connection or a request.
using HINTERNET = void*;
using INTERNET_PORT = WORD;
using INTERNET_SCHEME = int;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// What WinHttpCrackUrl fills in. A component whose pointer is NULL and whose length is not 0 is
// returned as a pointer into the URL; one with a buffer is copied; one with length 0 is skipped.
struct URL_COMPONENTS {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};
using LPURL_COMPONENTS = URL_COMPONENTS*;

// WINHTTP_OPTION_PROXY's value: access type, "host[:port]" and the bypass list.
struct WINHTTP_PROXY_INFO {
  DWORD dwAccessType;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
};

// Status information of WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: which call failed and why.
struct WINHTTP_ASYNC_RESULT {
  DWORD_PTR dwResult;
  DWORD dwError;
};

// The status callback; it runs on the layer's worker threads.
using WINHTTP_STATUS_CALLBACK = void (*)(HINTERNET hInternet, DWORD_PTR dwContext,
                                         DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                         DWORD dwStatusInformationLength);
