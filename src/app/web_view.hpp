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

// Whether the window draws without the GPU path. A page of cards and
// dialogs needs no compositing, and without it the web process neither sets
// up OpenGL (in software on most machines, the bulk of the start-up) nor
// keeps its memory. Under WebKitWebDriver the GPU path stays, because its
// screenshots never complete without it; the start-up benchmark, which takes
// none, asks for the drawing people get (QUENVAR_AUTOMATION_WITHOUT_SCREENSHOTS).
bool draws_without_gpu(const WebViewOptions& options);

// A new web view (floating reference), not yet showing anything.
WebKitWebView* create_page_view(const WebViewOptions& options);

// Whether `uri` lies in the page's own origin, quenvar://app.
bool is_own_page(const char* uri);

}  // namespace quenvar::app
