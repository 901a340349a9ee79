#pragma once
// The page's own origin, quenvar://app/: the page files served from memory,
// each with the content-security policy as a response header. Any other path,
// or any other host of the scheme, answers 404.
#include <webkit2/webkit2.h>

namespace quenvar::app {

// Registers the scheme on `context` as the page's origin: served from the
// page files, secure (local storage, module scripts) and open to the page's
// own module loads.
void register_page_scheme(WebKitWebContext* context);

}  // namespace quenvar::app
