/*
 * Checks MachineInfo's readers of process and system files. The text parsers are fed fixed
 * strings, while the live readers are checked on this machine. The control-group CPU limit is
 * computed from the process's cgroup list, the mount table and a FileReader that fakes the control
 * files, so each case describes a small made-up machine. The limit is quota over period, taking
 * the smallest over the process's group and its ancestors, or none when no quota applies.
 */
#include "platform/system/MachineInfo.h"

#include "support/ProcessorAffinity.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <vector>

using platform::system::MachineInfo;

TEST(MachineInfo, ParsesProcFiles) {
    // In statm the second field is resident pages, so 1234 is taken from "5000 1234 ...".
    EXPECT_EQ(MachineInfo::parseStatmResidentPages("5000 1234 300 10 0 800 0\n"), 1234u);
    EXPECT_EQ(MachineInfo::parseStatmResidentPages("garbage"), std::nullopt);
    EXPECT_EQ(
        MachineInfo::parseStatusResidentKilobytes("Name:\tx\nVmRSS:\t   20480 kB\nThreads: 1\n"),
        20480u);
    EXPECT_EQ(MachineInfo::parseStatusResidentKilobytes("Name:\tx\n"), std::nullopt);
    const char* cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineExample\nmodel name\t: Example CPU @ 3.00GHz\n";
    EXPECT_EQ(MachineInfo::parseCpuInfoField(cpuinfo, "model name"), "Example CPU @ 3.00GHz");
    EXPECT_EQ(MachineInfo::parseCpuInfoField(cpuinfo, "vendor_id"), "GenuineExample");
    // The field name must match whole: "model" is not taken from the "model name" line, and an
    // absent field gives an empty string.
    EXPECT_EQ(MachineInfo::parseCpuInfoField(cpuinfo, "model"), "");
}

TEST(MachineInfo, ReadsThisMachine) {
    auto before = MachineInfo::residentMemoryBytes();
    ASSERT_TRUE(before);
    std::vector<char> block(64 << 20, 1); // touch 64 MiB
    auto after = MachineInfo::residentMemoryBytes();
    ASSERT_TRUE(after);
    // 64 MiB were touched, but only 32 MiB of growth is required, which leaves room for pages not
    // yet counted or already reclaimed.
    EXPECT_GT(*after, *before + (32u << 20));
    EXPECT_FALSE(MachineInfo::deviceModelName().empty());
    EXPECT_GE(MachineInfo::activeProcessorCount(), 1);
    EXPECT_EQ(MachineInfo::kernelParameter("kernel.ostype"), "Linux");
    // Both a name Linux does not know and one that climbs out with ".." give an empty string.
    EXPECT_EQ(MachineInfo::kernelParameter("hw.model"), "");
    EXPECT_EQ(MachineInfo::kernelParameter("kernel/../../etc/passwd"), "");
    (void)block.data();
}

namespace {

// Control files of a made-up machine, by path.
MachineInfo::FileReader filesOf(std::map<std::string, std::string> files) {
    // A path missing from the map reads as nullopt, as an unreadable control file would.
    return [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(MachineInfo, CgroupQuotaIsTheTightestOverTheProcessAndItsAncestors) {
    const char* unifiedMount =
        "25 1 0:22 / / rw - ext4 /dev/vda rw\n"
        "31 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    const char* v1Mounts =
        "32 31 0:28 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
        "33 31 0:29 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";
    struct Case {
        const char* what;
        std::string procCgroup;
        std::string mountInfo;
        std::map<std::string, std::string> files;
        std::optional<double> limit;
    };
    // Each limit is quota over period: 250000/100000 gives 2.5, and with 400000 on the own group
    // and 150000 on app.slice the smaller 1.5 wins. "max", a v1 quota of -1 and unparsable text
    // mean no limit. In the escaped case, \040 in the mount point is a blank, and the mount root
    // /docker/abc is the process's own group, so its files sit at the mount point itself, giving
    // 100000/50000 = 2.0.
    const std::vector<Case> cases = {
        {"v2 quota on the process's own group",
         "0::/app.slice/run.scope\n",
         unifiedMount,
         {{"/sys/fs/cgroup/app.slice/run.scope/cpu.max", "250000 100000\n"},
          {"/sys/fs/cgroup/app.slice/cpu.max", "max 100000\n"}},
         2.5},
        {"v2 quota on an ancestor is tighter",
         "0::/app.slice/run.scope\n",
         unifiedMount,
         {{"/sys/fs/cgroup/app.slice/run.scope/cpu.max", "400000 100000\n"},
          {"/sys/fs/cgroup/app.slice/cpu.max", "150000 100000\n"}},
         1.5},
        {"v2 without a quota",
         "0::/user.slice\n",
         unifiedMount,
         {{"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
         std::nullopt},
        {"v2 at the root of a namespaced container",
         "0::/\n",
         unifiedMount,
         {{"/sys/fs/cgroup/cpu.max", "50000 100000\n"}},
         0.5},
        {"v1 cpu controller shared with cpuacct",
         "5:cpuset:/\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n",
         std::string(unifiedMount) + v1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "300000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n"}},
         3.0},
        {"v1 unlimited",
         "4:cpu,cpuacct:/\n",
         v1Mounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1 mount showing only the container's part, with an escaped blank",
         "4:cpu:/docker/abc\n",
         "40 31 0:28 /docker/abc /sys/fs/my\\040cgroup rw - cgroup cgroup rw,cpu\n",
         {{"/sys/fs/my cgroup/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/my cgroup/cpu.cfs_period_us", "50000\n"}},
         2.0},
        {"malformed control files are ignored",
         "0::/a\n",
         unifiedMount,
         {{"/sys/fs/cgroup/a/cpu.max", "lots\n"}},
         std::nullopt},
        {"no cgroup mounted", "0::/a\n", "25 1 0:22 / / rw - ext4 /dev/vda rw\n", {}, std::nullopt},
    };
    // In the v1 case the cpu controller is found under the cpu,cpuacct mount and gives
    // 300000/100000 = 3.0, while the parent's quota of -1 adds no limit.
    for (const Case& c : cases) {
        EXPECT_EQ(MachineInfo::cgroupCpuLimit(c.procCgroup, c.mountInfo, filesOf(c.files)), c.limit)
            << c.what;
    }
}

TEST(MachineInfo, AvailableProcessorsFollowTheAffinityMask) {
    const int all = MachineInfo::availableProcessorCount();
    EXPECT_GE(all, 1);
    // The affinity mask can only narrow the online processors, so the available count lies between
    // 1 and the active count.
    EXPECT_LE(all, MachineInfo::activeProcessorCount());
    // The affinity mask belongs to the calling thread: narrow a new thread's to one CPU.
    int narrowed = 0;
    std::thread([&] {
        zvtest::narrowThreadToOneProcessor();
        narrowed = MachineInfo::availableProcessorCount();
    }).join();
    // With the thread narrowed to one processor, the count follows the mask down to 1.
    EXPECT_EQ(narrowed, 1);
}
