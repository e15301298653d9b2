#pragma once

#include <string_view>

namespace morvalen {

// Whether a request body is text, which decides whether the personal-data patterns (e-mail
// addresses, card and social-security numbers) read it: random bytes of an image or an upload
// hold look-alikes of all of them. Not text: a media, font or archive type, octet-stream,
// protobuf or gRPC (by Content-Type, parameters and case ignored); or, whatever the type says,
// bytes that are not UTF-8, control bytes other than tab and line breaks, or U+FFFD (what the
// record's text puts where bytes were not UTF-8). An empty body is text.
bool isTextualBody(std::string_view contentType, std::string_view body);

}  // namespace morvalen
