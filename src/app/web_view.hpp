#pragma once
// The web view that shows the page, with everything that keeps it to the
// page's own origin: its own web context and website data under the user's
// data folder (the page's local storage lives there), the page scheme,
// navigation outside the origin refused, new windows and permission requests
// refused, developer tools only in a debug build.
#include <webkit2/webkit2.h>

namespace quenvar::app {

struct WebViewOptions {
  // Lets a WebDriver session drive the view (tests only).
  bool automation = false;
};

// A new web view (floating reference), not yet showing anything.
WebKitWebView* create_page_view(const WebViewOptions& options);

// Whether `uri` lies in the page's own origin, quenvar://app.
bool is_own_page(const char* uri);

}  // namespace quenvar::app
