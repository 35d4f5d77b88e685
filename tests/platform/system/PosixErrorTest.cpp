/*
 * Checks posixError, which pairs a Russian description, built from a given prefix and the error
 * code, with an English detail kept for the log. Each code has either its own Russian wording or a
 * numbered fallback. debugDescription joins the domain, the code, the Russian text and the English
 * detail with strerror's text. A real missing-file failure and a std::filesystem error must carry
 * the same errno.
 */
#include "platform/system/PosixError.h"

#include "platform/system/Sha256.h"
#include "platform/system/TemporaryDirectory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using platform::system::posixError;
using platform::system::SystemError;

TEST(PosixError, FileFailuresReadInRussianAndKeepTheSystemsWordsForTheLog) {
    // EACCES and EPERM share one wording, and EOWNERDEAD, which has none of its own, falls back to
    // the numbered system-error text.
    const std::vector<std::pair<int, std::string>> cases = {
        {ENOENT, "Не удалось создать файл «/x/y»: нет такого файла или папки."},
        {EACCES, "Не удалось создать файл «/x/y»: нет прав доступа."},
        {EPERM, "Не удалось создать файл «/x/y»: нет прав доступа."},
        {ENOSPC, "Не удалось создать файл «/x/y»: на диске нет места."},
        {EROFS, "Не удалось создать файл «/x/y»: диск доступен только для чтения."},
        {EOWNERDEAD,
         "Не удалось создать файл «/x/y»: системная ошибка " + std::to_string(EOWNERDEAD) + "."},
    };
    for (const auto& [error, russian] : cases) {
        const SystemError e =
            posixError(error, "Не удалось создать файл «/x/y»", "Cannot create /x/y");
        EXPECT_EQ(e.domain(), platform::system::kPosixErrorDomain);
        EXPECT_EQ(e.code(), error);
        EXPECT_EQ(e.localizedDescription(), russian);
        // what() gives the same Russian text as localizedDescription.
        EXPECT_EQ(e.what(), russian);
        EXPECT_EQ(e.debugDescription(),
                  "Error Domain=platform.system.Posix Code=" + std::to_string(error) + " \"" +
                      russian + "\" (Cannot create /x/y: " + std::strerror(error) + ")");
    }

    // A real failure: a file that is not there.
    platform::system::TemporaryDirectory folder("zv-posix-");
    const std::string missing = (folder / "missing.bin").string();
    try {
        platform::system::Sha256::hashFile(missing);
        ADD_FAILURE() << "no error";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(e.localizedDescription(),
                  "Не удалось открыть файл «" + missing + "»: нет такого файла или папки.");
    }

    // The standard library's file errors carry the same errno.
    const std::filesystem::filesystem_error full(
        "cannot create directories", std::make_error_code(std::errc::no_space_on_device));
    // The code comes from the library error's std::error_code, and with no English text given, the
    // detail is the exception's own what().
    const SystemError fromLibrary = posixError(full, "Не удалось создать папку «/d»");
    EXPECT_EQ(fromLibrary.code(), ENOSPC);
    EXPECT_EQ(fromLibrary.localizedDescription(),
              "Не удалось создать папку «/d»: на диске нет места.");
    EXPECT_EQ(fromLibrary.detail(), full.what());
}

} // namespace
