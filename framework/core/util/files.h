// File and path helpers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::util {

// "file does not exist": FileGetContent of a missing path or of one that is no regular file.
extern const Error kErrFileNotExist;
// A line longer than kMaxLineBytes met by FileGetLines.
extern const Error kErrLineTooLong;

// The largest line FileGetLines reads (10 MiB).
inline constexpr size_t kMaxLineBytes = 10485760;

// Joins the parts with one "/" between them: ("/data/", ".sequences") -> "/data/.sequences",
// ("a", "b") -> "a/b", ("a/", "/b") -> "a/b", ("", "b") -> "b", ("a", "") -> "a/".
std::string JoinPath(std::initializer_list<std::string_view> parts);
std::string JoinPath(const std::vector<std::string>& parts);

// The path cleaned lexically: repeated "/" folded, "." removed, ".." resolved, no trailing
// "/" (but "/" itself); an empty path gives ".".
std::string CleanPath(std::string_view path);
// The path made absolute against the working directory and cleaned; the error when the
// working directory cannot be read.
Result<std::string> AbsPath(std::string_view path);

// Whether the file status can be read (every error gives false).
bool FileExists(std::string_view path);
// Whether the status can be read and is not a directory.
bool IsFile(std::string_view path);
// Whether `file`, made absolute and cleaned, equals `folder` (also made absolute and cleaned)
// or lies below it: '/a/b/c/f' and '/a/b' yes, '/a/bc/f' and '/a/b' no. A path that cannot be
// made absolute raises qx::Panic.
bool IsFileWithinFolder(std::string_view file, std::string_view folder);
// An absolute path that exists is the answer; a relative one is tried against the working
// directory, then against the directory of the running executable. When nothing exists:
// with `allow_missing` the path unchanged, else qx::Panic("failed to absolutize path '%s',
// tried [a b], but they do not exist").
std::string TryGetFileAbsPath(std::string_view path, bool allow_missing);
// The directory of the running executable ("" when it cannot be read).
std::string ExecutableDir();

// The whole content of a regular file: the one reader of whole files. kErrFileNotExist when
// the path is missing or names anything else (a directory, a device, a FIFO, a socket), which
// is never opened; a file too large for memory is "read <path>: cannot allocate memory"; other
// open and read failures are their PathError.
Result<std::string> FileGetContent(std::string_view path);
// The lines of a file, split at "\n" with a "\r" before it dropped; a last line without a
// line end counts; an empty file gives no lines. A line longer than kMaxLineBytes is the
// error kErrLineTooLong (wrapped with the path); lines that outgrow memory (a file without
// end) are the read error "read PATH: cannot allocate memory". A file that cannot be opened
// raises qx::Panic carrying the open error.
Result<std::vector<std::string>> FileGetLines(std::string_view path);

// Creates or truncates the file (mode 0666 before the process's mask) and writes the text.
Result<size_t> FilePutContent(std::string_view path, std::string_view text);
Result<size_t> FilePutContentWithByte(std::string_view path, std::string_view bytes);
// As FilePutContent for files that hold a secret: the file is owner-only (0600), also when
// it existed before with a wider mode.
Result<size_t> FilePutSecretContent(std::string_view path, std::string_view bytes);

// Copies everything from src into dst (created or truncated); a dst it creates gets src's
// permission bits (within the process's mask). A failure to open either is logged at error
// level and returned.
Result<int64_t> CopyFile(std::string_view src, std::string_view dst);
Error FileDelete(std::string_view path);
Error Rename(std::string_view from, std::string_view to);

}  // namespace qx::util
