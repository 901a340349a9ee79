#pragma once
// Desktop notifications through the session's notification service.
#include <string>

namespace quenvar::app {

// Shows one notification. Title and body often carry names from the server,
// so both are shown as plain text: the title always is, and the body is
// escaped when the service reads it as markup. A missing notification
// service, or one that refuses, is ignored. Main thread.
void show_notification(const std::string& title, const std::string& body);

}  // namespace quenvar::app
