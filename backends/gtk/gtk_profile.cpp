#include "gtk_profile.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace native::gtk {
namespace {

constexpr const char* kLockFile = "instance.lock";

void say(const std::string& program, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` (and its missing parents) and leaves it 0700: a folder made by an earlier version
// keeps its place but loses the access others had. Returns the error number, or 0.
int make_private_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return errno;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return errno;
  if (access(path.c_str(), W_OK) != 0) return errno;
  return 0;
}

// GApplication's object path for an identifier: "/" and the identifier, dots as slashes.
std::string object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return path;
}

}  // namespace

ProfileFolders profile_folders(const std::string& program) {
  return {program, g_get_home_dir(), std::string(g_get_user_data_dir()) + "/" + program,
          std::string(g_get_user_cache_dir()) + "/" + program};
}

std::optional<std::string> home_problem(const ProfileFolders& folders) {
  if (is_directory(folders.home)) return std::nullopt;
  return "the home folder " + folders.home + " does not exist (HOME)";
}

void prepare_profile(const ProfileFolders& folders) {
  // The web and network processes inherit it, and so make their files (the cookie database,
  // storage, caches) readable by the learner alone. The shell saves no files for the learner
  // (downloads are refused), so nothing a user expects to share is made private by it.
  umask(077);
  if (home_problem(folders)) return;  // the engine is not started: that is reported on its own
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    if (int error = make_private_folder(*folder)) {
      say(folders.program, "cannot write the profile folder " + *folder + " (" +
                               std::strerror(error) + "): sign-ins and site data will not be kept");
      return;  // one line is enough: the other folder is under the same home
    }
  }
}

bool profile_usable(const ProfileFolders& folders) {
  return is_directory(folders.data) && is_directory(folders.cache);
}

ProfileLock ProfileLock::acquire(const ProfileFolders& folders) {
  std::string path = folders.data + "/" + kLockFile;
  // Close-on-exec: a process the shell starts must not keep the profile after the shell ends.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd == -1) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return ProfileLock(State::Unavailable, -1, std::move(path), folders.program);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const State state = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
    return ProfileLock(state, fd, std::move(path), folders.program);
  }
  ProfileLock lock(State::Owned, fd, std::move(path), folders.program);
  lock.record_owner("");
  return lock;
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : state_(other.state_),
      fd_(other.fd_),
      path_(std::move(other.path_)),
      program_(std::move(other.program_)) {
  other.fd_ = -1;
}

ProfileLock::~ProfileLock() {
  // The owner holds it as long as the backend lives, which is until the process ends.
  if (fd_ != -1) close(fd_);
}

void ProfileLock::record_owner(const std::string& bus_name) {
  if (state_ != State::Owned) return;
  const std::string text = std::to_string(getpid()) + "\n" + bus_name + "\n";
  if (ftruncate(fd_, 0) != 0) return;
  if (pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
}

std::optional<ProfileLock::Owner> ProfileLock::read_owner() const {
  if (fd_ == -1) return std::nullopt;
  char buffer[512] = {};
  ssize_t n = pread(fd_, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<size_t>(n));
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  Owner owner;
  owner.pid = std::strtol(std::string(text.substr(0, first)).c_str(), nullptr, 10);
  std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find('\n');
  if (second == std::string_view::npos) return std::nullopt;  // still being written
  owner.bus_name = std::string(rest.substr(0, second));
  return owner;
}

int hand_over_to_owner(const ProfileLock& lock, const std::string& app_identifier) {
  // The owner records its bus name once its application is registered, moments after it took
  // the lock: a launch in between waits for it a little.
  std::optional<ProfileLock::Owner> owner;
  for (int attempt = 0; attempt < 50; ++attempt) {
    owner = lock.read_owner();
    if (owner && !owner->bus_name.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string who =
      owner && owner->pid > 0 ? " (process " + std::to_string(owner->pid) + ")" : "";
  const std::string folder = lock.path().substr(0, lock.path().rfind('/'));

  g_autoptr(GError) error = nullptr;
  if (owner && !owner->bus_name.empty()) {
    if (g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      // The owner's application answers Activate as a launch of its own; the platform data
      // carries the launcher's activation token, so the desktop lets the window come forward.
      GVariantBuilder platform;
      g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
      if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"))
        g_variant_builder_add(&platform, "{sv}", "activation-token", g_variant_new_string(token));
      if (const char* id = g_getenv("DESKTOP_STARTUP_ID"))
        g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(id));
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus, owner->bus_name.c_str(), object_path(app_identifier).c_str(),
          "org.freedesktop.Application", "Activate", g_variant_new("(a{sv})", &platform), nullptr,
          G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
      if (reply) {
        say(lock.program_,
            "already running for the profile " + folder + who + "; its window was brought forward");
        return 0;
      }
    }
  }
  say(lock.program_,
      "already running for the profile " + folder + who +
          ", which only one process may use at a time; its window could not be brought forward" +
          (error ? std::string(" (") + error->message + ")" : std::string()));
  return 0;
}

}  // namespace native::gtk
