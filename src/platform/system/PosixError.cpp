/*
 * Turns errno values into short Russian phrases and builds POSIX-domain SystemErrors from them,
 * pairing a Russian description for the user with the system's own message as the detail.
 * isMissingFile lets callers tell a file not yet written from one that failed to read.
 */
#include "platform/system/PosixError.h"

#include <cerrno>
#include <cstring>

namespace platform::system {

std::string posixReason(int error) {
    switch (error) {
    case ENOENT:
        return "нет такого файла или папки";
    case ENOTDIR:
        return "часть пути — не папка";
    case EISDIR:
        return "это папка, а не файл";
    // Several codes share one phrase: EACCES and EPERM here, EMFILE and ENFILE, ENODEV and ENXIO
    // below.
    case EACCES:
    case EPERM:
        return "нет прав доступа";
    case ENOSPC:
        return "на диске нет места";
    case EDQUOT:
        return "исчерпана дисковая квота";
    case EROFS:
        return "диск доступен только для чтения";
    case EFBIG:
        return "файл слишком большой";
    case EEXIST:
        return "такой файл уже есть";
    case ENAMETOOLONG:
        return "слишком длинное имя";
    case ELOOP:
        return "слишком много ссылок в пути";
    case EMFILE:
    case ENFILE:
        return "открыто слишком много файлов";
    case ENOMEM:
        return "не хватает памяти";
    case EIO:
        return "ошибка чтения или записи на устройстве";
    case EPIPE:
        return "канал закрыт с читающей стороны";
    case EBUSY:
        return "устройство или файл заняты";
    case ENOEXEC:
        return "файл не является программой";
    case ENODEV:
    case ENXIO:
        return "нет такого устройства";
    case EAGAIN:
        return "ресурс временно недоступен";
    case EINVAL:
        return "недопустимый аргумент";
    default:
        // Any unlisted code is given by number, as "системная ошибка N".
        return "системная ошибка " + std::to_string(error);
    }
}

SystemError posixError(int error, const std::string& failure, const std::string& detail) {
    // The detail takes strerror's text, so it is in the C library's wording: "Cannot read \"/x\""
    // with ENOENT gives that text, ": ", and strerror(ENOENT).
    return SystemError(kPosixErrorDomain, error, failure + ": " + posixReason(error) + ".",
                       detail + ": " + std::strerror(error));
}

SystemError posixError(const std::system_error& error, const std::string& failure) {
    // Codes of other categories (none that the standard library gives for
    // files) are read as errno values all the same: the generic and system
    // categories both carry errno.
    const int value = error.code().value();
    // what() already holds the library's message, so no strerror text is added to the detail.
    return SystemError(kPosixErrorDomain, value, failure + ": " + posixReason(value) + ".",
                       error.what());
}

std::string inQuotes(const std::string& text) {
    return "«" + text + "»";
}

bool isMissingFile(const SystemError& error) {
    // An error of another domain never counts, even when its code equals ENOENT.
    return error.domain() == kPosixErrorDomain &&
           (error.code() == ENOENT || error.code() == ENOTDIR);
}

} // namespace platform::system
