// What the foundation of tessel does, in one run: take a URL apart, build a multipart form body,
// compress it with the headers that describe it, and inflate it again.
#include <cstdio>
#include <string>

#include "plinth/plinth.h"
#include "tessel/tessel.h"

using plinth::utility::ImmutableString;
using Payload = boost::shared_ptr<const plinth::utility::RecycledMemory>;

namespace {

std::string Text(const Payload& payload) {
  if (!payload || payload->Size() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(payload->Buffer()), payload->Size());
}

void PrintHeaders(const tessel::HTTPHeaderMap& headers) {
  for (const auto& header : headers)
    std::printf("  %s: %s\n", header.first.GetText(), header.second.GetText());
}

void ShowURL(const char* text) {
  ImmutableString scheme, host;
  boost::optional<unsigned int> port;
  boost::optional<ImmutableString> path;
  const ImmutableString url = ImmutableString::CreateDynamic(text);
  tessel::DisassembleURL(url, scheme, host, port, path);
  std::printf("%s\n  scheme \"%s\", host \"%s\", port %s, path %s%s%s\n", text, scheme.GetText(),
              host.GetText(), port ? std::to_string(*port).c_str() : "(none)", path ? "\"" : "",
              path ? path->GetText() : "(none)", path ? "\"" : "");
  std::printf("  valid https URL: %s\n",
              tessel::IsValidURL(url, tessel::kURI_SCHEME_HTTPS) ? "yes" : "no");
}

}  // namespace

int main() {
  std::printf("== URLs\n");
  ShowURL("https://example.com:8443/upload/v1?draft=1");
  ShowURL("http://localhost/");

  std::printf("\n== A multipart form\n");
  tessel::HTTPForm form;
  form.push_back({ImmutableString::CreateDynamic("title"), "Quarterly report"});
  std::string notes;
  for (int i = 0; i < 8; ++i) notes += "all figures in EUR; ";
  form.push_back({ImmutableString::CreateDynamic("notes"), notes});
  tessel::HTTPHeaderMap headers;
  const Payload body = tessel::http::ConvertFormToPayload(form, headers);
  PrintHeaders(headers);
  const std::string bodyText = Text(body);
  std::printf("body, %zu bytes:\n%s\n", bodyText.size(), bodyText.c_str());

  std::printf("== Compressed for sending\n");
  const Payload compressed = tessel::http::CompressPayloadAndUpdateHeaders(body, headers);
  PrintHeaders(headers);
  std::printf("%zu bytes -> %zu bytes\n", body->Size(), compressed ? compressed->Size() : 0);

  std::printf("\n== Inflated as a receiver would\n");
  Payload inflated;
  tessel::HTTPContentEncoding encoding = tessel::kContentEncodingNone;
  const bool ok = tessel::http::DecompressPayload(compressed, headers, encoding, inflated);
  const bool same = ok && Text(inflated) == bodyText;
  std::printf("encoding %s, %zu bytes, round trip %s\n",
              encoding == tessel::kContentEncodingGZip ? "gzip" : "other",
              inflated ? inflated->Size() : 0, same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}
