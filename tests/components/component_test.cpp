/*
 * Tests how a Component renders through a RenderBuffer into a core::Writer. A component wraps a
 * callable that writes into the buffer, and render takes a stop token and a destination writer.
 * The tests check these cases: a stopped token yields the cancelled error and no writes, and
 * nested components share the outer buffer. Writer errors come back, and the body's own error
 * outranks a failing final flush. Output leaves in full-capacity chunks. The buffer starts empty
 * after an exception and is not shared between threads. RecordingWriter and FailingWriter watch
 * the destination side.
 */
#include "components/component.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/config.h"
#include "components/done.h"
#include "components/feature.h"
#include "components/install.h"
#include "test_writers.h"

namespace components {
namespace {

using testing::FailingWriter;
using testing::RecordingWriter;

/// Three Configuration screens in one buffer: a page of about 9 KB.
Component threeConfigurePages() {
  // One ConfigurePage captured by value is rendered three times into the same buffer. That gives
  // output longer than two buffers' worth, so more than one chunk must be sent.
  return Component([page = ConfigurePage()](RenderBuffer& buffer) -> core::Status {
    for (int i = 0; i < 3; ++i) {
      // The first failing page render ends the loop and its status is returned as is, so a refused
      // chunk in an early page stops the later ones.
      if (auto status = page.render(std::stop_token{}, buffer); !status) return status;
    }
    return {};
  });
}

// One of each component kind for the loops below. Installable uses the first entry of
// agentFeatures(), so that list must not be empty.
std::vector<Component> everyComponent() {
  return {WelcomePage("install"), ConfigurePage(), InstallPage(), DonePage(), CancelButton(),
          Installable(agentFeatures()[0])};
}

// A stop requested before render must give core::cancelled() for every component kind, with not
// even a partial write reaching the destination. Errors are compared by their message text.
TEST(RenderTest, CancelledStopTokenWritesNothing) {
  std::stop_source source;
  source.request_stop();
  for (const Component& component : everyComponent()) {
    RecordingWriter out;
    auto status = component.render(source.get_token(), out);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), core::cancelled().message());
    EXPECT_EQ(out.writes, 0);
  }
}

// nestedBuffer records which buffer the inner component was handed, so the outer body can compare
// it with its own.
TEST(RenderTest, NestedComponentWritesIntoTheSharedBuffer) {
  RecordingWriter out;
  RenderBuffer* nestedBuffer = nullptr;
  Component nested([&](RenderBuffer& buffer) {
    nestedBuffer = &buffer;
    return CancelButton().render(std::stop_token{}, buffer);
  });
  Component outer([&](RenderBuffer& buffer) {
    auto status = nested.render(std::stop_token{}, buffer);
    // Passing the outer RenderBuffer as the destination must make the nested render write into
    // that same buffer. Both checks run inside the outer body, before anything has been flushed.
    EXPECT_EQ(nestedBuffer, &buffer) << "the nested component took a buffer of its own";
    EXPECT_EQ(out.writes, 0) << "the nested component reached the destination by itself";
    if (!status) return status;
    return buffer.write("<after>");
  });

  ASSERT_TRUE(outer.render(std::stop_token{}, out).has_value());
  // Exactly one write: the button and "<after>" reach the destination together when the outer
  // render flushes at its end.
  EXPECT_EQ(out.writes, 1);
  EXPECT_EQ(out.text,
            R"html(<a class="btn btn-outline btn-error" hx-post="/fsm/go/cancel" hx-trigger="click" hx-target="#app" hx-swap="innerHTML">Cancel</a><after>)html");
}

// Each component's first write goes to a writer that refuses everything, and its "disk full" error
// must come back unchanged.
TEST(RenderTest, WriterErrorIsReturned) {
  for (const Component& component : everyComponent()) {
    FailingWriter out;
    auto status = component.render(std::stop_token{}, out);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "disk full");
  }
}

// The body buffers "partial" and then fails. The flush on the way out also fails against the
// refusing writer, yet the body's error is the one returned.
TEST(RenderTest, FirstErrorWinsOverTheFinalFlush) {
  Component failing([](RenderBuffer& buffer) -> core::Status {
    if (auto status = buffer.write("partial"); !status) return status;
    return std::unexpected(core::Error("body failed"));
  });

  FailingWriter refusing;
  auto status = failing.render(std::stop_token{}, refusing);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "body failed");

  // Output written before the error still arrives on the way out.
  RecordingWriter out;
  // The same component against a writer that accepts everything: render still fails, but the
  // buffered text is delivered.
  EXPECT_FALSE(failing.render(std::stop_token{}, out).has_value());
  EXPECT_EQ(out.text, "partial");
}

TEST(RenderTest, StopsAtTheFirstFailedWrite) {
  const Component page = threeConfigurePages();
  RecordingWriter whole;
  ASSERT_TRUE(page.render(std::stop_token{}, whole).has_value());
  // Precondition for the counts below: the page must span more than two buffers, or the second
  // write would never happen.
  ASSERT_GT(whole.text.size(), 2 * RenderBuffer::capacity);

  // Accepts one write and refuses every later one.
  FailingWriter out(1);
  auto status = page.render(std::stop_token{}, out);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "disk full");
  // Two attempts: the first full chunk goes through, and the second is refused. After that, render
  // tries nothing more, neither later chunks nor a final flush.
  EXPECT_EQ(out.attempts, 2);
  // The accepted chunk is exactly the first capacity bytes of the page, so chunks are full buffers
  // cut from the output in order.
  EXPECT_EQ(out.text, whole.text.substr(0, RenderBuffer::capacity));
}

TEST(RenderTest, LargePagesArriveWholeInFewWrites) {
  const std::string big(10000, 'x');
  Component oversized([&](RenderBuffer& buffer) -> core::Status {
    for (std::string_view piece : {std::string_view("ab"), std::string_view(big), std::string_view("cd")}) {
      if (auto status = buffer.write(piece); !status) return status;
    }
    return {};
  });
  // The fourth field is rendered as the description. 3000 '<' characters escape to 3000 "&lt;",
  // which is 12000 bytes, larger than the buffer although the source text is smaller.
  Feature escaped{"id", "name", false, std::string(3000, '<'), false};
  std::string escapedDescription;
  for (int i = 0; i < 3000; ++i) escapedDescription += "&lt;";

  // Reference render of a single page; three copies of it are the expected output of the nested
  // case.
  RecordingWriter single;
  ASSERT_TRUE(ConfigurePage().render(std::stop_token{}, single).has_value());

  struct Case {
    const char* label;
    Component component;
    std::string expected;
  };
  for (const Case& c :
       {Case{"nested pages", threeConfigurePages(), single.text + single.text + single.text},
        Case{"one write larger than the buffer", oversized, "ab" + big + "cd"},
        Case{"escaped text larger than the buffer", Installable(escaped),
             R"html(<label for="id" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
             R"html(<input type="checkbox" id="id" class="checkbox mt-1" name="id"><div><div class="label-text text-sm">name </div>)html"
             R"html(<p class="text-sm text-base-content/70">)html" +
                 escapedDescription + "</p></div></label>"}}) {
    RecordingWriter out;
    ASSERT_TRUE(c.component.render(std::stop_token{}, out).has_value()) << c.label;
    EXPECT_EQ(out.text, c.expected) << c.label;
    // At most one write per full buffer plus one for the remainder. A buffer that flushed per
    // piece, or per escaped character, would exceed this bound.
    EXPECT_LE(out.writes, static_cast<int>(out.text.size() / RenderBuffer::capacity + 1)) << c.label;
  }
}

// The body buffers "stale" and throws. render lets the exception through and nothing reaches the
// destination.
TEST(RenderTest, BufferReturnsCleanAfterAnException) {
  Component throwing([](RenderBuffer& buffer) -> core::Status {
    (void)buffer.write("stale");
    throw std::runtime_error("boom");
  });
  RecordingWriter discarded;
  EXPECT_THROW((void)throwing.render(std::stop_token{}, discarded), std::runtime_error);
  EXPECT_EQ(discarded.writes, 0);

  RecordingWriter out;
  // A later render must start empty. No "stale" may appear, and the output must begin with the
  // Done screen's opening tag; rfind at position 0 is a starts-with test.
  ASSERT_TRUE(DonePage().render(std::stop_token{}, out).has_value());
  EXPECT_EQ(out.text.find("stale"), std::string::npos);
  EXPECT_EQ(out.text.rfind("<div id=\"done-screen\"", 0), 0u);
}

// Four threads each render the same Component 200 times into their own writers. Each thread writes
// only its own slot of mismatches, so the vector needs no lock.
TEST(RenderTest, ConcurrentRendersDoNotInterfere) {
  const Component page = ConfigurePage();
  RecordingWriter reference;
  ASSERT_TRUE(page.render(std::stop_token{}, reference).has_value());

  std::vector<std::string> mismatches(4);
  {
    // The jthreads join when this block ends, so every thread has finished before mismatches is
    // read.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          RecordingWriter out;
          auto status = page.render(std::stop_token{}, out);
          if (!status || out.text != reference.text) mismatches[t] = "render differed";
        }
      });
    }
  }
  for (const std::string& mismatch : mismatches) EXPECT_EQ(mismatch, "");
}

}  // namespace
}  // namespace components
