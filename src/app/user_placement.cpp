#include "app/user_placement.hpp"

#include <string_view>

#include "app/page_files.hpp"
#include "platform/user_install.hpp"

namespace quenvar::app {

void place_for_user() {
  // The same mark the page and the windows show.
  const PageFile* mark = find_page_file("/logo.svg");
  const std::string_view svg =
      mark != nullptr ? std::string_view(reinterpret_cast<const char*>(mark->data), mark->size) : std::string_view();
  platform::install_running_program_for_user(svg);
}

}  // namespace quenvar::app
