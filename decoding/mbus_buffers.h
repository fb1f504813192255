#pragma once
// Fixed-size buffers numbered from 1, as the telegram's bytes are counted on the wire.
// Every index is checked: an index outside 1..N raises RangeError instead of touching
// memory that does not belong to the buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoding/bench_error.h"

namespace heatbench {

[[noreturn]] void throwIndexError(const char* buffer, long index, std::size_t size);

template <typename T, std::size_t N>
class OneBased {
public:
    static constexpr std::size_t size() { return N; }

    T& operator[](long i) {
        check(i);
        return items_[static_cast<std::size_t>(i - 1)];
    }
    const T& operator[](long i) const {
        check(i);
        return items_[static_cast<std::size_t>(i - 1)];
    }
    // Unchecked view for bulk copies whose bounds were checked by the caller.
    T* data() { return items_.data(); }
    const T* data() const { return items_.data(); }

    bool operator==(const OneBased&) const = default;

private:
    static void check(long i) {
        if (i < 1 || static_cast<std::size_t>(i) > N) throwIndexError(name(), i, N);
    }
    static constexpr const char* name() { return N == 255 ? "ArrayMbus" : "ArrayData"; }
    std::array<T, N> items_{};
};

// A telegram, or the data bytes of one record.
using ArrayMbus = OneBased<std::uint8_t, 255>;
// One byte per decoded record.
using ArrayData = OneBased<std::uint8_t, 24>;
// One value per decoded record.
using ArrayValues = OneBased<double, 24>;

}  // namespace heatbench
