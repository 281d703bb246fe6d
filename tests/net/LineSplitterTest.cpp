#include "net/LineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Result = kv::LineSplitter::Result;

// Feeds the input one byte at a time (the worst split) and collects what comes out; pieces
// are marked with a trailing "+".
std::vector<std::string> Split(const std::string& input, std::size_t maxLine, bool pieces) {
    kv::LineSplitter splitter(maxLine, pieces);
    std::vector<std::string> out;
    std::string line;
    for (char c : input) {
        splitter.Append(std::string_view(&c, 1));
        for (Result r; (r = splitter.Next(line)) != Result::kNeedMore;) {
            if (r == Result::kTooLong) {
                out.push_back("<too long>");
                return out;
            }
            out.push_back(r == Result::kPiece ? line + "+" : line);
        }
    }
    return out;
}

}  // namespace

TEST(LineSplitter, CutsAtLfDroppingOneCrAndBoundsTheLine) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a\r\nb\nc", 10, false), (V{"a", "b"}));  // "c" still waits for its end
    EXPECT_EQ(Split("\r\n\n", 10, false), (V{"", ""}));
    EXPECT_EQ(Split("a\r\r\n", 10, false), (V{"a\r"}));
    // maxLine counts the line without its end: 3 bytes fit a limit of 3, 4 do not.
    EXPECT_EQ(Split("abc\r\nx\n", 3, false), (V{"abc", "x"}));
    EXPECT_EQ(Split("abcd\r\n", 3, false), (V{"<too long>"}));
    EXPECT_EQ(Split("abcd", 3, false), (V{"<too long>"}));  // no line end yet, already too long
}

TEST(LineSplitter, DeliversOverlongLinesInPiecesKeepingTheLineEnd) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("abcdefg\nxy\n", 4, true), (V{"abcd+", "efg", "xy"}));
    EXPECT_EQ(Split("abcdefgh\r\nz\n", 4, true), (V{"abcd+", "efgh", "z"}));
    EXPECT_EQ(Split("abcd\r\nz\n", 4, true), (V{"abcd", "z"}));
}

TEST(LineSplitter, TakeRestHandsOverTheBytesAfterTheLines) {
    kv::LineSplitter splitter(100);
    splitter.Append("HTTP/1.0 200 OK\r\n\r\nbody bytes\r\nmore");
    std::string line;
    ASSERT_EQ(splitter.Next(line), Result::kLine);
    ASSERT_EQ(splitter.Next(line), Result::kLine);
    EXPECT_EQ(line, "");
    EXPECT_EQ(splitter.TakeRest(), "body bytes\r\nmore");
    EXPECT_EQ(splitter.Buffered(), 0u);
}
