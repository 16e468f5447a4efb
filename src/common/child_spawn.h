// How the process helper starts children: posix_spawn, never a shell, with signal mask and dispositions
// reset and only the descriptors asked for left open. Used by process_helper.cpp; callers elsewhere use
// TRuvoProcessHelper. Any thread; nothing throws.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace kv {

struct SpawnRequest {
    const std::string& path;
    const std::vector<std::string>& args;
    const std::vector<int>& keepFds;
    const std::vector<std::string>* extraEnv = nullptr;  // "NAME=value", set on top of ours
    int captureFd = -1;                                  // becomes the child's descriptor `captureTarget`
    int captureTarget = 1;
    const std::string* cwd = nullptr;
    bool ownGroup = false;  // the child leads a new process group, so a time-out can end all it started
};

bool IsRegularFile(const std::string& path);

// Starts the child and returns its pid (the caller reaps it), or -1.
pid_t Spawn(const SpawnRequest& rq);

// Starts the child through a short-lived middle process that exits as soon as the start is done, so the
// child is never ours: init (or the nearest subreaper) reaps it, and no thread of ours waits for it.
// Blocks only for the start itself. True when the child's program was started.
bool SpawnUnowned(const SpawnRequest& rq);

}  // namespace kv
