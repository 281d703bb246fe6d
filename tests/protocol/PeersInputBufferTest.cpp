#include "protocol/PeersInputBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Writes text into the room the buffer offers, as a connection's read does.
void Read(kv::InputBuffer& buffer, const std::string& text, std::size_t room) {
    char* at = buffer.Room(room);
    std::memcpy(at, text.data(), text.size());
    buffer.Commit(text.size());
}

// The content survives every way the room is made: at the end, by moving a remainder to the
// front, and by growing; consuming everything starts over at the front, and an empty buffer
// much larger than a read needs shrinks.
TEST(InputBuffer, ContentSurvivesRoomCompactionAndGrowth) {
    kv::InputBuffer buffer;
    struct Step {
        std::size_t consume;  // bytes taken from the front first
        std::string read;
        std::size_t room;  // room asked for the read
        std::string expected;
        bool grows;  // whether the memory has to grow for it
    } steps[] = {
        {0, "0123456789", 16, "0123456789", true},
        {0, "abc", 3, "0123456789abc", false},       // fits behind the content
        {8, "DEFGHIJK", 8, "89abcDEFGHIJK", false},  // fits once the front is reused
        {0, std::string(40, 'x'), 64, "89abcDEFGHIJK" + std::string(40, 'x'), true},
        {53, "fresh", 8, "fresh", false},  // all consumed: starts at the front again
        {2, "", 1000, "esh", true},        // a read of nothing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.expected);
        const std::size_t capacity = buffer.Capacity();
        buffer.Consume(s.consume);
        Read(buffer, s.read, s.room);
        EXPECT_EQ(std::string(buffer.View()), s.expected);
        EXPECT_EQ(buffer.Size(), s.expected.size());
        EXPECT_EQ(buffer.Capacity() > capacity, s.grows);
    }
    buffer.Consume(1000);  // more than held: just empty
    EXPECT_TRUE(buffer.Empty());
    // A short read into a large empty buffer gives the memory of a past stream back.
    ASSERT_GE(buffer.Capacity(), 1000u);
    buffer.Append("again");
    EXPECT_EQ(std::string(buffer.View()), "again");
    EXPECT_LT(buffer.Capacity(), 1000u);
    buffer.Release();
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(buffer.Capacity(), 0u);
}

}  // namespace
