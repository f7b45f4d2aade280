/*
 * Helpers over FormValues: a masked copy for logging, a first-value lookup, and the map[...] text
 * used in log lines.
 */
#include "core/form_values.h"

namespace core {

FormValues maskToken(const FormValues& form) {
  FormValues masked = form;
  // Only the exact key "token" is masked. Each of its values is replaced, so the number of values
  // is kept.
  if (auto it = masked.find("token"); it != masked.end()) {
    for (auto& value : it->second) value = tokenMask;
  }
  return masked;
}

std::string_view firstValue(const FormValues& form, std::string_view field) {
  // The returned view points into `form` and is valid only while that map entry lives.
  auto it = form.find(std::string(field));
  if (it == form.end() || it->second.empty()) return {};
  return it->second.front();
}

std::string formatFormValues(const FormValues& form) {
  std::string out = "map[";
  bool firstField = true;
  // std::map iterates in name order, so {b:[2], a:[1 x]} prints as "map[a:[1 x] b:[2]]".
  for (const auto& [name, values] : form) {
    if (!firstField) out += ' ';
    firstField = false;
    out += name;
    out += ":[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ' ';
      out += values[i];
    }
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace core
