// URL-encoded form decoding, as browsers post it: "a=1&b=x+y".
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/form_values.h"
#include "http/message.h"

namespace http {

/// Largest form body read, in bytes; a larger one is an error.
inline constexpr size_t maxFormBody = 10 * 1024 * 1024;

/// Decodes "k=v&k2=v2" into `into`, appending values in order. '+' is a
/// blank; a malformed percent escape or a ';' in a pair is an error (the
/// remaining pairs are still decoded, the first error is returned).
core::Status parseQuery(std::string_view query, core::FormValues& into);

/// The request's form: the body when its Content-Type is
/// application/x-www-form-urlencoded (bodies of other types add nothing),
/// followed by the query string's parameters.
core::Result<core::FormValuesPtr> parseForm(const Request& request);

}  // namespace http
