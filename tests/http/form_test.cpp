/*
 * Tests the URL-encoded form decoder. parseQuery splits a query into a map from key to an ordered
 * list of values, reports only the first bad pair and still keeps every good one. parseForm merges
 * a POST body with the target's query. The cases fix the decoding rules, the media-type check, the
 * order in which body and query values land, and the body size limit.
 */
#include "http/form.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

// Expected outcome of one parseQuery call; values holds what survives even when error is set.
struct QueryCase {
  std::string query;
  core::FormValues values;
  std::string error;  // "" when decoding succeeds
};

// The cases trace the rules: '+' becomes a space but an escaped %2b stays '+', repeated keys keep
// their order including an empty value, a key without '=' gets an empty value, only the first '='
// splits, and empty pairs between '&' vanish. With several bad pairs only the earliest error is
// reported, as the last two cases show, whether a bad escape or a semicolon comes first.
TEST(ParseQuery, DecodesLikeBrowsersPostAndReportsTheFirstError) {
  const QueryCase cases[] = {
      {"a=1&b=x+y", {{"a", {"1"}}, {"b", {"x y"}}}, ""},
      {"a=1&a=2&a=", {{"a", {"1", "2", ""}}}, ""},
      {"a%20b=c%3Dd%2b", {{"a b", {"c=d+"}}}, ""},
      {"name=%C3%A9t%c3%a9", {{"name", {"\xC3\xA9t\xC3\xA9"}}}, ""},
      {"&&a=1&", {{"a", {"1"}}}, ""},
      {"flag", {{"flag", {""}}}, ""},
      {"=x&k=v=w", {{"", {"x"}}, {"k", {"v=w"}}}, ""},
      {"", {}, ""},
      // Errors: the pair is dropped, the others still decoded.
      {"a=1;b=2&c=3", {{"c", {"3"}}}, "invalid semicolon separator in query"},
      {"a=%zz&b=2", {{"b", {"2"}}}, "invalid URL escape \"%zz\""},
      {"%zz=1&b=2", {{"b", {"2"}}}, "invalid URL escape \"%zz\""},
      {"a=%4", {}, "invalid URL escape \"%4\""},
      {"a=x%", {}, "invalid URL escape \"%\""},
      {"a=%4g1", {}, "invalid URL escape \"%4g\""},
      {"a=%\"x", {}, "invalid URL escape \"%\\\"x\""},
      {"a=%\n1", {}, "invalid URL escape \"%\\n1\""},
      {"a=%\xC3\xA9", {}, "invalid URL escape \"%\xC3\xA9\""},
      {"a=%\xFF", {}, "invalid URL escape \"%\\xff\""},
      {"a=%zz&b=%4&c=1;&d=ok", {{"d", {"ok"}}}, "invalid URL escape \"%zz\""},
      {"c=1;&a=%zz", {}, "invalid semicolon separator in query"},
  };
  // The message quotes up to three bytes from the percent sign; control bytes, quotes and invalid
  // UTF-8 show escaped, while valid UTF-8 such as é stays raw.
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query);
    core::FormValues values;
    // values starts empty for each case, so the comparison shows exactly what this one query
    // added.
    core::Status status = parseQuery(c.query, values);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(status ? "" : status.error().message(), c.error);
  }
}

// An empty contentType leaves the header off, which is how OtherBodiesAddNothing sends a body with
// no type at all.
Request formRequest(std::string contentType, std::string body, std::string target = "/fsm/go/next_install") {
  Request r;
  r.method = "POST";
  r.target = std::move(target);
  if (!contentType.empty()) r.headers.set("Content-Type", contentType);
  r.body = std::move(body);
  return r;
}

// Values for one key are appended body first, then query: a=1 from the body comes before a=2 from
// the target.
TEST(ParseForm, BodyValuesComeBeforeQueryValues) {
  auto form = parseForm(formRequest("application/x-www-form-urlencoded", "token=t&edr=on&a=1",
                                    "/fsm/go/next_install?a=2&q=3"));
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_EQ(**form, (core::FormValues{{"token", {"t"}}, {"edr", {"on"}}, {"a", {"1", "2"}}, {"q", {"3"}}}));
}

// Matching ignores case, surrounding spaces and anything after a semicolon, even a parameter
// without a value.
TEST(ParseForm, RecognisesTheMediaTypeInAnySpellingWithParameters) {
  for (const char* type : {"Application/X-WWW-Form-URLEncoded", "application/x-www-form-urlencoded; charset=UTF-8",
                           " application/x-www-form-urlencoded ;charset"}) {
    SCOPED_TRACE(type);
    auto form = parseForm(formRequest(type, "a=1"));
    ASSERT_TRUE(form);
    EXPECT_EQ(**form, (core::FormValues{{"a", {"1"}}}));
  }
}

// Only the URL-encoded type is decoded; any other body, or none, leaves just the query's values.
TEST(ParseForm, OtherBodiesAddNothing) {
  for (const char* type : {"", "text/plain", "multipart/form-data; boundary=x", "application/json"}) {
    SCOPED_TRACE(type);
    // A malformed body of another type is not even looked at.
    auto form = parseForm(formRequest(type, "a=1&b=%zz", "/x?q=1"));
    ASSERT_TRUE(form);
    EXPECT_EQ(**form, (core::FormValues{{"q", {"1"}}}));
  }
}

// An error in either source fails the whole parse with that source's message instead of returning
// a partial map.
TEST(ParseForm, MalformedBodyOrQueryFails) {
  auto badBody = parseForm(formRequest("application/x-www-form-urlencoded", "a=%zz", "/x?q=1"));
  ASSERT_FALSE(badBody);
  EXPECT_EQ(badBody.error().message(), "invalid URL escape \"%zz\"");

  auto badQuery = parseForm(formRequest("application/x-www-form-urlencoded", "a=1", "/x?a;b"));
  ASSERT_FALSE(badQuery);
  EXPECT_EQ(badQuery.error().message(), "invalid semicolon separator in query");
}

// maxFormBody counts the whole body: "a=" plus maxFormBody-2 x's is exactly at the limit and
// passes, and one more byte exceeds it.
TEST(ParseForm, BodyLimitIsTenMebibytes) {
  std::string body = "a=" + std::string(maxFormBody - 2, 'x');
  auto atLimit = parseForm(formRequest("application/x-www-form-urlencoded", body));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(core::firstValue(**atLimit, "a").size(), maxFormBody - 2);

  body += 'x';
  auto over = parseForm(formRequest("application/x-www-form-urlencoded", std::move(body)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "http: POST too large");
}

}  // namespace
}  // namespace http
