// The in-process tests of the windowed program run on the GTK main thread of
// a registered application, as the program's own code does.
#include <clocale>

#include <gtest/gtest.h>

#include "app/main_thread.hpp"
#include "gtk_test_loop.hpp"

namespace quenvar::testing {

namespace {
GtkApplication* g_application = nullptr;
}

GtkApplication* test_application() { return g_application; }

}  // namespace quenvar::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quenvar::app::mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "test_app: no display (run through run_with_display.sh)\n");
    return 1;
  }
  std::setlocale(LC_NUMERIC, "C");
  quenvar::testing::g_application = gtk_application_new("es.brisolde.quenvar.pruebas", G_APPLICATION_NON_UNIQUE);
  if (!g_application_register(G_APPLICATION(quenvar::testing::g_application), nullptr, nullptr)) return 1;
  const int status = RUN_ALL_TESTS();
  g_object_unref(quenvar::testing::g_application);
  return status;
}
