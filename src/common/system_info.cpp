/*
 * Reads process, processor, memory and account facts from /proc, sysconf and the password and
 * group databases, one independent call at a time with nothing cached. GetParentProcessID opens
 * /proc/PID/stat and leaves the field counting to ParseStatParentPid. Both CPU counts fall back to
 * RuntimeProcessorCount when the kernel gives no figure.
 */
#include "common/system_info.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/protocol_constants.h"

namespace kv {
namespace {

// hardware_concurrency may report 0 when it cannot tell, so the fallback counts never drop below
// 1.
int RuntimeProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

int GetUDPMaxDatagram() {
    return kUDPLocalMaxDatagram;
}

pid_t ParseStatParentPid(std::string_view statLine) {
    // A name such as "a b) c" holds a ")" of its own, so only the last one ends it. A "(" after
    // it, as in ")bash(", means the line is malformed, and so does no "(" at all, since npos is
    // larger than any index.
    const size_t close = statLine.rfind(')');
    if (close == std::string_view::npos || statLine.find('(') > close) return -1;
    // After the name: " <state> <ppid> ..."
    std::string_view rest = statLine.substr(close + 1);
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < rest.size() && rest[i] == ' ') ++i;
    };
    skipBlanks();
    if (i >= rest.size()) return -1;
    // Steps over exactly one character and then demands a blank, so "(bash) S" with nothing after
    // it, or a two-letter state, gives -1.
    ++i;  // the one-letter state
    if (i >= rest.size() || rest[i] != ' ') return -1;
    skipBlanks();
    long long ppid = -1;
    const char* begin = rest.data() + i;
    const char* end = rest.data() + rest.size();
    const auto [ptr, ec] = std::from_chars(begin, end, ppid);
    // ptr == begin catches "x12". The character after the digits must end the field, so "12x"
    // fails while "55\n" passes.
    if (ec != std::errc() || ptr == begin || (ptr != end && *ptr != ' ' && *ptr != '\n')) return -1;
    // Negative values such as -5, and values past 0x7fffffff such as 99999999999, are refused
    // before the cast.
    if (ppid < 0 || ppid > 0x7fffffff) return -1;
    return static_cast<pid_t>(ppid);
}

pid_t GetParentProcessID(pid_t pid) {
    if (pid <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    return ParseStatParentPid(line);
}

pid_t GetParentProcessID() {
    return GetParentProcessID(::getpid());
}

int GetPhysicalCPUCount() {
    std::ifstream in("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, physical, core;
    auto valueOf = [](const std::string& l) {
        const size_t colon = l.find(':');
        return colon == std::string::npos ? std::string() : l.substr(colon + 1);
    };
    while (std::getline(in, line)) {
        if (line.rfind("physical id", 0) == 0)
            physical = valueOf(line);
        else if (line.rfind("core id", 0) == 0)
            core = valueOf(line);
        else if (line.empty() && !core.empty()) {
            cores.emplace(physical, core);
            physical.clear();
            core.clear();
        }
    }
    // The last block may end the file without a blank line.
    if (!core.empty()) cores.emplace(physical, core);
    return cores.empty() ? RuntimeProcessorCount() : static_cast<int>(cores.size());
}

int GetLogicalCPUCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : RuntimeProcessorCount();
}

long long GetPhysicalMemoryMB() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 4096;
    // Example: 2,097,152 pages of 4096 bytes are 8,589,934,592 bytes, exactly 8192 MiB.
    const double mib = static_cast<double>(pages) * static_cast<double>(pageSize) / 1048576.0;
    return std::llround(mib);
}

bool IsRootUser() {
    return ::geteuid() == 0;
}

bool IsAdminUser() {
    // One 16 KiB scratch buffer backs both lookups, so the group id is copied out before
    // getpwuid_r reuses the buffer.
    std::vector<char> buf(16384);
    group grBuf{};
    group* admin = nullptr;
    if (::getgrnam_r("admin", &grBuf, buf.data(), buf.size(), &admin) != 0 || !admin) return false;
    const gid_t adminGid = admin->gr_gid;
    passwd pwBuf{};
    passwd* pw = nullptr;
    if (::getpwuid_r(::getuid(), &pwBuf, buf.data(), buf.size(), &pw) != 0 || !pw) return false;
    const std::string name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With more than 64 groups, the first call fails and sets count to the number needed; the
    // second call retries with a buffer of that size.
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return false;
    }
    groups.resize(static_cast<size_t>(count));
    for (gid_t g : groups)
        if (g == adminGid) return true;
    return false;
}

}  // namespace kv
