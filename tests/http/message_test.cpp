/*
 * Tests the HTTP message types: header lookup that ignores the case of names, splitting a request
 * target into path and query, and the response rule that the status is fixed by the first
 * writeHeader or write.
 */
#include "http/message.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// add keeps every value under a name, set replaces all of them, remove drops them all, and get of
// an absent name yields an empty view.
TEST(Headers, NamesCompareWithoutCase) {
  Headers h;
  h.add("Content-Type", "text/html");
  h.add("x-tag", "a");
  h.add("X-Tag", "b");
  EXPECT_EQ(h.get("content-type"), "text/html");
  EXPECT_TRUE(h.has("CONTENT-TYPE"));
  EXPECT_EQ(h.values("X-TAG"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(h.get("missing"), "");

  h.set("x-TAG", "c");
  EXPECT_EQ(h.values("x-tag"), (std::vector<std::string_view>{"c"}));
  h.remove("CONTENT-type");
  EXPECT_FALSE(h.has("Content-Type"));
  EXPECT_EQ(h.fields().size(), 1u);
}

// The split is at the first '?', so a later '?' stays in the query; a bare trailing '?' gives an
// empty query, and params are returned raw.
TEST(Request, SplitsTargetAndFindsParameters) {
  Request r;
  r.target = "/fsm/go/next%2Fx?a=1&b=2?c";
  r.params = {{"desired", "next%2Fx"}};
  EXPECT_EQ(r.path(), "/fsm/go/next%2Fx");
  EXPECT_EQ(r.rawQuery(), "a=1&b=2?c");
  EXPECT_EQ(r.param("desired"), "next%2Fx");
  EXPECT_EQ(r.param("other"), "");

  r.target = "/initial";
  EXPECT_EQ(r.path(), "/initial");
  EXPECT_EQ(r.rawQuery(), "");
  r.target = "/initial?";
  EXPECT_EQ(r.path(), "/initial");
  EXPECT_EQ(r.rawQuery(), "");
}

// The first writeHeader wins, so 404 after 201 is ignored; a write with no status set commits 200.
TEST(Response, FirstWriteCommitsOkUnlessAStatusWasSet) {
  Response plain;
  EXPECT_FALSE(plain.committed());
  EXPECT_EQ(plain.status(), 200);
  ASSERT_TRUE(plain.write("ab"));
  ASSERT_TRUE(plain.write("c"));
  EXPECT_TRUE(plain.committed());
  plain.writeHeader(500);  // too late: the status went with the first write
  EXPECT_EQ(plain.status(), 200);
  EXPECT_EQ(plain.body(), "abc");

  Response created;
  created.writeHeader(201);
  created.writeHeader(404);
  ASSERT_TRUE(created.write("x"));
  EXPECT_EQ(created.status(), 201);
}

// reset clears headers, body and the committed flag, so a status set afterwards takes effect
// again.
TEST(Response, ResetForgetsEverything) {
  Response r;
  r.headers.set("Content-Type", "text/plain");
  r.writeHeader(418);
  ASSERT_TRUE(r.write("partial"));
  r.reset();
  EXPECT_FALSE(r.committed());
  EXPECT_TRUE(r.headers.fields().empty());
  EXPECT_EQ(r.body(), "");
  r.writeHeader(500);
  EXPECT_EQ(r.status(), 500);
}

}  // namespace
}  // namespace http
