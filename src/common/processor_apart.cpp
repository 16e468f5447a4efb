#include "common/processor_apart.h"

namespace kv {

ProcessorApart::ProcessorApart() {
    CPU_ZERO(&allowed_);
    if (::sched_getaffinity(0, sizeof allowed_, &allowed_) == 0) count_ = CPU_COUNT(&allowed_);
}

void ProcessorApart::from(int cpu) {
    if (cpu < 0 || cpu >= CPU_SETSIZE || cpu == avoided_ || count_ < 2 || !CPU_ISSET(cpu, &allowed_)) return;
    cpu_set_t set = allowed_;
    CPU_CLR(cpu, &set);
    // Refused (the set was changed from outside since): the thread runs where it did.
    if (::sched_setaffinity(0, sizeof set, &set) == 0) avoided_ = cpu;
}

void ProcessorApart::reset() {
    if (avoided_ < 0) return;
    if (::sched_setaffinity(0, sizeof allowed_, &allowed_) == 0) avoided_ = -1;
}

}  // namespace kv
