#pragma once
// The transfer thread's side of one request: its curl easy handle, one hop (one HTTP exchange)
// at a time, and what it learns from curl's callbacks. Redirects are followed here, hop by hop,
// rather than by curl, so that each redirect response can be announced with its own status and
// headers, and so that the rules (at most N, never https to http, credentials only to the first
// origin) are ours.
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Request.h"

namespace winhttp {

class Engine;

// The parts of an absolute URL that decide a hop's proxy and credentials.
struct UrlParts {
  std::string url, scheme, host;
  unsigned port = 0;
};

class Transfer {
 public:
  // Owned by its request; from Engine::Start on, only the transfer thread touches it.
  Transfer(Engine& engine, Request& request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the easy handle up for the first hop (on the sending thread, before the transfer
  // thread sees it); false when curl refuses the set-up. Every hop has a new easy handle, never
  // one that served before: curl 7.88 keeps a pointer to the last header line of a handle's
  // previous response and follows it, into freed memory, when a response opens with a
  // continuation line.
  bool Begin();
  CURL* Easy() const { return mEasy; }
  Request& GetRequest() const { return *mRequest; }
  // Hands the easy handle over, for the engine to clean up where its multi handle lives.
  CURL* ReleaseEasy() { return std::exchange(mEasy, nullptr); }

  // After curl finished a hop: true when another hop has been set up (a redirect to follow);
  // otherwise `error` and `secureFlags` say how the request ended (error 0: it succeeded).
  bool Finish(CURLcode code, DWORD& error, DWORD& secureFlags);

  // Time-outs: the WinHTTP code to end the transfer with, or 0 while it may go on.
  DWORD Expired(std::int64_t now) const;
  void SetPaused(bool paused, std::int64_t now);

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static int OnPrereq(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);
  // The body is read from the request as curl sends it, never handed to curl as a pointer:
  // curl must not hold on to the caller's memory, which may be freed once the request is closed.
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static int OnSeek(void* self, curl_off_t offset, int origin);
  // The header block is complete; false when the response cannot be framed and the transfer
  // must end.
  bool EndOfHead();
  // What the fields of a block say: the Location, whether the body is chunked; false when its
  // Content-Length leaves the body's end unknown.
  bool ReadFields(const ResponseHead& block, std::string& location, bool& chunked) const;
  bool ConfigureHop();

  Engine& mEngine;
  Request* const mRequest;
  CURL* mEasy = nullptr;
  curl_slist* mHeaderList = nullptr;  // the current hop's

  // The current hop.
  UrlParts mHop;
  std::string mVerb;
  bool mSendsBody = false;
  size_t mBodyOffset = 0;  // of the next body byte curl asks for
  unsigned mRedirects = 0;
  bool mConnected = false;  // the request has gone out (curl's pre-request callback ran)
  bool mDiscardBody = false;
  bool mHeadDelivered = false;
  bool mChunked = false;       // the response body comes in chunks
  UrlParts mFollow;            // where the finished hop redirects to (no url: nowhere)
  DWORD mFailure = 0;          // the request fails with this once the hop has ended
  size_t mHeaderBytes = 0;     // of the hop's header lines: heads, interim ones, trailers
  ResponseHead mBlock;         // the header block being received, continuation lines folded
  bool mBlockBroken = false;   // it has a continuation line with nothing to continue
  ResponseHead mProxyRefusal;  // the proxy's answer to a CONNECT it refused
  bool mHaveProxyRefusal = false;

  // Time-outs.
  std::int64_t mLastActivity = 0;
  std::int64_t mHeadDeadline = 0;  // 0: none
  bool mPaused = false;
};

}  // namespace winhttp
