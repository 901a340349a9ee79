#pragma once
// The default icon of the program's windows: the product's mark, drawn from
// the page's own logo.svg. It is optional: without the file, or when the
// system cannot draw it, the windows simply have no icon of their own.
namespace quenvar::app {

// Sets the default window icon when the mark can be drawn. Main thread.
void set_default_window_icon();

}  // namespace quenvar::app
