// The profile the engine keeps for this program (its data and cache folders, named after the
// program name) and the one process that may use it at a time.
#pragma once

#include <optional>
#include <string>

namespace native::gtk {

struct ProfileFolders {
  std::string program;  // the package's name: it names the folders, which must never move
  std::string home;
  std::string data;   // ~/.local/share/<program>: cookies, local storage, IndexedDB
  std::string cache;  // ~/.cache/<program>
};

// The folders of the program `program`, where the engine keeps a program's profile by default.
ProfileFolders profile_folders(const std::string& program);

// Why the engine cannot be started on this home folder, if it cannot: the engine crashes when
// the home folder does not exist.
std::optional<std::string> home_problem(const ProfileFolders& folders);

// Makes the data and cache folders private (0700) before the engine opens them, and what this
// process and the engine's processes create from now on private too (a umask of 077): the
// profile holds the learner's session cookies. A profile that cannot be written is no reason to
// stop, but the user hears of it in one line on standard error.
void prepare_profile(const ProfileFolders& folders);

// Whether the engine can keep the profile: its folders are there (the engine's sandbox cannot
// start a web process without them).
bool profile_usable(const ProfileFolders& folders);

// The lock that makes one process the owner of a profile: two processes on one web data store
// can lose data. Held from acquire() until the object goes (the backend keeps it to the end).
class ProfileLock {
 public:
  enum class State {
    Owned,          // this process owns the profile
    HeldElsewhere,  // another running process owns it
    Unavailable,    // no lock file could be had (a profile that cannot be written): go on alone
  };

  static ProfileLock acquire(const ProfileFolders& folders);
  ProfileLock(ProfileLock&& other) noexcept;
  ProfileLock& operator=(ProfileLock&&) = delete;
  ~ProfileLock();

  State state() const { return state_; }
  const std::string& path() const { return path_; }
  // Records how the owner can be reached (its process and its session-bus name) in the lock file.
  void record_owner(const std::string& bus_name);

  // What the owner recorded: its process id and its bus name (empty when it has none).
  struct Owner {
    long pid = 0;
    std::string bus_name;
  };
  std::optional<Owner> read_owner() const;

 private:
  ProfileLock(State state, int fd, std::string path, std::string program)
      : state_(state), fd_(fd), path_(std::move(path)), program_(std::move(program)) {}
  State state_;
  int fd_;
  std::string path_;
  std::string program_;
  friend int hand_over_to_owner(const ProfileLock&, const std::string&);
};

// The second launch on a profile another process owns: asks the owner, over the session bus, to
// bring its window forward, and says on standard error why this copy stops. Returns the exit
// status (0: the learner is shown the running window or told why nothing opens).
int hand_over_to_owner(const ProfileLock& lock, const std::string& app_identifier);

}  // namespace native::gtk
