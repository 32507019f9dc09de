#include "core_helper.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace zevi::helper {
namespace {

bool hasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

// The path with every symlink, "." and ".." resolved; empty when it does not exist.
std::string canonical(const std::string &path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

std::optional<std::string> checkPlainAbsolute(const std::string &path, const char *what)
{
    if (path.empty() || path.front() != '/')
        return std::string(what) + " must be an absolute path";
    if (path.size() > PATH_MAX || hasControlCharacter(path))
        return std::string(what) + " is not a plain path";
    const std::string resolved = canonical(path);
    if (resolved.empty())
        return std::string(what) + " does not exist";
    if (resolved != path)
        return std::string(what) + " must be a canonical path without symlinks";
    return std::nullopt;
}

bool othersMayWrite(const struct stat &info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

Command parseCommand(std::string_view line)
{
    Command command;
    if (line.size() > kMaxLine) {
        command.error = "line too long";
        return command;
    }
    if (hasControlCharacter(line)) {
        command.error = "control character in command";
        return command;
    }
    if (line == "stop") {
        command.kind = Command::Kind::stop;
        return command;
    }
    constexpr std::string_view start = "start ";
    if (line.substr(0, start.size()) == start && line.size() > start.size()) {
        command.kind = Command::Kind::start;
        command.argument = std::string(line.substr(start.size()));
        return command;
    }
    command.error = "unknown command";
    return command;
}

bool FileIdentity::operator==(const FileIdentity &other) const
{
    return device == other.device && inode == other.inode && size == other.size
           && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileIdentity identityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::optional<std::string> checkCoreExecutable(const std::string &path, FileIdentity *identity)
{
    if (auto refused = checkPlainAbsolute(path, "core"))
        return refused;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "core is not a regular file";
    if (othersMayWrite(info))
        return "core is writable by group or others";
    if ((info.st_mode & S_IXUSR) == 0)
        return "core is not executable";
    if (identity)
        *identity = identityOf(info);
    return std::nullopt;
}

std::optional<std::string> checkRunDirectory(const std::string &path, uid_t owner)
{
    if (auto refused = checkPlainAbsolute(path, "run directory"))
        return refused;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "run directory is not a directory";
    if (info.st_uid != owner)
        return "run directory belongs to another user";
    if (othersMayWrite(info))
        return "run directory is writable by group or others";
    return std::nullopt;
}

std::optional<std::string> checkConfig(const std::string &path, const std::string &runDir, uid_t owner)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash) != runDir)
        return "configuration outside the run directory";
    const std::string name = path.substr(slash + 1);
    constexpr std::string_view suffix = ".json";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix || name.front() == '.')
        return "configuration name must end in .json";
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                           || c == '-' || c == '_';
        if (!plain)
            return "configuration name must be plain";
    }
    // The directory itself must still be the checked one: no symlink swapped in since.
    if (canonical(runDir) != runDir)
        return "run directory changed";
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "configuration does not exist";
    if (!S_ISREG(info.st_mode))
        return "configuration is not a regular file";
    if (info.st_uid != owner)
        return "configuration belongs to another user";
    if (info.st_nlink != 1)
        return "configuration has other names";
    return std::nullopt;
}

std::optional<std::string> checkAssetDirectory(const std::string &path)
{
    if (path.empty() || path.front() != '/' || hasControlCharacter(path))
        return "asset directory must be an absolute path";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "asset directory is not a directory";
    return std::nullopt;
}

}  // namespace zevi::helper
