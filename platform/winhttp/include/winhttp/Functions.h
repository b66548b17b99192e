#pragma once
// WinHTTP's calls. Every call is safe from any thread. A call that fails returns FALSE (or NULL)
// and leaves its reason for GetLastError. Only asynchronous sessions (WINHTTP_FLAG_ASYNC) exist:
// after WinHttpSendRequest returns TRUE every outcome of the request is a notification to its
// status callback, delivered on the layer's worker threads, one at a time per request.
#include "winhttp/Export.h"
#include "winhttp/Types.h"

extern "C" {

// A session: its own connection pool, its time-outs, its default proxy and user agent.
WINHTTP_EXPORT HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                                     LPCWSTR pszProxyBypassW, DWORD dwFlags);

// A connection handle names a server (host and port); it opens no socket by itself.
WINHTTP_EXPORT HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName,
                                        INTERNET_PORT nServerPort, DWORD dwReserved);

// A request on a connection: verb (NULL for GET), object name with query, version (NULL for
// HTTP/1.1), referrer, accept types, flags (WINHTTP_FLAG_SECURE for https).
WINHTTP_EXPORT HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb,
                                            LPCWSTR pwszObjectName, LPCWSTR pwszVersion,
                                            LPCWSTR pwszReferrer, LPCWSTR* ppwszAcceptTypes,
                                            DWORD dwFlags);

// Aborts whatever the handle is doing and releases it; safe from any thread, also inside the
// handle's own status callback. When it returns, no notification of the handle runs any more
// (except after a close from inside the handle's callback, which returns first). A callback that
// asked for WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING gets it as the last notification, before the
// close returns.
WINHTTP_EXPORT BOOL WinHttpCloseHandle(HINTERNET hInternet);

WINHTTP_EXPORT BOOL WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                     DWORD dwBufferLength);
WINHTTP_EXPORT BOOL WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                       LPDWORD lpdwBufferLength);

// Time-outs in milliseconds; 0 or -1 means none.
WINHTTP_EXPORT BOOL WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout,
                                       int nConnectTimeout, int nSendTimeout, int nReceiveTimeout);

// One header line "Name: value" (length (DWORD)-1 when NUL-terminated). A line containing CR or LF
// is refused with ERROR_INVALID_PARAMETER.
WINHTTP_EXPORT BOOL WinHttpAddRequestHeaders(HINTERNET hRequest, LPCWSTR lpszHeaders,
                                             DWORD dwHeadersLength, DWORD dwModifiers);

// Basic credentials for the server or the proxy.
WINHTTP_EXPORT BOOL WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme,
                                          LPCWSTR pwszUserName, LPCWSTR pwszPassword,
                                          LPVOID pAuthParams);

// Installs the status callback of a handle (requests opened later inherit a session's or a
// connection's). With NULL: once this returns, no notification of the handle starts.
WINHTTP_EXPORT WINHTTP_STATUS_CALLBACK
WinHttpSetStatusCallback(HINTERNET hInternet, WINHTTP_STATUS_CALLBACK lpfnInternetCallback,
                         DWORD dwNotificationFlags, DWORD_PTR dwReserved);

// Starts the request. lpOptional (the body) is read as it is sent, also after the headers are
// available (a server may answer before the whole body is in): it must stay valid until the
// request handle has been closed.
WINHTTP_EXPORT BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders,
                                       DWORD dwHeadersLength, LPVOID lpOptional,
                                       DWORD dwOptionalLength, DWORD dwTotalLength,
                                       DWORD_PTR dwContext);
WINHTTP_EXPORT BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID lpReserved);
WINHTTP_EXPORT BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR pwszName,
                                        LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                                        LPDWORD lpdwIndex);
WINHTTP_EXPORT BOOL WinHttpQueryDataAvailable(HINTERNET hRequest,
                                              LPDWORD lpdwNumberOfBytesAvailable);
WINHTTP_EXPORT BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer,
                                    DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead);

// Splits an http or https URL (dwUrlLength 0 when NUL-terminated).
WINHTTP_EXPORT BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags,
                                    LPURL_COMPONENTS lpUrlComponents);

}  // extern "C"
