// Form values: what the Configuration form posts, decoded from the request
// body followed by the query string. One object per request, shared (never
// copied) from the route through the state machine to the installation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// Field name -> values in the order they were posted.
using FormValues = std::map<std::string, std::vector<std::string>>;
using FormValuesPtr = std::shared_ptr<const FormValues>;

/// Stands in for every value of the field `token` wherever form values are
/// logged or printed; it tells nothing about the value, not even its length.
inline constexpr std::string_view tokenMask = "[redacted]";

/// A copy of `form` in which every value of `token` is replaced by tokenMask.
FormValues maskToken(const FormValues& form);

/// The first value of `field`, or "" when the field is missing or has none.
std::string_view firstValue(const FormValues& form, std::string_view field);

/// "map[field:[v1 v2] other:[v]]": the readable form used in log lines.
std::string formatFormValues(const FormValues& form);

}  // namespace core
