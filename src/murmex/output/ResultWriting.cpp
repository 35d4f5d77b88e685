/*
 * Implements the shared helpers of the result writers: clock-style time strings for subtitle cues,
 * the SRT and WebVTT cue layouts built on them, and the atomic write of one output file. writeFile
 * resolves the output folder, writes through the platform's atomic file helper and turns a
 * SystemError into a failure value carrying a Russian and an English message. On success it
 * returns a percent-encoded file URL of the written path.
 */
#include "murmex/output/ResultWriting.h"

#include "platform/system/AtomicFile.h"
#include "platform/system/PosixError.h"
#include "platform/system/SaturatingCast.h"
#include "platform/system/SystemError.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

namespace murmex {

namespace {

using platform::system::saturatingCast;

// Wraps the platform error in an exception_ptr so that it can be returned as the failure side of
// an Outcome instead of being thrown.
std::exception_ptr posixError(int code, const std::string& failure, const std::string& what) {
    return std::make_exception_ptr(platform::system::posixError(code, failure, what));
}

// "file://" followed by the path, with every byte outside the characters a
// URL path may hold percent-encoded.
std::string fileURL(const std::string& absolutePath) {
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
    std::string url = "file://";
    for (unsigned char c : absolutePath) {
        if (std::isalnum(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += fmt::format("%{:02X}", c);
        }
    }
    return url;
}

} // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours,
                                      std::string_view decimalMarker) const {
    float t = (std::isnan(seconds) || seconds < 0) ? 0.0f : seconds;
    // Example: 3725.5 s gives hours 1, minutes fmod(3725.5, 3600) = 125.5 / 60 → 2, seconds 5 and
    // milliseconds 500, so "01:02:05,500" with the marker ",". Minutes and seconds stay below 60,
    // but hours have no upper bound, and the width of 2 is only a minimum.
    int hours = saturatingCast<int>(t / 3600.0f);
    int minutes = saturatingCast<int>(std::fmod(t, 3600.0f) / 60.0f);
    int wholeSeconds = saturatingCast<int>(std::fmod(t, 60.0f));
    int milliseconds = saturatingCast<int>((t - std::floor(t)) * 1000.0f);
    if (alwaysIncludeHours || hours > 0) {
        return fmt::format("{:02d}:{:02d}:{:02d}{}{:03d}", hours, minutes, wholeSeconds,
                           decimalMarker, milliseconds);
    }
    return fmt::format("{:02d}:{:02d}{}{:03d}", minutes, wholeSeconds, decimalMarker, milliseconds);
}

std::string ResultWriting::formatSegment(int index, float start, float end,
                                         std::string_view text) const {
    return fmt::format("{}\n{} --> {}\n{}\n\n", index, formatTime(start, true, ","),
                       formatTime(end, true, ","), text);
}

std::string ResultWriting::formatTiming(float start, float end, std::string_view text) const {
    return fmt::format("{} --> {}\n{}\n\n", formatTime(start, false, "."),
                       formatTime(end, false, "."), text);
}

platform::system::Outcome<std::string> ResultWriting::writeFile(const std::string& name,
                                                                std::string_view extension,
                                                                std::string_view contents) const {
    namespace fs = std::filesystem;
    std::error_code error;
    // fs::absolute resolves a relative outputDir against the current working directory at the
    // moment of the call, so a later change of directory changes where files go.
    fs::path folder = fs::absolute(fs::path(outputDir()), error);
    if (error)
        return posixError(error.value(),
                          "Не удалось найти папку результатов " +
                              platform::system::inQuotes(outputDir()),
                          "Cannot resolve the output folder " + outputDir());
    const fs::path target = folder / (name + "." + std::string(extension));

    // A missing folder fails here, leaving nothing behind.
    try {
        platform::system::writeFileAtomically(target, contents);
    } catch (const platform::system::SystemError& e) {
        return posixError(static_cast<int>(e.code()),
                          "Не удалось записать файл " + platform::system::inQuotes(target.string()),
                          "Cannot write " + target.string());
    }
    // lexically_normal drops "." and ".." elements as text, without touching the disk, before the
    // path is encoded.
    return fileURL(target.lexically_normal().string());
}

} // namespace murmex
