#pragma once
// Failures the operating system reports with an errno value, as platform
// errors in the POSIX domain: the description says in Russian what could not
// be done and why ("Не удалось создать файл «/x»: на диске нет места."), the
// detail keeps the system's own message for the log.

#include "platform/system/SystemError.h"

#include <string>
#include <system_error>

namespace platform::system {

/// The domain of errors that carry an errno value as their code.
inline constexpr const char* kPosixErrorDomain = "platform.system.Posix";

/// Why errno `error` failed an operation, in Russian, as the part after a
/// colon: "нет такого файла или папки", "нет прав доступа", "на диске нет
/// места", ...; an errno without its own phrase is "системная ошибка N".
std::string posixReason(int error);

/// A POSIX-domain error for errno `error`. The description is `failure`
/// (what could not be done, in Russian) + ": " + posixReason(error) + ".";
/// the detail is `detail` + ": " + the system's message.
SystemError posixError(int error, const std::string& failure, const std::string& detail);

/// The same for a std::system_error (std::filesystem's errors are such):
/// its code's errno value, and its message as the detail.
SystemError posixError(const std::system_error& error, const std::string& failure);

/// Whether `error` says there is no file at its path: a POSIX-domain error
/// with ENOENT (nothing there) or ENOTDIR (a folder on the way is none), the
/// state of a file not yet written, as against one that cannot be read.
bool isMissingFile(const SystemError& error);

/// «text»: a path or a name quoted in a Russian sentence.
std::string inQuotes(const std::string& text);

} // namespace platform::system
