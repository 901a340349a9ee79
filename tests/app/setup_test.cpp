// The set-up of the windowed program: the shared state, the window's title,
// the opening recorded, the background pieces started in their order, a tray
// that cannot be made ending the start, and the history folders' move.
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "app/setup.hpp"
#include "git/data_dirs.hpp"
#include "git/history_move.hpp"
#include "gtk_test_loop.hpp"
#include "platform/credentials.hpp"
#include "store/database.hpp"
#include "store/pending_events.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct SetupWorld {
  IsolatedHome home;
  std::shared_ptr<commands::AppContext> context = std::make_shared<commands::AppContext>();
  std::shared_ptr<app::GtkHost> host = std::make_shared<app::GtkHost>([](int) {});
  app::MainWindow window{test_application(), app::WebViewOptions{}};

  // The console command is placed on a thread of its own while the main
  // thread starts the other pieces: both note what they started here.
  void note(std::string piece) {
    std::lock_guard lock(mutex_);
    started_.push_back(std::move(piece));
  }
  std::vector<std::string> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

  SetupWorld() {
    context->runtime = std::make_shared<commands::Runtime>(2, 2);
    context->credentials = std::make_shared<platform::MemoryCredentialStore>();
    context->host = host;
  }
  ~SetupWorld() {
    context->runtime->stop();
    // The placement reads HOME, which the isolated home gives back next.
    app::wait_for_console_placement();
  }

  // Background pieces that only note that they were started.
  app::Background noting(std::expected<void, std::string> tray = {}) {
    return app::Background{
        .start_delivery = [this](const commands::App&) { note("entrega"); },
        .create_tray = [this, tray](const commands::App&) -> std::expected<std::shared_ptr<app::Tray>, std::string> {
          note("icono");
          if (!tray) return std::unexpected(tray.error());
          return std::make_shared<app::NullTray>();
        },
        .place_console_command = [this] { note("orden"); },
        .start_update_check = [this](const commands::App&) { note("actualizacion"); },
        .start_refresh = [this](const commands::App&) { note("refresco"); },
    };
  }

  std::vector<json> queued() const {
    std::vector<json> events;
    for (const auto& row : store::load_pending_events(*store::database_path(), -1)) {
      events.push_back(json::parse(row.datos));
    }
    return events;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> started_;
};

TEST(SetupTest, BuildsTheStateTitlesTheWindowRecordsTheOpeningAndStartsTheRest) {
  SetupWorld world;
  std::ostringstream err;
  auto done = app::setup_app(world.context, &world.window, *world.host, world.noting(), err);
  ASSERT_TRUE(done.has_value()) << done.error();

  EXPECT_STREQ(gtk_window_get_title(world.window.window()), "Quenvar · Preproducción");
  ASSERT_NE(world.context->state, nullptr);
  EXPECT_EQ(world.context->state->db_path, *store::database_path());
  EXPECT_FALSE(world.context->state->config.copy().server.has_value());
  EXPECT_TRUE(world.context->state->statuses.copy().empty());
  // The console command is placed on a thread of its own, not waited for.
  ASSERT_TRUE(turn_main_loop_until([&] { return world.started().size() == 5; }));
  const std::vector<std::string> in_order = {"entrega", "icono", "actualizacion", "refresco"};
  std::vector<std::string> without_console = world.started();
  std::erase(without_console, "orden");
  EXPECT_EQ(without_console, in_order);

  const auto events = world.queued();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["tipo"], "app_abierta");
  EXPECT_EQ(events[0]["usuario"], "");
  EXPECT_EQ(err.str(), "");
}

TEST(SetupTest, ATrayThatCannotBeMadeEndsTheStartAfterTheOpeningIsRecorded) {
  SetupWorld world;
  std::ostringstream err;
  auto done = app::setup_app(world.context, &world.window, *world.host,
                             world.noting(std::unexpected(std::string("No hay icono."))), err);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "No hay icono.");
  EXPECT_EQ(world.started(), (std::vector<std::string>{"entrega", "icono"}));
  EXPECT_EQ(world.queued().size(), 1u);
}

TEST(SetupTest, TheDefaultBackgroundRunsOneFullRefresh) {
  SetupWorld world;
  std::ostringstream err;
  // The full refresh notes its start in the shared state. The time it
  // replaces is read just before the loop starts: read after the set-up, it
  // could already be the refresh's own.
  auto background = app::default_background();
  std::optional<std::decay_t<decltype(world.context->state->last_refresh.copy())>> before;
  background.start_refresh = [&, start = background.start_refresh](const commands::App& app) {
    before = app.state().last_refresh.copy();
    start(app);
  };
  ASSERT_TRUE(app::setup_app(world.context, &world.window, *world.host, background, err));
  ASSERT_TRUE(before);
  ASSERT_TRUE(turn_main_loop_until([&] { return world.context->state->last_refresh.copy() != *before; }));
}

TEST(SetupTest, TheOlderHistoryFoldersMoveOnce) {
  struct Case {
    const char* name;
    bool old_exists;
    bool current_exists;
    bool block_parent;  // the current root's parent is a file: the move fails
    bool moved;
    bool message;
  } cases[] = {
      {"only the older root", true, false, false, true, false},
      {"both roots", true, true, false, false, false},
      {"neither root", false, false, false, false, false},
      {"a move that fails", true, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome home;
    const fs::path current = *git::history_root();
    const fs::path old_root = home.localappdata() / app::kApplicationId / "historial";
    if (c.old_exists) write_text(old_root / "informe-0011aabb" / "HEAD", "ref: refs/heads/main\n");
    if (c.current_exists) fs::create_directories(current);
    if (c.block_parent) write_text(current.parent_path(), "no es una carpeta");

    std::ostringstream err;
    git::move_old_history_root(err);

    EXPECT_EQ(fs::exists(current / "informe-0011aabb" / "HEAD"), c.moved);
    EXPECT_EQ(fs::exists(old_root), c.old_exists && !c.moved);
    if (c.message) {
      EXPECT_TRUE(err.str().starts_with(fmt::format("No se pudieron mover los historiales a {}: ", current.string())))
          << err.str();
      EXPECT_TRUE(err.str().ends_with("\n"));
    } else {
      EXPECT_EQ(err.str(), "");
    }
  }
}

}  // namespace
}  // namespace quenvar::testing
