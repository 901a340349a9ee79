// The page bridge in a real web view: commands invoked from the page reach
// the dispatcher and their replies come back (from the main thread and from
// the pools), events sent from any thread reach the page's listeners in
// order, and the page files are served with their policy.
#include <thread>

#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "app/web_view.hpp"
#include "gtk_test_loop.hpp"
#include "support/env_guard.hpp"
#include "window_world.hpp"

namespace quenvar::testing {
namespace {

using nlohmann::json;

// What the page sees of one invoke: {ok: reply} or the rejection as the page
// would show it.
std::string invoke_script(const std::string& call) {
  // The call is wrapped in try/catch inside the function body given to the page, so a rejected
  // promise comes back as a value. Both message and String(e) are kept, so an expectation fixes
  // both what the rejection reads and how it prints, and isError tells an Error object from a
  // thrown string.
  return "try { return { ok: await " + call +
         " }; } catch (e) { return { error: e.message, text: String(e), isError: e instanceof Error }; }";
}

// The shape a rejection must have: message and printed text both equal to the given sentence, and
// an Error instance.
json failure(const std::string& text) { return {{"error", text}, {"text", text}, {"isError", true}}; }

TEST(BridgeTest, InvokeAnswersWithTheReplyOrTheSpanishText) {
  WindowWorld world;
  struct Case {
    std::string call;
    json expected;
  } cases[] = {
      // a "call" command answered on the main thread
      {"quenvar.invoke('app_info')", json::object()},
      {"quenvar.invoke('get_session')", {{"ok", nullptr}}},
      // names the dispatcher does not take
      {"quenvar.invoke('nope')", failure("Command nope not found")},
      {"quenvar.invoke('App_Info', {})", failure("Command App_Info not found")},
      // arguments read by the dispatcher
      {"quenvar.invoke('remove_project', { id: 3 })",
       failure("invalid args `id` for command `remove_project`: invalid type: integer `3`, expected a string")},
      // a "task" command answered from a worker thread
      {"quenvar.invoke('list_remote_repos', { query: 'informe' })", failure("No has iniciado sesión.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const json seen = world.page(invoke_script(c.call));
    // An empty expected object marks the app_info case, whose reply is checked field by field
    // instead of whole; get_session expects {ok: null}, which is not empty.
    if (c.expected.empty()) {
      ASSERT_TRUE(seen.contains("ok")) << seen.dump();
      EXPECT_EQ(seen["ok"]["os"], "linux");
      EXPECT_EQ(seen["ok"]["version"], "1.0.12");
      continue;
    }
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(BridgeTest, TheBridgeCannotBeReplaced) {
  WindowWorld world;
  // Each assignment is inside try because writing to a frozen object throws in strict code. The
  // result shows whether the bridge survived.
  const json seen = world.page(
      "try { window.quenvar = null; } catch (e) {}"
      "try { window.quenvar.invoke = null; } catch (e) {}"
      "return [typeof window.quenvar.invoke, typeof window.quenvar.listen, Object.isFrozen(window.quenvar)];");
  EXPECT_EQ(seen, json::array({"function", "function", true}));
}

TEST(BridgeTest, EventsFromWorkerThreadsReachListenersInOrder) {
  WindowWorld world;
  const std::vector<std::string> payloads = {
      R"([{"id":"ana/informe","name":"Informe & <b>"}])",
      R"([])",
      R"([{"id":"ana/otro","name":"Otro \u2028 «x»","light":"rojo"}])",
  };
  // The sender is joined before the loop turns, so all four emits are queued from another thread
  // first. The page must then receive only the three JSON ones, in the order sent.
  std::thread sender([&] {
    for (const auto& payload : payloads) world.host().emit("projects-changed", payload);
    // Not JSON: never written into the page.
    world.host().emit("projects-changed", "]); window.__ran = true; ([");
  });
  sender.join();
  // Waits for exactly three events: the text that is not JSON must not add a fourth.
  ASSERT_TRUE(turn_main_loop_until([&] { return world.page("return window.__events.length;") == 3; }));
  const json events = world.page("return window.__events;");
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "projects-changed");
    EXPECT_EQ(events[i]["payload"], json::parse(payloads[i]));
  }
  // window.__ran would exist only if the raw text had been run as script.
  EXPECT_EQ(world.page("return window.__ran === undefined;"), true);
}

TEST(BridgeTest, ListenGivesAStopFunctionCalledOrAwaited) {
  WindowWorld world;
  // One stop function is taken as returned and one through await. listen's result must therefore
  // work both as a function and when awaited, and typeof awaited checks that awaiting still yields
  // a function.
  world.page(
      "window.__counts = [];"
      "const direct = quenvar.listen('reviews-changed', (e) => window.__counts.push(['direct', e.payload]));"
      "const awaited = await quenvar.listen('reviews-changed', (e) => window.__counts.push(['awaited', e.payload]));"
      "window.__stop = () => { direct(); awaited(); };"
      "return typeof awaited;");
  // The payload "2" parses to the number 2, which both listeners push.
  world.host().emit("reviews-changed", "2");
  ASSERT_TRUE(turn_main_loop_until([&] { return world.page("return window.__counts.length;") == 2; }));
  world.page("window.__stop(); return null;");
  world.host().emit("reviews-changed", "5");
  // A later event to a listener still in place shows that the stopped ones were passed over.
  world.host().emit("projects-changed", "[]");
  // Events arrive in order, so once this later event is recorded, the stopped listeners have
  // already been passed over for the "5" event, and __counts must still hold only the first pair.
  ASSERT_TRUE(turn_main_loop_until([&] { return world.page("return window.__events.length;") == 1; }));
  EXPECT_EQ(world.page("return window.__counts;"), json::parse(R"([["direct",2],["awaited",2]])"));
}

TEST(BridgeTest, PageFilesCarryThePolicyAndUnknownPathsAnswer404) {
  WindowWorld world;
  // Relative fetches resolve against the page's own origin. A different host under the same scheme
  // must make fetch reject, which leaves foreign as 'refused'.
  const json seen = world.page(R"js(
    const page = await fetch('/test/index.html');
    const script = await fetch('/test/test.js');
    const missing = await fetch('/test/nope.html');
    let foreign = 'reached';
    try { await fetch('quenvar://otro/index.html'); } catch (e) { foreign = 'refused'; }
    return [page.status, page.headers.get('content-security-policy'), page.headers.get('content-type'),
            script.headers.get('content-type'), missing.status, await missing.text(), foreign];
  )js");
  EXPECT_EQ(seen, json::array({200, app::kContentSecurityPolicy, "text/html; charset=utf-8",
                               "text/javascript; charset=utf-8", 404, "No encontrado.", "refused"}));
}

TEST(BridgeTest, InlineScriptsAndHandlersDoNotRun) {
  WindowWorld world;
  // An inline onerror handler and an inline script are added after load. The image's error event
  // is awaited and a zero timeout follows, so both would have had their chance to run. The policy
  // must block both and report at least two violations.
  const json seen = world.page(R"js(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const holder = document.createElement('div');
    document.body.append(holder);
    holder.innerHTML = '<img id="roto" src="data:,nada" onerror="window.__inlineHandler = true">';
    await new Promise((done) => document.getElementById('roto').addEventListener('error', done));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineScript = true;';
    document.body.append(script);
    await new Promise((done) => setTimeout(done, 0));
    return [window.__inlineHandler === undefined, window.__inlineScript === undefined, violations.length >= 2];
  )js");
  EXPECT_EQ(seen, json::array({true, true, true}));
}

TEST(BridgeTest, PermissionRequestsOfThePageAreRefused) {
  WindowWorld world;
  // Both requests must settle as denied without any user action. A geolocation error other than
  // PERMISSION_DENIED returns its own message, so the mismatch shows in the failure.
  const json seen = world.page(R"js(
    const notifications = await Notification.requestPermission();
    const position = await new Promise((done) => navigator.geolocation.getCurrentPosition(
        () => done('granted'), (e) => done(e.code === e.PERMISSION_DENIED ? 'denied' : e.message)));
    return [notifications, position];
  )js");
  EXPECT_EQ(seen, json::array({"denied", "denied"}));
}

TEST(BridgeTest, TheWindowDrawsWithoutTheGpuPathButAnAutomatedOneKeepsItForScreenshots) {
  EnvGuard env;
  // Both variables are unset, so the first two answers depend only on the automation option.
  env.set("QUENVAR_AUTOMATION_WITHOUT_SCREENSHOTS", std::nullopt);
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
  EXPECT_TRUE(app::draws_without_gpu(app::WebViewOptions{.automation = false}));
  EXPECT_FALSE(app::draws_without_gpu(app::WebViewOptions{.automation = true}));

  WebKitWebView* view = app::create_page_view(app::WebViewOptions{.automation = false});
  // Takes the view's floating reference, so that the single unref below releases it.
  g_object_ref_sink(view);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_unref(view);
  // The renderer setting is only for WebKit's start: nothing the program
  // starts later inherits it.
  EXPECT_EQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);

  // With this variable set, an automated window also draws without the GPU.
  env.set("QUENVAR_AUTOMATION_WITHOUT_SCREENSHOTS", "1");
  EXPECT_TRUE(app::draws_without_gpu(app::WebViewOptions{.automation = true}));
}

TEST(BridgeTest, OnlyThePagesOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"quenvar://app/index.html", true},  {"quenvar://app/test/x.js?a=1#b", true},
      {"quenvar://app", true},             {"quenvar://otro/index.html", false},
      {"quenvar://app:8080/", false},      {"quenvar://alguien@app/", false},
      {"https://app/index.html", false},   {"about:blank", false},
      {"file:///etc/passwd", false},       {"", false},
  };
  // Only the quenvar scheme with host exactly app counts, with no port and no user part; path,
  // query and fragment do not matter. An empty string and a null pointer are both refused.
  for (const auto& c : cases) EXPECT_EQ(app::is_own_page(c.uri), c.ours) << c.uri;
  EXPECT_FALSE(app::is_own_page(nullptr));
}

}  // namespace
}  // namespace quenvar::testing
