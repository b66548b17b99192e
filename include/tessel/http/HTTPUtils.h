#pragma once
// Multipart form bodies, payload compression, and the Content-Type and Content-Encoding headers
// that go with them.
//
// A form body is a run of parts followed by the closing line; each part is
//   "--" boundary "\r\nContent-Disposition: form-data; name=\"" name "\"\r\nContent-Type: "
//   content-type "\r\n\r\n" data "\r\n"
// and the closing line is "--" boundary "--\r\n", with the boundary
// "----------------tessel-boundary". Data is copied as it is. In a name, a double quote, CR, LF and
// NUL are percent-encoded (%22, %0D, %0A, %00; RFC 7578 section 4.2), and in a content type CR, LF
// and NUL, so that neither can end its part's header lines early. ConvertFormToPayload uses a
// random boundary instead when a field's data holds the usual one; the other functions always use
// the usual one, so data given to them must not hold it.
//
// Bodies are never copied: a finished buffer becomes the payload itself, and a payload without a
// recognised encoding is passed on as the same object.
#include <boost/shared_ptr.hpp>
#include <cstddef>

#include <plinth/utility/CompressedStream.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>
#include <plinth/utility/SmallBlockAllocator.h>
#include "tessel/Export.h"
#include "tessel/HTTPTypes.h"

namespace tessel::http {

// The growing byte buffer a form body is built in.
using FormBuffer = plinth::utility::SmallBlockAllocator::vector<char>;

// Appends one part. Grows the buffer at most once per part, to exactly the size needed; a caller
// that knows the whole body's size reserves it first and never reallocates.
TESSEL_EXPORT void AppendFormPart(FormBuffer& buffer, const unsigned char* name,
                                  std::size_t nameLength, const unsigned char* contentType,
                                  std::size_t contentTypeLength, const char* data,
                                  std::size_t dataLength);
// Appends a text part for the field (content type "text/plain; charset=\"utf-8\"").
TESSEL_EXPORT void AppendFormPart(FormBuffer& buffer, const HTTPFormField& field);
// Pushes one part into a gzip stream. A part whose three lengths add up to more than 32 bits is
// refused with an assertion dialog and nothing is pushed.
TESSEL_EXPORT void AppendFormPart(plinth::utility::CompressedStream& stream,
                                  const unsigned char* name, std::size_t nameLength,
                                  const unsigned char* contentType, std::size_t contentTypeLength,
                                  const char* data, std::size_t dataLength);

// Appends the closing line and returns the buffer as a payload without copying: the payload keeps
// the buffer alive. The buffer must exist.
TESSEL_EXPORT boost::shared_ptr<const plinth::utility::RecycledMemory> CompleteForm(
    boost::shared_ptr<FormBuffer>& buffer);
// Pushes the closing line and returns the stream's finished gzip data (null on failure).
TESSEL_EXPORT boost::shared_ptr<const plinth::utility::RecycledMemory> CompleteForm(
    boost::shared_ptr<plinth::utility::CompressedStream>& stream);

// Adds the form's CONTENT-TYPE to `headers` and builds the whole body of `form` with a single
// allocation.
TESSEL_EXPORT boost::shared_ptr<const plinth::utility::RecycledMemory> ConvertFormToPayload(
    const HTTPForm& form, HTTPHeaderMap& headers);

// "multipart/form-data; boundary=----------------tessel-boundary".
TESSEL_EXPORT plinth::utility::ImmutableString GetContentTypeForForm();
// Adds CONTENT-TYPE with the form content type (behind any CONTENT-TYPE already there).
TESSEL_EXPORT void SetFormContentTypeHeader(HTTPHeaderMap& headers);
// Adds CONTENT-TYPE with the form content type and CONTENT-ENCODING "gzip": the headers of a form
// built through a CompressedStream.
TESSEL_EXPORT void UpdateHeadersForCompressedPayload(HTTPHeaderMap& headers);

// Gzip-compresses the payload. When compression does not pay, the core library hands back the
// input object itself.
TESSEL_EXPORT boost::shared_ptr<const plinth::utility::RecycledMemory> CompressPayload(
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload);
// CompressPayload, and adds CONTENT-ENCODING "gzip" exactly when the result is not the input
// object.
TESSEL_EXPORT boost::shared_ptr<const plinth::utility::RecycledMemory>
CompressPayloadAndUpdateHeaders(
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
    HTTPHeaderMap& headers);

// Decodes the payload by the last CONTENT-ENCODING entry of `headers`, which is also stored into
// `encoding`. False when the data does not decompress; `out` then holds what the core library left.
TESSEL_EXPORT bool DecompressPayload(
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
    const HTTPHeaderMap& headers, HTTPContentEncoding& encoding,
    boost::shared_ptr<const plinth::utility::RecycledMemory>& out);
// Decodes the payload by `encoding`; for no encoding, `out` is the payload itself.
TESSEL_EXPORT bool DecompressPayload(
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
    HTTPContentEncoding encoding, boost::shared_ptr<const plinth::utility::RecycledMemory>& out);

}  // namespace tessel::http
