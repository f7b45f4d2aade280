// What the entry hands to the shell: the elevation flag and the window options
// with the App's hooks, exercised through a backend built from those options.
#include <vector>

#include "app/startup.h"
#include "app_fixture.h"
#include "components/config.h"

namespace app_test {
namespace {

using ::testing::UnorderedElementsAre;

// Checks what the entry passes to the shell. hasElevatedFlag looks for an exact "--elevated"
// argument at any position. windowOptions describes a fixed-size window bound to the App with its
// middleware and four hooks set. Through a recording backend built from those options, the startup
// hook stores the context in the App and in the shell's global slot and subscribes the listener,
// so cancel ends one run loop. The dom-ready hook reads the shared machine, and the middleware
// serves both routes and embedded files.
TEST(HasElevatedFlag, RecognisesOnlyTheExactFlagAnywhere) {
  struct Case {
    std::vector<const char*> args;
    bool elevated;
  };
  // Matching is exact and case-sensitive: "--elevated=1", a trailing space, a prefix or suffix, or
  // a single dash all fail. The first argument counts too, and an empty list is false.
  const Case cases[] = {
      {{}, false},
      {{"/opt/installer"}, false},
      {{"--elevated"}, true},  // even as the program's own path
      {{"/opt/installer", "--elevated"}, true},
      {{"/opt/installer", "a", "b", "--elevated"}, true},
      {{"/opt/installer", "--elevated", "--other"}, true},
      {{"/opt/installer", "--Elevated"}, false},
      {{"/opt/installer", "--elevated=1"}, false},
      {{"/opt/installer", "-elevated"}, false},
      {{"/opt/installer", "--elevated "}, false},
      {{"/opt/installer", "--elevatedx"}, false},
      {{"/opt/installer", "x--elevated"}, false},
      {{"/opt/installer", ""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::hasElevatedFlag(c.args), c.elevated) << ::testing::PrintToString(c.args);
  }
}

TEST(WindowOptions, DescribeTheFixedWindow) {
  app::App application;
  shell::Options options = app::windowOptions(application, testAssets);

  EXPECT_EQ(options.title, "Tarnwick Labs Agent Installer");
  EXPECT_EQ(options.width, 700);
  EXPECT_EQ(options.height, 500);
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.fullscreen);
  EXPECT_FALSE(options.frameless);
  EXPECT_EQ(options.background.red, 27);
  EXPECT_EQ(options.background.green, 38);
  EXPECT_EQ(options.background.blue, 54);
  EXPECT_EQ(options.background.alpha, 1);
  EXPECT_EQ(options.logLevel, 2);
  EXPECT_EQ(options.logLevelProduction, 5);
  EXPECT_EQ(options.zoomFactor, 1.0);
  EXPECT_EQ(options.assets, &testAssets);
  EXPECT_TRUE(options.assetMiddleware && options.onStartup && options.onDomReady && options.onBeforeClose &&
              options.onShutdown);

  // There is exactly one binding. call takes a JSON argument array, so ["Ann"] yields Greet's
  // result.
  ASSERT_EQ(options.bind.size(), 1u);
  EXPECT_EQ(options.bind[0].object, "App");
  EXPECT_EQ(options.bind[0].name, "Greet");
  EXPECT_EQ(options.bind[0].call(nlohmann::json::array({"Ann"})), "Hello Ann, It's show time!");
}

class Hooks : public AppFixture {
 protected:
  LogCapture log;
  shell::Options options = app::windowOptions(app, testAssets);
  std::shared_ptr<RecordingBackend> shellBackend = std::make_shared<RecordingBackend>(options);
};

TEST_F(Hooks, StartupStoresTheContextAndSubscribesTheListener) {
  // Calls the startup hook as the shell would; both the App's ctx and shell::applicationContext()
  // must then name this backend.
  options.onStartup(shellBackend->context());
  EXPECT_EQ(app.ctx.backend(), shellBackend.get());
  EXPECT_EQ(shell::applicationContext().backend(), shellBackend.get());

  // The listener hears the machine's announcements on the shell's bus.
  ASSERT_TRUE(machine.fire({}, "next_configure", {}));
  // Blocks until the listener's entry appears, showing the subscription is live on the bus.
  log.waitFor("event:next_configure");

  // Entering exit quits through the before-close hook, which allows it.
  auto form = std::make_shared<const core::FormValues>(core::FormValues{{"token", {"1.0.0,SECRET"}}});
  ASSERT_TRUE(machine.fire({}, "cancel", {form}));
  // Blocks until the quit is processed; exactly one loop must then have ended.
  shellBackend->waitForRunLoopEnd();
  EXPECT_EQ(shellBackend->runLoopsEnded(), 1);
}

TEST_F(Hooks, PageLoadedHookReadsTheSharedMachine) {
  // walk moves the fixture's machine to configure, and the hook must report that state.
  walk({"next_configure"});
  options.onDomReady(shellBackend->context());
  std::vector<std::string> entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(startsWith(entries[0], "INFO dom is ready fsm=configure available=")) << entries[0];
  EXPECT_THAT(availableIn(entries[0]), UnorderedElementsAre("cancel", "next_install", "next_apply"));
}

TEST_F(Hooks, AssetMiddlewarePutsTheRouterBeforeTheAssets) {
  // The stylesheet path falls through to the embedded files, while /initial is taken by the
  // router.
  http::Handler handler = options.assetMiddleware(shell::assetHandler(testAssets, ""));
  ::testing::internal::CaptureStdout();
  http::Response asset;
  http::Request assetRequest = request("GET", "/assets/index-d7badb74.css");
  handler(asset, assetRequest);
  http::Response screen;
  http::Request screenRequest = request("GET", "/initial");
  handler(screen, screenRequest);
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(asset.body(), testFiles[1].data);
  EXPECT_EQ(screen.body(), rendered(components::WelcomePage("install")));
}

}  // namespace
}  // namespace app_test
