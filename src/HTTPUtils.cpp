// Multipart form bodies, payload compression and header lookup.
#include "tessel/http/HTTPUtils.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <plinth/utility/Guid.h>

#include "HTTPUtilsInternal.h"
#include "StaticInitOrder.h"
#include "core/LogSite.h"
#include "tessel/Constants.h"

namespace tessel::http {

using plinth::utility::CompressedStream;
using plinth::utility::ImmutableString;
using plinth::utility::RecycledMemory;
using Payload = boost::shared_ptr<const RecycledMemory>;

const ImmutableString kFormBoundary TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("----------------tessel-boundary");
const ImmutableString kFormContentType TESSEL_CONSTANT_INIT =
    ImmutableString::CreateDynamic("multipart/form-data; boundary=----------------tessel-boundary");
const ImmutableString kFormPartDisposition TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("\r\nContent-Disposition: form-data; name=\"");
const ImmutableString kFormPartContentType TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("\"\r\nContent-Type: ");
const ImmutableString kFormDashes TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("--");
const ImmutableString kCRLF TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("\r\n");
const ImmutableString kFormDefaultPartContentType TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("text/plain; charset=\"utf-8\"");
const ImmutableString kCRLFCRLF TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("\r\n\r\n");

namespace {

// The bytes of a part other than its name, content type and data.
std::size_t FixedPartSize(std::size_t boundaryLength) {
  return kFormDashes.Length() + boundaryLength + kFormPartDisposition.Length() +
         kFormPartContentType.Length() + kCRLFCRLF.Length() + kCRLF.Length();
}

// "--" boundary "--" "\r\n".
std::size_t ClosingLineSize(std::size_t boundaryLength) {
  return 2 * kFormDashes.Length() + boundaryLength + kCRLF.Length();
}

// What a part's header lines cannot carry as it is, and is percent-encoded there (RFC 7578
// section 4.2, as HTML forms and curl do): in a name, the quote that ends it and the line breaks
// that would end its line; in a content type, the line breaks. NUL is encoded in both, since
// parsers cut lines at it.
constexpr std::string_view kNameEscapes("\"\r\n\0", 4);
constexpr std::string_view kContentTypeEscapes("\r\n\0", 3);

// The length of `text` once its bytes in `escapes` are percent-encoded.
std::size_t EscapedLength(const unsigned char* text, std::size_t length, std::string_view escapes) {
  std::size_t escaped = length;
  for (std::size_t i = 0; i < length; ++i)
    if (escapes.find(static_cast<char>(text[i])) != std::string_view::npos) escaped += 2;
  return escaped;
}

// The two places a body is written to: a growing buffer and a gzip stream.
void Write(FormBuffer& buffer, const void* bytes, std::size_t length) {
  const char* begin = static_cast<const char*>(bytes);
  buffer.insert(buffer.end(), begin, begin + length);
}

// The stream's result is not consulted: a failed stream shows in its finished data.
void Write(CompressedStream& stream, const void* bytes, std::size_t length) {
  (void)stream.PushBytes(bytes, static_cast<std::uint32_t>(length));
}

template <class Sink>
void Write(Sink& sink, const ImmutableString& text) {
  Write(sink, text.GetText(), text.Length());
}

// `text` with its bytes in `escapes` percent-encoded; the runs between them go out whole.
template <class Sink>
void WriteEscaped(Sink& sink, const unsigned char* text, std::size_t length,
                  std::string_view escapes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (escapes.find(static_cast<char>(text[i])) == std::string_view::npos) continue;
    Write(sink, text + run, i - run);
    const char escaped[3] = {'%', kHex[text[i] >> 4], kHex[text[i] & 15]};
    Write(sink, escaped, sizeof escaped);
    run = i + 1;
  }
  Write(sink, text + run, length - run);
}

// The nine pieces of one part.
template <class Sink>
void WritePart(Sink& sink, const ImmutableString& boundary, const unsigned char* name,
               std::size_t nameLength, const unsigned char* contentType,
               std::size_t contentTypeLength, const char* data, std::size_t dataLength) {
  Write(sink, kFormDashes);
  Write(sink, boundary);
  Write(sink, kFormPartDisposition);
  WriteEscaped(sink, name, nameLength, kNameEscapes);
  Write(sink, kFormPartContentType);
  WriteEscaped(sink, contentType, contentTypeLength, kContentTypeEscapes);
  Write(sink, kCRLFCRLF);
  Write(sink, data, dataLength);
  Write(sink, kCRLF);
}

template <class Sink>
void WriteClosingLine(Sink& sink, const ImmutableString& boundary = kFormBoundary) {
  Write(sink, kFormDashes);
  Write(sink, boundary);
  Write(sink, kFormDashes);
  Write(sink, kCRLF);
}

// The boundary of a form's body: the usual one, unless a field's data holds it, where it would
// end the part early and start one of the data's making; then a random one that no data holds.
ImmutableString BoundaryFor(const HTTPForm& form) {
  const auto heldByData = [&form](const ImmutableString& boundary) {
    const std::string_view text(boundary.GetText(), boundary.Length());
    return std::any_of(form.begin(), form.end(), [text](const HTTPFormField& field) {
      return std::string_view(field.mValue).find(text) != std::string_view::npos;
    });
  };
  ImmutableString boundary = kFormBoundary;
  while (heldByData(boundary)) {
    std::string unique = plinth::utility::Guid::CreateUnique().AsUTF8String();
    unique.erase(std::remove(unique.begin(), unique.end(), '-'), unique.end());
    boundary = ImmutableString::CreateDynamic(kFormBoundary.ToString() + "-" + unique);
  }
  return boundary;
}

ImmutableString FormContentType(const ImmutableString& boundary) {
  if (boundary == kFormBoundary) return kFormContentType;
  return ImmutableString::CreateDynamic("multipart/form-data; boundary=" + boundary.ToString());
}

// Appends one part with `boundary`, growing the buffer at most once.
void AppendPart(FormBuffer& buffer, const ImmutableString& boundary, const unsigned char* name,
                std::size_t nameLength, const unsigned char* contentType,
                std::size_t contentTypeLength, const char* data, std::size_t dataLength) {
  // Exactly the room this part needs, no geometric growth: a body whose size is known up front is
  // reserved once and never reallocated. The sum is checked piece by piece so that it cannot wrap
  // around; beyond max_size() it is the standard length error, as reserve itself would raise.
  // Lengths that do not fit are refused before any byte is read; then the percent-encoding's
  // extra bytes, which can only be as many as bytes that exist.
  std::size_t needed = buffer.size();
  for (const std::size_t piece :
       {FixedPartSize(boundary.Length()), nameLength, contentTypeLength, dataLength}) {
    if (piece > buffer.max_size() - needed) throw std::length_error("tessel::http::AppendFormPart");
    needed += piece;
  }
  needed += EscapedLength(name, nameLength, kNameEscapes) - nameLength +
            EscapedLength(contentType, contentTypeLength, kContentTypeEscapes) - contentTypeLength;
  if (buffer.capacity() < needed) buffer.reserve(needed);

  WritePart(buffer, boundary, name, nameLength, contentType, contentTypeLength, data, dataLength);
}

// Appends a form field as a part of the default content type.
void AppendFieldPart(FormBuffer& buffer, const ImmutableString& boundary,
                     const HTTPFormField& field) {
  AppendPart(buffer, boundary, reinterpret_cast<const unsigned char*>(field.mName.GetText()),
             field.mName.Length(),
             reinterpret_cast<const unsigned char*>(kFormDefaultPartContentType.GetText()),
             kFormDefaultPartContentType.Length(), field.mValue.data(), field.mValue.size());
}

// Whether the three variable lengths of a part add up to at most 32 bits; written so that no sum
// can wrap around.
bool FitsIn32Bits(std::size_t a, std::size_t b, std::size_t c) {
  const std::size_t limit = std::numeric_limits<std::uint32_t>::max();
  return a <= limit && b <= limit - a && c <= limit - a - b;
}

HTTPContentEncoding EncodingOf(const ImmutableString& value) {
  if (value == kHEADERVALUE_GZIP) return kContentEncodingGZip;
  if (value == kHEADERVALUE_DEFLATE) return kContentEncodingDeflate;
  return kContentEncodingNone;
}

}  // namespace

void AppendFormPart(FormBuffer& buffer, const unsigned char* name, std::size_t nameLength,
                    const unsigned char* contentType, std::size_t contentTypeLength,
                    const char* data, std::size_t dataLength) {
  AppendPart(buffer, kFormBoundary, name, nameLength, contentType, contentTypeLength, data,
             dataLength);
}

void AppendFormPart(FormBuffer& buffer, const HTTPFormField& field) {
  AppendFieldPart(buffer, kFormBoundary, field);
}

void AppendFormPart(CompressedStream& stream, const unsigned char* name, std::size_t nameLength,
                    const unsigned char* contentType, std::size_t contentTypeLength,
                    const char* data, std::size_t dataLength) {
  // The stream takes 32-bit lengths; a part that does not fit is refused whole rather than cut.
  if (!FitsIn32Bits(nameLength, contentTypeLength, dataLength)) {
    TESSEL_ASSERTION("FALSE", "", "tessel::http::AppendFormPart");
    return;
  }
  WritePart(stream, kFormBoundary, name, nameLength, contentType, contentTypeLength, data,
            dataLength);
}

Payload CompleteForm(boost::shared_ptr<FormBuffer>& buffer) {
  if (!buffer) buffer = boost::allocate_shared<FormBuffer>(FormBuffer::allocator_type());
  WriteClosingLine(*buffer);
  return MakeRecycledMemory(buffer);
}

Payload CompleteForm(boost::shared_ptr<CompressedStream>& stream) {
  if (!stream) return Payload();
  WriteClosingLine(*stream);
  return stream->GetCompressedData();
}

Payload ConvertFormToPayload(const HTTPForm& form, HTTPHeaderMap& headers) {
  const ImmutableString boundary = BoundaryFor(form);
  headers.emplace(kHEADER_CONTENT_TYPE, FormContentType(boundary));

  const std::size_t fixedPart =
      FixedPartSize(boundary.Length()) + kFormDefaultPartContentType.Length();
  std::size_t bodySize = ClosingLineSize(boundary.Length());
  for (const HTTPFormField& field : form)
    bodySize += fixedPart +
                EscapedLength(reinterpret_cast<const unsigned char*>(field.mName.GetText()),
                              field.mName.Length(), kNameEscapes) +
                field.mValue.size();

  boost::shared_ptr<FormBuffer> buffer =
      boost::allocate_shared<FormBuffer>(FormBuffer::allocator_type());
  buffer->reserve(bodySize);
  for (const HTTPFormField& field : form) AppendFieldPart(*buffer, boundary, field);
  WriteClosingLine(*buffer, boundary);
  return MakeRecycledMemory(buffer);
}

ImmutableString GetContentTypeForForm() { return kFormContentType; }

void SetFormContentTypeHeader(HTTPHeaderMap& headers) {
  headers.emplace(kHEADER_CONTENT_TYPE, kFormContentType);
}

void UpdateHeadersForCompressedPayload(HTTPHeaderMap& headers) {
  headers.emplace(kHEADER_CONTENT_TYPE, kFormContentType);
  headers.emplace(kHEADER_CONTENT_ENCODING, kHEADERVALUE_GZIP);
}

Payload CompressPayload(const Payload& payload) {
  // The core library decides what a failed or unprofitable compression leaves in the result; the
  // caller tells the cases apart by object identity, not by the flag.
  const Payload input = payload;
  Payload result;
  (void)plinth::utility::CompressRecycledMemory(input, plinth::utility::kCompressionFlavorGZip,
                                                result);
  return result;
}

Payload CompressPayloadAndUpdateHeaders(const Payload& payload, HTTPHeaderMap& headers) {
  Payload result = CompressPayload(payload);
  if (result != payload) headers.emplace(kHEADER_CONTENT_ENCODING, kHEADERVALUE_GZIP);
  return result;
}

bool DecompressPayload(const Payload& payload, const HTTPHeaderMap& headers,
                       HTTPContentEncoding& encoding, Payload& out) {
  encoding = EncodingOf(GetLastHeaderValue(headers, kHEADER_CONTENT_ENCODING));
  return DecompressPayload(payload, encoding, out);
}

bool DecompressPayload(const Payload& payload, HTTPContentEncoding encoding, Payload& out) {
  // A copy, so that `out` may be the very variable that holds the payload.
  const Payload input = payload;
  switch (encoding) {
    case kContentEncodingGZip:
      return plinth::utility::DecompressRecycledMemory(
          input, plinth::utility::kCompressionFlavorGZip, out);
    case kContentEncodingDeflate:
      return plinth::utility::DecompressRecycledMemory(
          input, plinth::utility::kCompressionFlavorDeflate, out);
    case kContentEncodingNone:
      break;
  }
  out = input;
  return true;
}

ImmutableString GetLastHeaderValue(const HTTPHeaderMap& headers, const ImmutableString& name) {
  const auto range = headers.equal_range(name);
  if (range.first == range.second) return ImmutableString();
  return std::prev(range.second)->second;
}

}  // namespace tessel::http
