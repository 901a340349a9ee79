#pragma once
// The windowed program's own place in the user's folders, checked at every
// start on a thread of its own: the console command on the path, the launcher
// entry and the product's mark as its icon (platform/user_install.hpp).
namespace quenvar::app {

// Places what is missing or out of date; reports nothing.
void place_for_user();

}  // namespace quenvar::app
