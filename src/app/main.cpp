// The windowed program.
#include "app/app_shell.hpp"

int main(int argc, char** argv) { return quenvar::app::run_app(quenvar::app::parse_start_options(argc, argv)); }
