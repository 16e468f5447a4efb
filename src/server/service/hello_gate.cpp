#include "server/service/hello_gate.h"

#include <algorithm>

namespace kv {

std::shared_ptr<TKorvaContext> HelloGate::Admit(const std::string& address,
                                                std::shared_ptr<TKorvaContext> ctx, bool full, bool& refuse) {
    std::lock_guard lock(mutex_);
    refuse = false;
    std::shared_ptr<TKorvaContext> dropped;
    const auto mine = perAddress_.find(address);
    if (mine != perAddress_.end() && mine->second >= limits_.perAddress)
        dropped = DropOldestOf(address);
    else if (full || entries_.size() >= limits_.total)
        dropped = DropOldestOf(BusiestAddress());
    if (full && !dropped) {
        refuse = true;
        return nullptr;
    }
    entries_.push_back({address, std::move(ctx)});
    ++perAddress_[address];
    return dropped;
}

void HelloGate::Leave(const TKorvaContext* ctx) {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [ctx](const Entry& e) { return e.ctx.get() == ctx; });
    if (it == entries_.end()) return;
    if (--perAddress_[it->address] == 0) perAddress_.erase(it->address);
    entries_.erase(it);
}

std::size_t HelloGate::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t HelloGate::CountOf(const std::string& address) const {
    std::lock_guard lock(mutex_);
    const auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second;
}

std::shared_ptr<TKorvaContext> HelloGate::DropOldestOf(const std::string& address) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == address; });
    if (it == entries_.end()) return nullptr;
    auto ctx = std::move(it->ctx);
    if (--perAddress_[address] == 0) perAddress_.erase(address);
    entries_.erase(it);
    return ctx;
}

std::string HelloGate::BusiestAddress() const {
    const auto it = std::max_element(perAddress_.begin(), perAddress_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return it == perAddress_.end() ? std::string() : it->first;
}

}  // namespace kv
