/*
 * Tests the full-screen pages (Welcome, Configure, Install and Done) by rendering each one and
 * comparing it with expected markup byte for byte. Buttons post to /fsm/go/ routes through htmx
 * attributes that target #app. WelcomePage shows its subtitle only for the exact mode "install".
 * The Configure check depends on build::tokenPrefix and is skipped for any other prefix, while
 * tokenPlaceholder and tokenPattern are tested on several prefixes of their own. The Install
 * page's expected output holds the whole inline log receiver script, so any change to that script
 * must be copied here.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "build_config.h"
#include "components/config.h"
#include "components/done.h"
#include "components/install.h"
#include "test_writers.h"

namespace components {
namespace {

using testing::RecordingWriter;

// Same helper as in the feature tests: renders with a fresh stop token and fails the test, without
// aborting it, when the status holds an error.
std::string render(const Component& component) {
  RecordingWriter out;
  auto status = component.render(std::stop_token{}, out);
  EXPECT_TRUE(status.has_value()) << status.error().message();
  return out.text;
}

// In install mode the heading is followed by a subtitle paragraph; everything else matches the
// other modes.
TEST(WelcomePageTest, InstallModeShowsTheSubtitle) {
  EXPECT_EQ(render(WelcomePage("install")),
            R"html(<div id="welcome-screen" class="flex flex-col min-h-screen px-10 py-6">)html"
            R"html(<div><h1 class="text-2xl font-semibold">Welcome to the Tarnwick Labs Installer</h1>)html"
            R"html(<p class="text-sm text-base-content/70 mt-2">We)html"
            "\xE2\x80\x99"
            R"html(ll guide you through the setup process.</p></div><div></div>)html"
            R"html(<div class="flex justify-end gap-3 mt-auto"><button class="btn btn-primary" hx-post="/fsm/go/next_configure" hx-trigger="click" hx-target="#app" hx-swap="innerHTML">Get Started</button></div></div>)html");
}

TEST(WelcomePageTest, OtherModesShowTheHeadingAlone) {
  const std::string expected =
      R"html(<div id="welcome-screen" class="flex flex-col min-h-screen px-10 py-6">)html"
      R"html(<div><h1 class="text-2xl font-semibold">Welcome to the Tarnwick Labs Installer</h1></div><div></div>)html"
      R"html(<div class="flex justify-end gap-3 mt-auto"><button class="btn btn-primary" hx-post="/fsm/go/next_configure" hx-trigger="click" hx-target="#app" hx-swap="innerHTML">Get Started</button></div></div>)html";
  // The mode must equal "install" exactly. Empty, capitalised and trailing-space forms all get the
  // heading alone.
  for (const char* mode : {"", "Install", "update", "install "}) {
    EXPECT_EQ(render(WelcomePage(mode)), expected) << "mode '" << mode << "'";
  }
}

TEST(ConfigurePageTest, WritesTheFormWithRowsAndCancel) {
  // The expected markup embeds one particular prefix in the token placeholder and pattern, so a
  // build with another prefix skips this test rather than failing it.
  if (std::string_view(build::tokenPrefix) != "1.0.0,") {
    GTEST_SKIP() << "the expected markup holds the default token prefix 1.0.0,";
  }
  // The expected form holds two tabs, whose quotes inside onclick are escaped as &#39;. Then come
  // the token and backend URL fields, the three feature rows (the same markup as the Installable
  // cases), and the cancel link beside a submit button. The form itself posts to next_install.
  EXPECT_EQ(render(ConfigurePage()),
            R"html(<form id="config-screen" class="flex flex-col min-h-screen px-10 py-6" hx-post="/fsm/go/next_install" hx-target="#app" hx-swap="innerHTML">)html"
            R"html(<div><h1 class="text-2xl font-semibold">Configuration</h1><p class="text-sm text-base-content/70 mt-2">Set up your installation preferences.</p></div>)html"
            R"html(<div class="flex-1 flex flex-col overflow-hidden mt-4 mb-4">)html"
            R"html(<div role="tablist" class="tabs tabs-border flex w-full sticky top-0 z-10 bg-base-100">)html"
            R"html(<a role="tab" class="tab flex-1 tab-active" onclick="switchTab(&#39;standard&#39;)">Authorization</a> )html"
            R"html(<a role="tab" class="tab flex-1" onclick="switchTab(&#39;advanced&#39;)">Components</a></div>)html"
            R"html(<div class="flex-1 overflow-y-auto pr-1 pt-2"><div id="tab-standard" class="flex flex-col gap-4">)html"
            R"html(<fieldset class="fieldset pl-1 w-full"><legend class="fieldset-legend">Token</legend> )html"
            R"html(<input type="text" id="token" name="token" class="input validator w-full" required placeholder="1.0.0,..." pattern="^1\.0\.0,.{54}$">)html"
            R"html(<p class="label">Used to authenticate this installation.</p></fieldset>)html"
            R"html(<fieldset class="fieldset pl-1 w-full"><legend class="fieldset-legend">Backend URL</legend> )html"
            R"html(<input type="url" id="backend-url" name="backend-url" class="input validator w-full" required placeholder="https://" pattern="^(https?://)?([a-zA-Z0-9]([a-zA-Z0-9-].*[a-zA-Z0-9])?.)+[a-zA-Z].*$">)html"
            R"html(<p class="label">The URL used to connect to your backend service.</p></fieldset></div>)html"
            R"html(<div id="tab-advanced" class="hidden flex flex-col divide-y divide-base-300 max-h-64 overflow-y-auto">)html"
            R"html(<label for="agent" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
            R"html(<input type="checkbox" id="agent" class="checkbox mt-1" checked disabled name="agent">)html"
            R"html(<div><div class="label-text text-sm">Tarnwick Agent <span class="text-sm text-base-content/60">(required)</span></div>)html"
            R"html(<p class="text-sm text-base-content/70">Provides core functionality</p></div></label>)html"
            R"html(<label for="edr" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
            R"html(<input type="checkbox" id="edr" class="checkbox mt-1" checked name="edr">)html"
            R"html(<div><div class="label-text text-sm">EDR </div>)html"
            R"html(<p class="text-sm text-base-content/70">Provides threat protection</p></div></label>)html"
            R"html(<label for="extension" class="group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded hover:bg-base-300 transition-colors duration-150">)html"
            R"html(<input type="checkbox" id="extension" class="checkbox mt-1" name="extension">)html"
            R"html(<div><div class="label-text text-sm">Chrome Extension </div>)html"
            R"html(<p class="text-sm text-base-content/70">Installs the Tarnwick Labs Chrome Extension</p></div></label>)html"
            R"html(</div></div></div>)html"
            R"html(<div class="flex justify-between items-center gap-3 mt-auto">)html"
            R"html(<a class="btn btn-outline btn-error" hx-post="/fsm/go/cancel" hx-trigger="click" hx-target="#app" hx-swap="innerHTML">Cancel</a>)html"
            R"html(<div class="flex justify-end gap-3"><button type="submit" class="btn btn-primary" id="next-button">Next</button></div></div></form>)html");
}

// The placeholder is the prefix followed by "...". The pattern anchors the prefix with each dot
// escaped, then exactly 54 more characters. For example "2.10.3," gives ^2\.10\.3,.{54}$, and an
// empty prefix leaves only ^.{54}$.
TEST(ConfigurePageTest, TokenFieldIsBuiltFromThePrefix) {
  struct Case {
    std::string_view prefix, placeholder, pattern;
  };
  for (const Case& c : {Case{"1.0.0,", "1.0.0,...", R"(^1\.0\.0,.{54}$)"},
                        Case{"2.10.3,", "2.10.3,...", R"(^2\.10\.3,.{54}$)"},
                        Case{"", "...", "^.{54}$"}}) {
    EXPECT_EQ(tokenPlaceholder(c.prefix), c.placeholder);
    EXPECT_EQ(tokenPattern(c.prefix), c.pattern);
  }
}

// The script follows the screen markup in the same output, inside a raw literal whose line breaks
// are part of the expected bytes. The script is compared as text here and never run.
TEST(InstallPageTest, WritesTheScreenAndTheLogReceiver) {
  EXPECT_EQ(render(InstallPage()),
            R"html(<div id="install-screen" class="flex flex-col min-h-screen px-10 py-6">)html"
            R"html(<div><h1 class="text-2xl font-semibold">Installing the Tarnwick Labs Agent</h1>)html"
            R"html(<p id="fun-fact" class="text-sm text-base-content/70 mt-2">)html"
            "\xF0\x9F\x92\xA1"
            R"html( Did you know? Tarnwick Agent installs in under 30 seconds!</p></div>)html"
            R"html(<div class="flex flex-col gap-4 mt-4"><div id="log-output" class="bg-base-200 text-sm font-mono p-3 rounded overflow-y-auto min-h-64 max-h-64 h-64 mb-1">)html"
            R"html(<div class="log-line">Starting installation...</div></div></div>)html"
            R"html(<div class="flex justify-between gap-3 mt-auto"><button class="btn btn-outline btn-error" id="cancel-button" onclick="cancelInstallation()">Cancel</button></div></div>)html"
            R"js(<script>// Feeds the log view from the installation's "log:append" events. htmx runs
// this each time the Installation screen is swapped in, and every EventsOn
// call adds a listener, so the flag keeps it to one listener per page.
if (!window.__tarnwickLogReceiver) {
  // Events wait here and are shown together once per animation frame: a fast
  // script sends thousands of lines a second, and parsing, inserting and
  // laying them out one by one would freeze the page. At most linesPerFrame
  // go in per frame, so that a flood of output still leaves the page frames
  // to paint and to answer the user (Cancel) in between.
  const linesPerFrame = 10000;
  const pending = [];
  let frame = 0;
  let timer = 0;

  const schedule = () => {
    if (frame) return;
    frame = requestAnimationFrame(show);
    // A hidden page gets no frames; its lines still go in.
    timer = setTimeout(show, 250);
  };

  // Each line's markup is parsed as the content of a template of its own.
  // Wrapped in one template element per line, all of a frame's lines take a
  // single parse; a line with template tags of its own could unbalance the
  // wrappers, so such a frame is parsed line by line.
  const parseLine = (html) => {
    const template = document.createElement("template");
    template.innerHTML = html.trim();
    return template.content.firstChild;
  };
  const parseLines = (events) => {
    if (events.some(([html]) => /<\/?template/i.test(html))) return events.map(([html]) => parseLine(html));
    const batch = document.createElement("template");
    batch.innerHTML = events.map(([html]) => `<template>${html.trim()}</template>`).join("");
    return [...batch.content.children].map((wrapper) => wrapper.content.firstChild);
  };

  const show = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = timer = 0;
    const events = pending.splice(0, linesPerFrame);
    if (pending.length > 0) schedule();
    const log = document.getElementById("log-output");
    if (!log) return;

    const lines = parseLines(events);
    // Appended lines gather here and go in at once; a replacement acts on the
    // last line shown so far, so appends before it go in first.
    let appended = document.createDocumentFragment();
    const active = [];
    events.forEach(([html, replace], i) => {
      const line = lines[i];
      if (!line) return;
      if (replace === true && (appended.lastElementChild || log.lastElementChild)) {
        log.append(appended);
        appended = document.createDocumentFragment();
        log.lastElementChild.replaceWith(line);
      } else {
        appended.append(line);
      }
      // Only a line with htmx attributes (the completion line) has anything
      // for htmx to do; asking about every output line would cost more than
      // the line.
      if (html.includes("hx-")) active.push(line);
    });
    log.append(appended);
    for (const line of active) window.htmx.process(line);
    log.scrollTop = log.scrollHeight;
  };

  window.runtime.EventsOn("log:append", (html, replace) => {
    if (typeof html !== "string") return;
    pending.push([html, replace]);
    schedule();
  });
  window.__tarnwickLogReceiver = true;
}</script>)js");
}

// Close posts to the finish route. The opening div with id done-screen is also what the component
// tests use to check that a render starts clean.
TEST(DonePageTest, WritesTheScreen) {
  EXPECT_EQ(render(DonePage()),
            R"html(<div id="done-screen" class="flex flex-col min-h-screen px-10 py-6 text-center items-center">)html"
            R"html(<div class="flex-1 flex flex-col justify-center items-center"><h1 class="text-2xl font-semibold">Installation Complete</h1>)html"
            R"html(<p class="text-base text-base-content/70 mt-2">Thank you for installing The Tarnwick Labs Agent. You can now close this window.</p></div>)html"
            R"html(<div class="w-full flex justify-end mt-auto"><button class="btn btn-primary" hx-post="/fsm/go/finish" hx-trigger="click" hx-target="#app" hx-swap="innerHTML">Close</button></div></div>)html");
}

}  // namespace
}  // namespace components
