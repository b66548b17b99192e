#include "Settings.h"

#include <string_view>
#include <vector>

#include "Text.h"

namespace winhttp {

namespace {

std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(separators, start);
    const auto part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Case-insensitive match with '*' standing for any run of characters.
bool Matches(std::string_view pattern, std::string_view host) {
  if (pattern.empty()) return host.empty();
  if (pattern[0] == '*') {
    for (size_t skip = 0; skip <= host.size(); ++skip)
      if (Matches(pattern.substr(1), host.substr(skip))) return true;
    return false;
  }
  return !host.empty() && EqualsNoCase(pattern.substr(0, 1), host.substr(0, 1)) &&
         Matches(pattern.substr(1), host.substr(1));
}

bool Bypassed(const std::string& bypass, const std::string& host) {
  for (const auto entry : Split(bypass, "; \t,")) {
    if (EqualsNoCase(entry, "<local>")) {
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
    } else if (Matches(entry, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ProxyFor(const ProxySetting& proxy, const std::string& scheme,
                     const std::string& host) {
  if (proxy.accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || Bypassed(proxy.bypass, host))
    return {};
  std::string_view chosen;
  for (const auto entry : Split(proxy.server, "; \t")) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (chosen.empty()) chosen = entry;
    } else if (EqualsNoCase(entry.substr(0, eq), scheme)) {
      chosen = entry.substr(eq + 1);
      break;
    }
  }
  if (chosen.empty()) return {};
  if (const size_t sep = chosen.find("://"); sep != std::string_view::npos)
    chosen = chosen.substr(sep + 3);
  std::string url = "http://";
  url += chosen;
  // A bare host gets WinHTTP's default proxy port.
  const size_t bracket = chosen.rfind(']');
  const size_t colon = chosen.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket))
    url += ":80";
  return url;
}

}  // namespace winhttp
