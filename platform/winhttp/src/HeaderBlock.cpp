#include "HeaderBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Text.h"
#include "winhttp/Constants.h"
#include "winhttp/Errors.h"

namespace winhttp {

namespace {

// The raw header block as UTF-16, line by line (each line decoded on its own).
std::u16string WideBlock(const std::string& raw) {
  std::u16string wide;
  wide.reserve(raw.size());
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find("\r\n", start);
    if (end == std::string::npos) end = raw.size();
    wide += FromWire(std::string_view(raw).substr(start, end - start));
    wide += u"\r\n";
    start = end + 2;
  }
  return wide;
}

// The block with each line ended by NUL instead of CRLF, up to the empty line that ends it.
std::u16string NulSeparated(const std::u16string& block) {
  std::u16string lines;
  size_t start = 0;
  for (size_t end; (end = block.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    if (end == start) break;
    lines.append(block, start, end - start).push_back(u'\0');
  }
  return lines;
}

// The info level of a query, without its modifier flags.
constexpr DWORD kInfoMask = 0xFFFF;

std::u16string DecimalText(DWORD value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// The header a query level names, or nullptr for a level that is not a named header.
const char* HeaderNameOf(DWORD info) {
  switch (info) {
    case WINHTTP_QUERY_CONTENT_TYPE:
      return "Content-Type";
    case WINHTTP_QUERY_CONTENT_LENGTH:
      return "Content-Length";
    case WINHTTP_QUERY_CONTENT_ENCODING:
      return "Content-Encoding";
    case WINHTTP_QUERY_LOCATION:
      return "Location";
    default:
      return nullptr;
  }
}

}  // namespace

DWORD AddHeaderLine(HeaderList& headers, std::u16string_view line, DWORD modifiers) {
  // One line only: CR or LF would let a caller's text smuggle in further header lines.
  if (line.empty() || BreaksLine(line)) return ERROR_INVALID_PARAMETER;
  const size_t colon = line.find(u':');
  if (colon == std::u16string_view::npos) return ERROR_WINHTTP_INVALID_HEADER;
  const auto nameText = TrimBlanks(line.substr(0, colon));
  if (!IsToken(nameText)) return ERROR_WINHTTP_INVALID_HEADER;
  std::string name = ToUTF8(nameText);
  std::string value = ToUTF8(TrimBlanks(line.substr(colon + 1)));
  const auto existing = std::find_if(headers.begin(), headers.end(),
                                     [&](const auto& h) { return EqualsNoCase(h.first, name); });
  const bool found = existing != headers.end();
  if (modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) {
    if (found) return ERROR_WINHTTP_HEADER_ALREADY_EXISTS;
  } else if (modifiers & (WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA |
                          WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
    if (found) {
      existing->second += (modifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) ? ", " : "; ";
      existing->second += value;
      return ERROR_SUCCESS;
    }
  } else if (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) {
    const bool add = (modifiers & WINHTTP_ADDREQ_FLAG_ADD) != 0;
    if (found) {
      // Replace alone with no value removes the header; with add, an empty value is a
      // header of its own ("Name:").
      if (value.empty() && !add) {
        headers.erase(existing);
      } else {
        existing->first = std::move(name);
        existing->second = std::move(value);
      }
      return ERROR_SUCCESS;
    }
    if (!add) return ERROR_WINHTTP_HEADER_NOT_FOUND;
  }
  headers.emplace_back(std::move(name), std::move(value));
  return ERROR_SUCCESS;
}

bool FramesBodyAsSent(const HeaderList& headers, bool sendsBody, size_t bodyLength) {
  const std::string length = std::to_string(sendsBody ? bodyLength : 0);
  bool hasLength = false, hasCoding = false;
  for (const auto& [name, value] : headers) {
    if (EqualsNoCase(name, "content-length")) {
      if (value != length) return false;
      hasLength = true;
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      if (!sendsBody || hasCoding || !EqualsNoCase(value, "chunked")) return false;
      hasCoding = true;
    }
  }
  return !(hasLength && hasCoding);
}

bool FindHeader(std::string_view raw, std::string_view name, DWORD index, std::string& value) {
  bool found = false;
  ForEachField(raw, [&](std::string_view fieldName, std::string_view fieldValue) {
    if (!EqualsNoCase(fieldName, name) || index-- != 0) return true;
    value = std::string(fieldValue);
    found = true;
    return false;
  });
  return found;
}

DWORD QueryHead(const ResponseHead& head, std::u16string& wide, DWORD level, const char16_t* name,
                DWORD& index, std::u16string& text, std::u16string_view& value) {
  const DWORD info = level & kInfoMask;
  const bool number = (level & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  const std::string_view statusLine = std::string_view(head.raw).substr(0, head.raw.find("\r\n"));
  switch (info) {
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      if (number) return ERROR_WINHTTP_INVALID_QUERY_REQUEST;
      if (wide.empty()) wide = WideBlock(head.raw);
      value = wide;
      return ERROR_SUCCESS;
    case WINHTTP_QUERY_RAW_HEADERS:
      if (number) return ERROR_WINHTTP_INVALID_QUERY_REQUEST;
      if (wide.empty()) wide = WideBlock(head.raw);
      text = NulSeparated(wide);
      break;
    case WINHTTP_QUERY_STATUS_CODE:
      text = DecimalText(head.status);
      break;
    case WINHTTP_QUERY_STATUS_TEXT: {
      const size_t first = statusLine.find(' ');
      const size_t second =
          first == std::string_view::npos ? first : statusLine.find(' ', first + 1);
      if (second != std::string_view::npos) text = FromWire(statusLine.substr(second + 1));
      break;
    }
    case WINHTTP_QUERY_VERSION:
      text = FromWire(statusLine.substr(0, statusLine.find(' ')));
      break;
    default: {
      const char* headerName = HeaderNameOf(info);
      if (info == WINHTTP_QUERY_CUSTOM && name == nullptr) return ERROR_INVALID_PARAMETER;
      if (info != WINHTTP_QUERY_CUSTOM && headerName == nullptr)
        return ERROR_WINHTTP_INVALID_QUERY_REQUEST;
      const std::string wanted =
          headerName != nullptr ? std::string(headerName) : ToUTF8(WideView(name));
      std::string found;
      if (!FindHeader(head.raw, wanted, index, found)) return ERROR_WINHTTP_HEADER_NOT_FOUND;
      text = FromWire(found);
      ++index;
      break;
    }
  }
  value = text;
  return ERROR_SUCCESS;
}

DWORD WriteQueryAnswer(std::u16string_view value, bool number, void* buffer, DWORD& length) {
  if (number) {
    const std::string digits = ToUTF8(value);
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || parsed > 0xFFFFFFFFul)
      return ERROR_WINHTTP_INVALID_QUERY_REQUEST;
    if (buffer == nullptr || length < sizeof(DWORD)) {
      length = sizeof(DWORD);
      return ERROR_INSUFFICIENT_BUFFER;
    }
    const DWORD n = static_cast<DWORD>(parsed);
    std::memcpy(buffer, &n, sizeof n);
    length = sizeof n;
    return ERROR_SUCCESS;
  }
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  if (buffer == nullptr || length < bytes) {
    length = bytes;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  constexpr char16_t kNul = u'\0';
  if (!value.empty()) std::memcpy(buffer, value.data(), bytes - sizeof kNul);
  std::memcpy(static_cast<char*>(buffer) + (bytes - sizeof kNul), &kNul, sizeof kNul);
  length = bytes - sizeof(char16_t);
  return ERROR_SUCCESS;
}

}  // namespace winhttp
