/*
 * Reads facts about the machine and this process from /proc, /sys and the C library: resident
 * memory, a processor or device name, how many processors the process may use, and /proc/sys
 * values. Every file goes through readSmallFile, which turns a SystemError into nothing, so a
 * missing or unreadable file leads to a fallback value instead of a SystemError. The parse
 * functions take file text as strings, and cgroupCpuLimit reads folders only through the
 * FileReader it is given, so all of them can be fed sample text. availableProcessorCount combines
 * the affinity mask with the tightest cgroup CPU quota found through /proc/self/cgroup and
 * /proc/self/mountinfo.
 */
#include "platform/system/MachineInfo.h"

#include "platform/system/ReadFile.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace platform::system {

namespace {

// Only SystemError is caught; any other exception from readFile, such as std::bad_alloc, reaches
// the caller.
std::optional<std::string> readSmallFile(const std::string& path) {
    try {
        return readFile(path);
    } catch (const SystemError&) {
        return std::nullopt;
    }
}

// An all-blank or empty text gives an empty view; " 42\n" gives "42".
std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// from_chars reads an unsigned value, so "-1" gives nothing, and so does a value too large for
// uint64_t; it stops at the first non-digit, so "12 kB" gives 12 and trailing text is not
// rejected.
std::optional<uint64_t> parseNumber(std::string_view text) {
    text = trim(text);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// Firmware fields that stand in for a missing product name.
bool isPlaceholderName(std::string_view name) {
    // Compared exactly, after the caller trims; the empty entry makes an empty product_name count
    // as missing.
    static constexpr std::string_view kPlaceholders[] = {
        "",
        "To be filled by O.E.M.",
        "To Be Filled By O.E.M.",
        "System Product Name",
        "Default string",
        "None",
    };
    return std::find(std::begin(kPlaceholders), std::end(kPlaceholders), name) !=
           std::end(kPlaceholders);
}

// Empty fields are kept because the loop runs while pos <= size: "a,,b" gives three fields, "a,"
// gives "a" and "", and "" gives one empty field.
std::vector<std::string_view> splitFields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(separator, pos);
        if (end == std::string_view::npos) end = text.size();
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

// Empty lines, including the one after a final newline, are never visited.
template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    for (std::string_view line : splitFields(text, '\n')) {
        if (!line.empty()) visit(line);
    }
}

// mountinfo writes blanks, tabs, line feeds and backslashes in paths as octal escapes.
std::string unescapeMountPath(std::string_view text) {
    std::string path;
    for (size_t i = 0; i < text.size(); ++i) {
        auto octal = [&](size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        // Only a backslash followed by three octal digits is decoded; any other backslash is
        // copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            // "\040" gives 4 * 8 = 32, a blank.
            path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                      (text[i + 3] - '0'));
            i += 3;
        } else {
            path += text[i];
        }
    }
    return path;
}

// Names must match whole: "cpu" is found in "cpu,cpuacct" but not in "cpuacct".
bool containsField(std::string_view list, std::string_view name) {
    for (std::string_view field : splitFields(list, ','))
        if (field == name) return true;
    return false;
}

// A cgroup hierarchy this process belongs to: where it is mounted and the
// process's folder in it.
struct CgroupFolder {
    // The lowest folder the ancestor walk in cgroupCpuLimit may reach.
    std::string mountPoint;
    // The absolute folder of the process's cgroup; it always starts with mountPoint.
    std::string folder;
};

// The folder of cgroup path `path` under a mount of that hierarchy whose root
// is `root`: the mount shows the part of the hierarchy below its root.
std::optional<std::string> folderUnderMount(const std::string& mountPoint, const std::string& root,
                                            std::string_view path) {
    // A root of "/" shows the whole hierarchy: path "/a/b" under "/sys/fs/cgroup" gives
    // "/sys/fs/cgroup/a/b", and path "/" gives the mount point itself.
    if (root == "/") return mountPoint + (path == "/" ? "" : std::string(path));
    if (path == root) return mountPoint;
    // The check for '/' keeps root "/a" from matching path "/ab"; root "/a", path "/a/b" and mount
    // "/m" give "/m/b". A path outside the root cannot be seen through this mount, so nothing is
    // returned.
    if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')
        return mountPoint + std::string(path.substr(root.size()));
    return std::nullopt;
}

// Finds the folders of the v2 hierarchy and of the v1 hierarchy holding the cpu controller.
std::vector<CgroupFolder> cpuCgroupFolders(std::string_view procCgroup,
                                           std::string_view mountInfo) {
    // unifiedPath comes from the v2 line, cpuPath from a v1 line listing cpu; when several lines
    // list cpu, the last one wins.
    std::optional<std::string> unifiedPath, cpuPath;
    forEachLine(procCgroup, [&](std::string_view line) {
        // "hierarchy-id:controllers:path"
        size_t first = line.find(':');
        size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string path(line.substr(second + 1));
        if (path.empty() || path.front() != '/') return;
        // Hierarchy id "0" with no controllers marks the v2 line.
        if (line.substr(0, first) == "0" && controllers.empty()) {
            unifiedPath = path;
        } else if (containsField(controllers, "cpu")) {
            cpuPath = path;
        }
    });
    std::vector<CgroupFolder> folders;
    // Only the first mount that shows each path gives a folder, so further mounts of the same
    // hierarchy add none.
    bool haveUnified = false, haveCpu = false;
    forEachLine(mountInfo, [&](std::string_view line) {
        // "id parent major:minor root mount-point options [optional...] - type source
        // super-options"
        size_t dash = line.find(" - ");
        // The optional fields vary in number, so the type and super-options are found after " - "
        // rather than at a fixed index.
        if (dash == std::string_view::npos) return;
        std::vector<std::string_view> before = splitFields(line.substr(0, dash), ' ');
        std::vector<std::string_view> after = splitFields(line.substr(dash + 3), ' ');
        // before[3] is the root and before[4] the mount point; after[0] is the type and after[2]
        // the super-options, where v1 lists its controllers.
        if (before.size() < 5 || after.empty()) return;
        const std::string root = unescapeMountPath(before[3]);
        const std::string mountPoint = unescapeMountPath(before[4]);
        std::optional<std::string> folder;
        if (after[0] == "cgroup2" && unifiedPath && !haveUnified) {
            folder = folderUnderMount(mountPoint, root, *unifiedPath);
            // Set only when this mount shows the path, so a mount whose root lies elsewhere lets a
            // later mount be tried.
            haveUnified = folder.has_value();
        } else if (after[0] == "cgroup" && cpuPath && !haveCpu && after.size() >= 3 &&
                   containsField(after[2], "cpu")) {
            folder = folderUnderMount(mountPoint, root, *cpuPath);
            haveCpu = folder.has_value();
        }
        if (folder) folders.push_back({mountPoint, *folder});
    });
    return folders;
}

// The quota of one cgroup folder in processors, if it sets one.
std::optional<double> folderCpuLimit(const std::string& folder,
                                     const MachineInfo::FileReader& read) {
    // When cpu.max exists the v1 files are never read, even if it holds "max".
    if (auto cpuMax = read(folder + "/cpu.max")) {
        // "max 100000" or "<quota> <period>", in microseconds.
        std::vector<std::string_view> fields = splitFields(trim(*cpuMax), ' ');
        if (fields.size() == 2) {
            auto quota = parseNumber(fields[0]), period = parseNumber(fields[1]);
            if (quota && period && *quota > 0 && *period > 0)
                return static_cast<double>(*quota) / static_cast<double>(*period);
        }
        return std::nullopt;
    }
    auto quotaText = read(folder + "/cpu.cfs_quota_us");
    auto periodText = read(folder + "/cpu.cfs_period_us");
    if (!quotaText || !periodText) return std::nullopt;
    auto quota = parseNumber(*quotaText); // "-1" when unlimited fails to parse as unsigned
    auto period = parseNumber(*periodText);
    // A quota of 150000 over a period of 100000 gives 1.5.
    if (quota && period && *quota > 0 && *period > 0)
        return static_cast<double>(*quota) / static_cast<double>(*period);
    return std::nullopt;
}

} // namespace

// For each hierarchy, walks from the process's folder up to its mount point and keeps the smallest
// quota seen anywhere: 2 at "/m/a" and 0.5 at "/m/a/b" give 0.5. No quota anywhere gives nothing.
std::optional<double> MachineInfo::cgroupCpuLimit(std::string_view procCgroup,
                                                  std::string_view mountInfo,
                                                  const FileReader& read) {
    std::optional<double> tightest;
    for (const CgroupFolder& found : cpuCgroupFolders(procCgroup, mountInfo)) {
        // A quota on any ancestor up to the mount's root bounds this process too.
        std::string folder = found.folder;
        for (;;) {
            if (auto limit = folderCpuLimit(folder, read))
                tightest = tightest ? std::min(*tightest, *limit) : *limit;
            // The mount point itself is checked on the last pass.
            if (folder.size() <= found.mountPoint.size()) break;
            size_t slash = folder.find_last_of('/');
            // Cutting never goes above the mount point: "/m/a" becomes "/m", which is checked and
            // then ends the walk.
            if (slash == std::string::npos || slash < found.mountPoint.size()) break;
            folder.resize(slash);
        }
    }
    return tightest;
}

// The resident count is the second field: "1000 250 ..." gives 250. Text with no space gives
// nothing.
std::optional<uint64_t> MachineInfo::parseStatmResidentPages(std::string_view statm) {
    // "size resident shared text lib data dt", counted in pages.
    size_t space = statm.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view rest = statm.substr(space + 1);
    return parseNumber(rest.substr(0, rest.find(' ')));
}

std::optional<uint64_t> MachineInfo::parseStatusResidentKilobytes(std::string_view status) {
    size_t pos = 0;
    while (pos < status.size()) {
        size_t end = status.find('\n', pos);
        std::string_view line =
            status.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // "VmRSS:\t  1234 kB" gives 1234; text without a VmRSS line gives nothing.
        if (line.starts_with("VmRSS:")) {
            std::string_view value = trim(line.substr(6));
            return parseNumber(value.substr(0, value.find(' ')));
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

// The first line whose trimmed key equals `field` wins, so where cpuinfo repeats its keys for each
// processor, the first processor's value is returned. An absent field gives an empty string.
std::string MachineInfo::parseCpuInfoField(std::string_view cpuinfo, std::string_view field) {
    size_t pos = 0;
    while (pos < cpuinfo.size()) {
        size_t end = cpuinfo.find('\n', pos);
        std::string_view line =
            cpuinfo.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && trim(line.substr(0, colon)) == field) {
            return std::string(trim(line.substr(colon + 1)));
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return {};
}

// statm counts in pages, so 250 pages of 4096 bytes give 1024000; /proc/self/status is read only
// when that fails, and its kB are multiplied by 1024.
std::optional<uint64_t> MachineInfo::residentMemoryBytes() {
    if (auto statm = readSmallFile("/proc/self/statm")) {
        if (auto pages = parseStatmResidentPages(*statm)) {
            long pageSize = ::sysconf(_SC_PAGESIZE);
            if (pageSize > 0) return *pages * static_cast<uint64_t>(pageSize);
        }
    }
    if (auto status = readSmallFile("/proc/self/status")) {
        if (auto kilobytes = parseStatusResidentKilobytes(*status)) return *kilobytes * 1024;
    }
    return std::nullopt;
}

std::string MachineInfo::cpuInfoField(std::string_view field) {
    auto cpuinfo = readSmallFile("/proc/cpuinfo");
    return cpuinfo ? parseCpuInfoField(*cpuinfo, field) : std::string();
}

// Each cpuInfoField call reads /proc/cpuinfo again; the keys are tried in order and the first
// non-empty value wins.
std::string MachineInfo::deviceModelName() {
    if (auto product = readSmallFile("/sys/devices/virtual/dmi/id/product_name")) {
        std::string_view name = trim(*product);
        if (!isPlaceholderName(name)) return std::string(name);
    }
    for (std::string_view field : {"model name", "Model", "Hardware", "cpu model"}) {
        std::string value = cpuInfoField(field);
        if (!value.empty()) return value;
    }
    return "unknown";
}

int MachineInfo::activeProcessorCount() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Never less than 1, even when sysconf fails.
    return count > 0 ? static_cast<int>(count) : 1;
}

int MachineInfo::availableProcessorCount() {
    int count = 0;
    // The set size grows until it holds every CPU the kernel knows of.
    for (int size = 1024; size <= (1 << 20) && count == 0; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(size));
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(static_cast<size_t>(size));
        if (::sched_getaffinity(0, bytes, set) == 0) {
            count = CPU_COUNT_S(bytes, set);
        } else if (errno != EINVAL) {
            CPU_FREE(set);
            break;
        }
        CPU_FREE(set);
    }
    if (count <= 0) count = activeProcessorCount();
    auto procCgroup = readSmallFile("/proc/self/cgroup");
    auto mountInfo = readSmallFile("/proc/self/mountinfo");
    if (procCgroup && mountInfo) {
        if (auto limit = cgroupCpuLimit(*procCgroup, *mountInfo, readSmallFile)) {
            // A quota of 1.5 processors allows 2, a quota of 0.3 still allows 1, and a quota never
            // raises the count above the affinity count.
            count = std::min(count, std::max(1, static_cast<int>(std::ceil(*limit))));
        }
    }
    return std::max(1, count);
}

// Names that are empty or hold ".." or '/' give an empty string without reading anything.
std::string MachineInfo::kernelParameter(std::string_view dottedName) {
    if (dottedName.empty() || dottedName.find("..") != std::string_view::npos ||
        dottedName.find('/') != std::string_view::npos) {
        return {};
    }
    std::string path = "/proc/sys/";
    for (char c : dottedName)
        path += c == '.' ? '/' : c;
    auto content = readSmallFile(path);
    if (!content) return {};
    // The value is cut at the first NUL and loses its trailing newlines; an unreadable file gives
    // an empty string.
    std::string value = content->substr(0, content->find('\0'));
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

} // namespace platform::system
