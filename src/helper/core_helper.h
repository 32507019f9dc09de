#pragma once
// The privileged helper's rules, apart from its process loop so they can be tested: what a
// command line may say and which files it may run. Everything here refuses by default; a refusal
// is a short English reason that goes back on the pipe as "error <reason>".

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zevi::helper {

inline constexpr size_t kMaxLine = 4096;

struct Command {
    enum class Kind { start, stop, invalid };
    Kind kind = Kind::invalid;
    std::string argument;  // the configuration path of "start"
    std::string error;     // why an invalid line was refused
};

// One line without its newline: "start <absolute path>" or "stop". Nothing else.
Command parseCommand(std::string_view line);

// What a file was when it was checked; a later run refuses a file that is no longer it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity &other) const;
};
FileIdentity identityOf(const struct stat &info);

// The core executable: an absolute path without symlinks, a regular executable file that neither
// the group nor others may change. Its identity is stored on success.
std::optional<std::string> checkCoreExecutable(const std::string &path, FileIdentity *identity);

// The user's run directory: an absolute path without symlinks, a directory of `owner` that
// nobody else may write to.
std::optional<std::string> checkRunDirectory(const std::string &path, uid_t owner);

// A configuration directly inside the run directory: a regular file (not a symlink) of `owner`
// with a plain ".json" name.
std::optional<std::string> checkConfig(const std::string &path, const std::string &runDir, uid_t owner);

// The directory the core finds its rule files in: absolute, an existing directory.
std::optional<std::string> checkAssetDirectory(const std::string &path);

}  // namespace zevi::helper
