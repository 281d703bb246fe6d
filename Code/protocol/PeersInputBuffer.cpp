/*
 * Keeps received bytes in one heap block between a start and an end offset: Room makes space after
 * the end, Commit counts what was written there, Consume moves the start forward.
 */
#include "protocol/PeersInputBuffer.h"

#include <algorithm>
#include <cstring>

namespace kv {

char* InputBuffer::Room(std::size_t n) {
    // e.g. an empty 1 MiB block asked for 4 KiB is freed, so the block is allocated afresh at the
    // size needed.
    if (Empty() && capacity_ > 4 * n) Release();
    if (capacity_ - end_ >= n) return data_.get() + end_;
    const std::size_t size = Size();
    if (size + n <= capacity_) {
        // Enough memory once the consumed front is reused.
        std::memmove(data_.get(), data_.get() + start_, size);
    } else {
        // Growing by at least half keeps a run of small appends from reallocating each time.
        const std::size_t capacity = std::max(size + n, capacity_ + capacity_ / 2);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (size) std::memcpy(grown.get(), data_.get() + start_, size);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    start_ = 0;
    end_ = size;
    return data_.get() + end_;
}

void InputBuffer::Commit(std::size_t n) {
    // A count beyond the room that exists is clamped to it.
    end_ += std::min(n, capacity_ - end_);
}

void InputBuffer::Append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    Commit(bytes.size());
}

void InputBuffer::Consume(std::size_t n) {
    start_ += std::min(n, Size());
    // Resetting both offsets lets the next Room start at the front without a move.
    if (start_ == end_) start_ = end_ = 0;
}

void InputBuffer::Release() {
    data_.reset();
    capacity_ = start_ = end_ = 0;
}

}  // namespace kv
