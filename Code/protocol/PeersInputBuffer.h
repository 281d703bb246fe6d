// The bytes a session has received and not yet unpacked.
//
// A connection reads straight into the room at the buffer's end (Room, then Commit), so a
// received byte is copied once, by the system. Consumed bytes at the front are dropped by
// moving an offset; the rest (at most a partial packet, as a rule) moves to the front only
// when the room runs short, and the memory grows only when the content itself needs it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace kv {

class InputBuffer {
  public:
    // The bytes received and not consumed.
    [[nodiscard]] std::string_view View() const { return {data_.get() + start_, end_ - start_}; }
    [[nodiscard]] std::size_t Size() const { return end_ - start_; }
    [[nodiscard]] bool Empty() const { return end_ == start_; }
    // Bytes of memory held (for diagnostics and tests).
    [[nodiscard]] std::size_t Capacity() const { return capacity_; }

    // At least n writable bytes right after the content. The pointer stays valid until the
    // next call that changes the buffer; the bytes count once Commit is told how many of them
    // were written. An empty buffer far larger than asked for (after a stream of large reads)
    // gives its memory back first.
    [[nodiscard]] char* Room(std::size_t n);
    void Commit(std::size_t n);
    void Append(std::string_view bytes);
    // Drops n bytes (at most Size()) from the front.
    void Consume(std::size_t n);
    // Empties the buffer and gives its memory back.
    void Release();

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kv
