#include "server/service/service_main.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "server/service/crash_handler.h"
#include "server/service/inter_msg.h"
#include "server/service/parent_watch.h"
#include "server/service/server_env.h"
#include "server/service/service_args.h"
#include "server/service/service_log.h"
#include "server/service/service_module.h"

namespace kv {

bool HasServiceSwitch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (strcasecmp(argv[i], "service") == 0) return true;
    return false;
}

namespace {

constexpr std::size_t kServiceThreadStackBytes = 512 * 1024;

// Every thread inherits its maker's scheduling, and the launcher may run at a real-time or a batch
// policy (the window raises its own main thread): the service and all it starts serve remote peers,
// which must never be able to starve this host, nor be starved by a policy meant for something else.
void UseNormalScheduling() {
    const sched_param normal{};
    ::sched_setscheduler(0, SCHED_OTHER, &normal);
}

// A thread's stack defaults to the 8 MB stack limit, and the C library keeps only 40 MB of freed stacks
// for reuse: with a thread per connection and per burst, a crowd of clients then maps and unmaps a stack
// for nearly every thread it starts or ends, each under the process's memory-map lock and the library's
// stack-cache lock, which every thread start waits for. The service's threads need little stack.
void UseSmallThreadStacks() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;
    if (::pthread_attr_setstacksize(&attr, kServiceThreadStackBytes) == 0)
        ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
}

// Where the last words of a service that cannot go on are sent.
std::atomic<InterMsgSender*> gLastWordsSender{nullptr};

void SayLastWords(const std::string& why) {
    if (InterMsgSender* sender = gLastWordsSender.load())
        ServiceLog(*sender, false).PostLogLine("The service instance cannot go on and ends: " + why);
}

// An exception that leaves a thread (one that cannot make a thread of its own, say) ends the process; its
// supervisor relaunches it, and the log says why rather than showing nothing but a fresh start.
[[noreturn]] void OnTerminate() {
    std::string why = "an unknown error";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
    }
    SayLastWords(why);
    std::abort();  // the crash handler ends it
}

int Serve(int argc, char** argv, InterMsgSender& sender) {
    const auto args = ParseServiceArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!args) {
        const std::string& error = args.error().message;
        std::fprintf(stderr, "KorvelantServer: %s\n", error.c_str());
        ServiceLog(sender, false).PostLogLine(error);
        return 2;
    }
    ParentWatch parentWatch;
    parentWatch.Start(LauncherPidFromEnvironment());
    InstallCrashHandlers();
    // Every connection holds descriptors; the connection cap is derived from the limit raised here.
    RaiseDescriptorLimit();

    ServiceLog log(sender, args->debug);
    if (args->clientLimit == 0) log.PostLogLine("Client limit 0: every client is refused; add maxcli<N>");
    ServerConfig config;
    config.port = args->port;
    // A limit the descriptors cannot hold would shut clients out in silence once they run out; those
    // over a limit that fits are told the server is busy.
    const std::int32_t cap = ConnectionCapForDescriptors(0, UdpDescriptorsFor(config.udpReadersPerFamily));
    config.clientLimit = ClientLimitForCap(args->clientLimit, cap);
    if (config.clientLimit < args->clientLimit)
        log.PostLogLine(
            fmt::format("Client limit {} lowered to {}: the open-file limit leaves room for {} "
                        "connections, two a client",
                        args->clientLimit, config.clientLimit, cap));
    config.appVersion = KV_APP_VERSION;
    // Serving starts a little after start-up, as the launcher expects its first lines then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TdmMain module(config, log);
    module.InitAll();
    // The instance runs until it is ended from outside: its parent ends, a signal, a crash.
    for (;;) ::pause();
}

}  // namespace

int RunServiceInstance(int argc, char** argv) {
    // First of all, before any thread exists.
    UseNormalScheduling();
    ::signal(SIGPIPE, SIG_IGN);
    // Every connection has a thread of its own; with the allocator's default of up to eight arenas per
    // core, what a crowd of clients allocated stays spread over dozens of arenas long after they left.
    // A few arenas suffice: the connection threads allocate little once running.
    ::mallopt(M_ARENA_MAX, 4);
    UseSmallThreadStacks();
    InterMsgSender sender(InterMsgSender::ChannelFdFromEnvironment());
    gLastWordsSender.store(&sender);
    std::set_terminate(OnTerminate);
    try {
        return Serve(argc, argv, sender);
    } catch (const std::exception& e) {
        SayLastWords(e.what());
        return 1;
    }
}

}  // namespace kv
