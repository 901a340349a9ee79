/*
 * Serves the page files from memory under the custom scheme. WebKit calls serve for each request.
 * serve checks the host and looks up the path in the build-time table, and answer wraps the bytes
 * in a memory stream with a fixed set of headers. register_page_scheme has to run on the context
 * before the page loads, so that its requests are served here.
 */
#include "app/page_scheme.hpp"

#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "app/page_files.hpp"

namespace quenvar::app {

const PageFile* find_page_file(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  // A linear scan of the table, in which the first entry with an equal path wins.
  for (const auto& file : page_files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kNotFoundBody = "No encontrado.";

bool is_page_host(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  // A URI that fails to parse or has no host counts as foreign and gets a 404.
  const bool ours = host != nullptr && std::string_view(host) == kPageHost;
  g_uri_unref(parsed);
  return ours;
}

void answer(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime,
            const void* data, std::size_t size) {
  // The stream reads the bytes in place and frees nothing (null destroy), so the data must outlive
  // the response. Both the table and the not-found text are static.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PageFile* file = nullptr;
  if (is_page_host(webkit_uri_scheme_request_get_uri(request))) {
    file = find_page_file(path != nullptr ? std::string_view(path) : std::string_view());
  }
  if (file == nullptr) {
    answer(request, 404, "Not Found", "text/plain; charset=utf-8", kNotFoundBody.data(), kNotFoundBody.size());
    return;
  }
  answer(request, 200, "OK", file->mime, file->data, file->size);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace quenvar::app
