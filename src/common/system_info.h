// Questions about the machine, the user and processes, answered from /proc and the C library. Every
// query returns its stated default instead of failing and keeps no state, so any thread may call it.
#pragma once

#include <sys/types.h>
#include <string_view>

namespace kv {

// Largest UDP datagram, in bytes, that the programs size their datagrams by: 9216. Linux has no such
// kernel limit below the protocol's own, so the customary default stands.
int GetUDPMaxDatagram();

// Parent of `pid` (of the caller without an argument), or -1 when the process does not exist or its
// entry cannot be read.
pid_t GetParentProcessID(pid_t pid);
pid_t GetParentProcessID();

// The parent pid field of a /proc/PID/stat line, or -1 when the line is malformed. The command name
// sits in parentheses and may itself hold blanks and parentheses, so the fields are counted from the
// last ")".
pid_t ParseStatParentPid(std::string_view statLine);

// Cores (distinct physical id and core id pairs), and online logical processors; both fall back to the
// run time's processor count.
int GetPhysicalCPUCount();
int GetLogicalCPUCount();

// Physical memory in MiB, rounded to nearest; 4096 when it cannot be read.
long long GetPhysicalMemoryMB();

// The effective user is root.
bool IsRootUser();

// The user is a member of the group "admin"; false when there is no such group.
bool IsAdminUser();

}  // namespace kv
