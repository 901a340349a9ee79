/*
 * Builds the self-updater's test world. Ed25519 keys are written in minisign's key and signature
 * files, and tar archives are laid out header by header. A loopback HTTP server serves a feed and
 * a package at a chosen pace, and a host records events and notifications under a mutex.
 * UpdateWorld wires these into an AppContext with an Updater. offer signs the package already set,
 * so tests set the package before offering it. Every wait is bounded, so a stuck updater fails a
 * test instead of hanging it.
 */
#include "update_world.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/http.hpp"
#include "store/config.hpp"
#include "update/install_tree.hpp"
#include "support/listening.hpp"
#include "update/minisign.hpp"

namespace quenvar::update::testing {

using namespace std::chrono_literals;

std::string encode_base64(std::string_view bytes) {
  // sodium_base64_encoded_len counts the terminating NUL as well. After encoding, the string is
  // cut at the first NUL so that no trailing zero stays in it.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {

std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

SigningKey::SigningKey() {
  // libsodium must be initialised before keys or random bytes are made. The 8-byte key id is
  // random, so each SigningKey differs.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string SigningKey::public_key_b64() const {
  // The key line is the base64 of "Ed", the 8-byte id and the 32-byte public key, 42 bytes in all.
  // The whole two-line file is then base64-encoded again, the form UpdaterSettings::public_key
  // carries.
  const std::string line = encode_base64("Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_.data(), 32));
  return encode_base64(fmt::format("untrusted comment: minisign public key {}\n{}\n", key_id_text(key_id_), line));
}

std::string SigningKey::signed_comment(std::string_view version) {
  // The trusted comment names both the file and the version. The release test shows that the
  // updater refuses a package whose signed version differs from the feed's.
  return fmt::format("timestamp:1700000000\tfile:quenvar-{0}.tar\tversion:{0}", version);
}

std::string SigningKey::sign(std::string_view data, std::string_view algorithm,
                             std::string_view trusted_comment) const {
  unsigned char signature[crypto_sign_BYTES];
  // "ED" signs the 64-byte BLAKE2b hash of the data. Any other algorithm text signs the raw data,
  // which is how "Ed" and the unknown algorithms used for refusals are written.
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret_.data());
  } else {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         secret_.data());
  }
  // The signature line is the base64 of the algorithm letters, the key id and the 64-byte
  // signature, in that order.
  const std::string line =
      encode_base64(std::string(algorithm) + bytes_of(key_id_.data(), 8) + bytes_of(signature, 64));
  // The global signature covers the data signature followed by the trusted comment. A changed
  // version in the comment therefore breaks it.
  const std::string global_message = bytes_of(signature, 64) + std::string(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_.data());
  return fmt::format("untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n", line,
                     trusted_comment, encode_base64(bytes_of(global, 64)));
}

// Each entry becomes one 512-byte ustar header followed by its data padded to whole blocks. Names
// and link targets are cut at 100 bytes, so longer names need an 'L' entry. Numbers are written in
// octal.
std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {};
    std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", e.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // The size is written as eleven octal digits; it decides how many data bytes the reader takes
    // before the next header.
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.data.size()));
    std::snprintf(h + 136, 12, "%011o", 1700000000u);
    // The checksum is the byte sum of the header with its own field counted as eight spaces. It is
    // then written as six octal digits, a NUL and a space.
    std::memset(h + 148, ' ', 8);
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    // The magic "ustar" with its NUL, then version "00": 8 bytes.
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    out.append(h, 512);
    out += e.data;
    // Pads to the next block. For example, 3000 bytes leave 440 in the last block, so 72 zeros
    // follow, making 3072.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of the archive.
  out.append(1024, '\0');
  return out;
}

std::string good_package(std::string_view version) {
  // The link lib/actual stays inside the package. datos.txt is 3000 bytes, spanning several
  // blocks.
  return make_tar({
      {.name = "quenvar-app", .data = fmt::format("#!/bin/sh\necho nueva {}\n", version), .mode = 0755},
      {.name = "quenvar", .data = "#!/bin/sh\nexit 0\n", .mode = 0755},
      {.name = "lib/", .type = '5', .mode = 0755},
      {.name = "lib/datos.txt", .data = std::string(3000, 'q')},
      {.name = "lib/actual", .type = '2', .link = "datos.txt"},
  });
}

FeedServer::FeedServer() {
  server_.Get("/quenvar/latest.json", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Serves whatever set_feed last stored, which is empty until a feed is set.
    res.set_content(feed_, "application/json");
  });
  // Whatever the package's name, the package set is what is served.
  server_.Get(R"(/paquetes/[^/]+\.tar)", [this](const httplib::Request&, httplib::Response& res) {
    // Each request is counted and announced before any holding or pacing, so
    // await_package_requests sees requests that are still waiting.
    std::unique_lock lock(mutex_);
    ++requests_;
    changed_.notify_all();
    // The package and its pace are copied while the lock is held. Changes made by the test
    // afterwards do not affect a delivery already under way.
    const std::string bytes = package_;
    const Delivery delivery = delivery_;
    const std::size_t burst_bytes = burst_bytes_;
    const auto burst_pause = burst_pause_;
    // held_until_released waits up to 30 s for release_package. wait_for unlocks the mutex
    // meanwhile, so other requests and setters are not blocked.
    if (delivery == Delivery::held_until_released) changed_.wait_for(lock, 30s, [this] { return released_; });
    lock.unlock();
    if (delivery == Delivery::trickled) {
      res.set_chunked_content_provider("application/x-tar", [this, bytes](std::size_t offset, httplib::DataSink& sink) {
        // The pace of a server that sends just enough to look alive.
        std::unique_lock pace(mutex_);
        // Each call waits 100 ms. Once released, the body ends; otherwise one byte is written,
        // cycling through the package by taking the offset modulo its size.
        if (changed_.wait_for(pace, 100ms, [this] { return released_; })) {
          sink.done();
          return true;
        }
        pace.unlock();
        return sink.write(bytes.data() + offset % bytes.size(), 1);
      });
    } else if (delivery == Delivery::in_bursts) {
      res.set_chunked_content_provider(
          "application/x-tar", [this, bytes, burst_bytes, burst_pause](std::size_t offset, httplib::DataSink& sink) {
            // A server that looks alive now and then, and is idle in between.
            if (offset > 0) {
              std::unique_lock pace(mutex_);
              if (changed_.wait_for(pace, burst_pause, [this] { return released_; })) {
                sink.done();
                return true;
              }
            }
            std::string burst;
            // Indices wrap around the package. With 10 bytes, a burst of 4 at offset 8 sends bytes
            // 8, 9, 0 and 1.
            for (std::size_t i = 0; i < burst_bytes; ++i) burst += bytes[(offset + i) % bytes.size()];
            return sink.write(burst.data(), burst.size());
          });
    } else if (delivery == Delivery::chunked_without_length) {
      // The whole package goes out in 700-byte writes in one call and then ends, with no length
      // sent ahead.
      res.set_chunked_content_provider("application/x-tar", [bytes](std::size_t, httplib::DataSink& sink) {
        for (std::size_t at = 0; at < bytes.size(); at += 700)
          sink.write(bytes.data() + at, std::min<std::size_t>(700, bytes.size() - at));
        sink.done();
        return true;
      });
    } else {
      // with_length sends the body in one piece with its length known.
      res.set_content(bytes, "application/x-tar");
    }
  });
  // Any free port on the loopback address. All the URLs are built from port_, so they are valid
  // only after this.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = quenvar::testing::listen_in_background(server_, "update feed");
}

FeedServer::~FeedServer() {
  // Releases first so that held, trickled and burst handlers stop waiting before the server is
  // stopped and its thread joined.
  release_package();
  server_.stop();
  thread_.join();
}

std::string FeedServer::feed_url() const { return fmt::format("http://127.0.0.1:{}/quenvar/latest.json", port_); }
// The name quenvar.tar is matched by the packages route, like any other .tar name.
std::string FeedServer::package_url() const { return packages_url() + "/quenvar.tar"; }
std::string FeedServer::packages_url() const { return fmt::format("http://127.0.0.1:{}/paquetes", port_); }

void FeedServer::set_feed(std::string text) {
  std::lock_guard lock(mutex_);
  feed_ = std::move(text);
}

void FeedServer::set_package(std::string bytes, Delivery delivery) {
  std::lock_guard lock(mutex_);
  package_ = std::move(bytes);
  delivery_ = delivery;
}

// Reads the package under the lock, then signs and publishes it after the block. set_feed takes
// the same mutex, so calling it while holding the lock would deadlock. Notes left as nullopt are
// left out of the feed.
void FeedServer::offer(std::string_view version, const SigningKey& key, std::optional<std::string> notes) {
  std::string package;
  {
    std::lock_guard lock(mutex_);
    package = package_;
  }
  nlohmann::json feed{{"version", version}, {"pub_date", "2024-05-01T10:00:00Z"}};
  if (notes) feed["notes"] = *notes;
  feed["platforms"]["linux-x86_64"] = {{"url", package_url()}, {"signature", encode_base64(key.sign(package, "ED", SigningKey::signed_comment(version)))}};
  set_feed(feed.dump());
}

bool FeedServer::await_package_requests(int count) {
  std::unique_lock lock(mutex_);
  // requests_ only grows, so count is a total since the server was made, not since the call.
  return changed_.wait_for(lock, 30s, [&] { return requests_ >= count; });
}

void FeedServer::release_package() {
  std::lock_guard lock(mutex_);
  // released_ is never reset. After it is set, every later package request is answered without
  // holding, and paced deliveries end at their next wait.
  released_ = true;
  changed_.notify_all();
}

void FeedServer::set_bursts(std::size_t bytes, std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  burst_bytes_ = bytes;
  burst_pause_ = pause;
}

int FeedServer::package_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingHost::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  // The payload is parsed as JSON when recorded. A payload that is not JSON makes nlohmann's parse
  // throw inside emit.
  events_.push_back({std::string(event), nlohmann::json::parse(payload)});
  changed_.notify_all();
}

void RecordingHost::notify(std::string title, std::string body) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(std::move(title), std::move(body));
}

// Returns a copy taken under the lock, so tests can read while updater threads keep emitting.
std::vector<RecordingHost::Event> RecordingHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::pair<std::string, std::string>> RecordingHost::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

// The predicate checks all events recorded so far, so a state emitted before the call still
// counts, whatever the event's name.
bool RecordingHost::await_state(const std::string& state) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 30s, [&] {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const Event& e) { return e.payload.value("state", "") == state; });
  });
}

UpdateWorld::UpdateWorld() {
  // The database lives in the isolated home, so tests do not share state.
  context_->state =
      std::make_shared<commands::AppState>(home_.root() / "quenvar.db", platform::make_http_client(), store::Config{});
  context_->host = host_;
  context_->runtime = std::make_shared<commands::Runtime>(2, 1);
  // The updater is built last, once the key and server members already exist for settings() to
  // read.
  use(settings());
}

UpdateWorld::~UpdateWorld() {
  // Releases held package requests first, so that no pool task is left blocked in a download while
  // the runtime stops.
  server.release_package();
  context_->runtime->stop();
}

UpdaterSettings UpdateWorld::settings() const {
  UpdaterSettings s;
  s.feed_url = server.feed_url();
  s.public_key = key.public_key_b64();
  s.current_version = "1.0.12";
  s.install_root = install_root();
  s.allow_loopback_http = true;
  // Records the restart instead of running the program. The log is captured by shared_ptr so it
  // outlives a late call. Whether the calling thread holds the git lock is stored with each
  // restart.
  s.restart = [log = restarts](const fs::path& program) -> std::expected<void, std::string> {
    std::lock_guard lock(log->mutex);
    log->programs.push_back(program);
    log->git_lock_held.push_back(commands::GitLock::held_by_this_thread());
    log->changed.notify_all();
    return {};
  };
  return s;
}

Updater& UpdateWorld::use(UpdaterSettings settings) {
  // Each call replaces the updater in the context. An earlier one lives on only where something
  // still holds it.
  updater_ = std::make_shared<Updater>(context_, std::move(settings));
  context_->updates = updater_;
  return *updater_;
}

std::vector<std::string> UpdateWorld::installed_entries() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form turns a missing install root into an empty list instead of an exception.
  // The .instalando entry is skipped.
  for (const auto& entry : fs::directory_iterator(install_root(), ec))
    if (entry.path().filename() != ".instalando") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void UpdateWorld::install_running_version() const {
  fs::create_directories(install_root() / "1.0.12");
  // current is a relative link, so it resolves to the 1.0.12 folder beside it.
  fs::create_symlink("1.0.12", install_root() / "current");
}

bool await_git_queue(const commands::GitLock& lock, std::size_t count) {
  // The lock tells no one when someone queues for it: it is looked at often.
  const auto end = std::chrono::steady_clock::now() + 30s;
  // Checks every 5 ms for up to 30 s. It fails as soon as the deadline passes with fewer than
  // count queued.
  while (lock.queued() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool await_current_version(const fs::path& install_root, const std::string& version,
                           std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls the same way for up to limit, reading the installed version on every check.
  while (current_version(install_root) != version) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quenvar::update::testing
