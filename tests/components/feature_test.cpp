/*
 * Tests that Installable turns a Feature into one checkbox row of markup, and that CancelButton
 * writes its fixed link, both compared byte for byte. A parameterized suite covers required,
 * default-on, optional, required-plus-default, empty-name and escaping cases, each named after its
 * label. One more test checks that a built row keeps its own copy of the Feature. The local render
 * helper runs a component with a fresh stop token into a RecordingWriter and returns the collected
 * text.
 */
#include "components/feature.h"

#include <gtest/gtest.h>

#include "components/config.h"
#include "test_writers.h"

namespace components {
namespace {

using testing::RecordingWriter;

std::string render(const Component& component) {
  RecordingWriter out;
  auto status = component.render(std::stop_token{}, out);
  // gtest builds the streamed message only when the expectation fails, so error() is read only for
  // a failed status. The text is returned either way.
  EXPECT_TRUE(status.has_value()) << status.error().message();
  return out.text;
}

// label becomes the instantiated test's name through the name generator at the end of the suite,
// so each label must be a valid, unique test name.
struct RowCase {
  const char* label;
  Feature feature;
  std::string expected;
};

class InstallableTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(InstallableTest, WritesTheRowByteForByte) {
  EXPECT_EQ(render(Installable(GetParam().feature)), GetParam().expected);
}

// From the cases: a true third field gives "checked disabled" and the "(required)" span. A true
// fifth field alone gives only "checked", and required wins when both are set. The name is always
// followed by a space, even when empty. The ID fills for, id and name. Every interpolated value is
// escaped, with single and double quotes becoming &#39; and &#34;.
INSTANTIATE_TEST_SUITE_P(
    Variants, InstallableTest,
    ::testing::Values(
        RowCase{"Required", {"agent", "Tarnwick Agent", true, "Provides core functionality", false},
                R"html(<label for="agent" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
                R"html(<input type="checkbox" id="agent" class="checkbox mt-1" checked disabled name="agent">)html"
                R"html(<div><div class="label-text text-sm">Tarnwick Agent <span class="text-sm text-base-content/60">(required)</span></div>)html"
                R"html(<p class="text-sm text-base-content/70">Provides core functionality</p></div></label>)html"},
        RowCase{"Default", {"edr", "EDR", false, "Provides threat protection", true},
                R"html(<label for="edr" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
                R"html(<input type="checkbox" id="edr" class="checkbox mt-1" checked name="edr">)html"
                R"html(<div><div class="label-text text-sm">EDR </div>)html"
                R"html(<p class="text-sm text-base-content/70">Provides threat protection</p></div></label>)html"},
        RowCase{"Optional", {"extension", "Chrome Extension", false, "Installs it", false},
                R"html(<label for="extension" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
                R"html(<input type="checkbox" id="extension" class="checkbox mt-1" name="extension">)html"
                R"html(<div><div class="label-text text-sm">Chrome Extension </div>)html"
                R"html(<p class="text-sm text-base-content/70">Installs it</p></div></label>)html"},
        RowCase{"RequiredWinsOverDefault", {"a", "A", true, "D", true},
                R"html(<label for="a" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
                R"html(<input type="checkbox" id="a" class="checkbox mt-1" checked disabled name="a">)html"
                R"html(<div><div class="label-text text-sm">A <span class="text-sm text-base-content/60">(required)</span></div>)html"
                R"html(<p class="text-sm text-base-content/70">D</p></div></label>)html"},
        RowCase{"EmptyNameKeepsTheSpace", {"x", "", false, "", false},
                R"html(<label for="x" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
                R"html(<input type="checkbox" id="x" class="checkbox mt-1" name="x">)html"
                R"html(<div><div class="label-text text-sm"> </div>)html"
                R"html(<p class="text-sm text-base-content/70"></p></div></label>)html"},
        RowCase{"EscapesEveryInterpolatedValue",
                {"<a&'\">", "x<y>&'\" z", false, "\"q\" & 'r' <s>", true},
                R"html(<label for="&lt;a&amp;&#39;&#34;&gt;" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
                R"html(<input type="checkbox" id="&lt;a&amp;&#39;&#34;&gt;" class="checkbox mt-1" checked name="&lt;a&amp;&#39;&#34;&gt;">)html"
                R"html(<div><div class="label-text text-sm">x&lt;y&gt;&amp;&#39;&#34; z </div>)html"
                R"html(<p class="text-sm text-base-content/70">&#34;q&#34; &amp; &#39;r&#39; &lt;s&gt;</p></div></label>)html"}),
    [](const auto& info) { return std::string(info.param.label); });

// Installable keeps its own copy of the Feature. Changing ID after the row is built still renders
// id="edr", and rendering twice gives identical text, so a render does not use up the captured
// value.
TEST(InstallableTest, CapturesItsFeatureAndRendersAgain) {
  Feature feature{"edr", "EDR", false, "Provides threat protection", true};
  Component row = Installable(feature);
  feature.ID = "changed";
  std::string first = render(row);
  EXPECT_EQ(render(row), first);
  EXPECT_NE(first.find("id=\"edr\""), std::string::npos);
}

// No input: the link posts to the cancel route and swaps the response into #app.
TEST(CancelButtonTest, WritesTheFixedControl) {
  EXPECT_EQ(render(CancelButton()),
            R"html(<a class="btn btn-outline btn-error" hx-post="/fsm/go/cancel" hx-trigger="click" hx-target="#app" hx-swap="innerHTML">Cancel</a>)html");
}

}  // namespace
}  // namespace components
