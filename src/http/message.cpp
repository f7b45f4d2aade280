/*
 * Headers keeps its fields in insertion order and matches names case-insensitively, folding ASCII
 * letters only. get returns the first match and values returns every match. Request splits its
 * target at the first '?' into path and raw query. Response keeps the first status it is given,
 * takes 200 on the first write, and collects the body in memory.
 */
#include "http/message.h"

#include <algorithm>

namespace http {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (sameName(field, name)) return value;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [field, value] : fields_) {
    if (sameName(field, name)) found.push_back(value);
  }
  return found;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Every field with this name is removed, then one is appended at the end, so the field moves to
  // the last position.
  remove(name);
  add(name, value);
}

// Duplicates are kept; get still returns the earliest one.
void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
}

std::string_view Request::path() const {
  std::string_view t = target;
  // Without a '?', find returns npos and substr yields the whole target.
  return t.substr(0, t.find('?'));
}

std::string_view Request::rawQuery() const {
  std::string_view t = target;
  size_t mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

std::string_view Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    // Route params are compared exactly and case-sensitively; the first match wins.
    if (key == name) return value;
  }
  return {};
}

void Response::writeHeader(int status) {
  // Once a status is set, even the 200 given by an earlier write, later calls are ignored.
  if (status_ == 0) status_ = status;
}

core::Status Response::write(std::string_view bytes) {
  // Writing before writeHeader fixes the status at 200. This write always succeeds.
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
  return {};
}

void Response::reset() {
  // Clearing the status lets the next writeHeader or write set it again.
  status_ = 0;
  headers = Headers{};
  body_.clear();
}

}  // namespace http
