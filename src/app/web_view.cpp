#include "app/web_view.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "app/page_scheme.hpp"
#include "git/data_dirs.hpp"

namespace quenvar::app {

namespace fs = std::filesystem;

namespace {

// The page's website data (local storage and the like) in the per-user data
// folder, its cache in the per-user cache folder, both private to the user.
// Without a home folder the data lives in memory for this run only.
WebKitWebsiteDataManager* website_data() {
  const auto data = git::data_dir("LOCALAPPDATA");
  if (!data) return webkit_website_data_manager_new_ephemeral();
  const fs::path data_dir = *data / "webview";
  const fs::path cache_dir = fs::path(g_get_user_cache_dir()) / git::kMakerFolder / git::kProductFolder / "webview";
  (void)git::create_private_dirs(data_dir);
  (void)git::create_private_dirs(cache_dir);
  return webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                         cache_dir.c_str(), nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A crashed page process leaves an empty window: show the page again.
void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_load_uri(view, kStartAddress);
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), view);
}

}  // namespace

bool is_own_page(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme != nullptr && std::string_view(scheme) == kPageScheme && host != nullptr &&
                    std::string_view(host) == kPageHost && g_uri_get_port(parsed) == -1 &&
                    g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ours;
}

bool draws_without_gpu(const WebViewOptions& options) {
  return !options.automation || std::getenv("QUENVAR_AUTOMATION_WITHOUT_SCREENSHOTS") != nullptr;
}

WebKitWebView* create_page_view(const WebViewOptions& options) {
  // Without the GPU path WebKit has no use for its DMA-BUF renderer, whose
  // check sets up OpenGL in this process (a fifth of a second before the page
  // can start). WebKit reads the setting only while its first view is made,
  // so it is taken back at once: nothing the program starts inherits it.
  const bool without_gpu = draws_without_gpu(options);
  const bool without_dmabuf = without_gpu && g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr;
  if (without_dmabuf) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  WebKitWebsiteDataManager* data = website_data();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_page_scheme(context);
  if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (without_gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifdef QUENVAR_DEVELOPER_TOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), nullptr);
  if (options.automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  // The view holds the context from here on.
  g_object_unref(context);
  if (without_dmabuf) g_unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  return view;
}

}  // namespace quenvar::app
