// Little-endian field access over byte spans. Every wire and file record is read and written through
// these, field by field at its offset; nothing copies a struct onto the wire.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kv {

using ByteSpan = std::span<std::uint8_t>;
using ConstByteSpan = std::span<const std::uint8_t>;

static_assert(std::endian::native == std::endian::little, "this build assumes a little-endian host");

template <typename T>
inline void PutLE(ByteSpan out, std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

template <typename T>
inline T GetLE(ConstByteSpan in, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, in.data() + offset, sizeof(T));
    return value;
}

}  // namespace kv
