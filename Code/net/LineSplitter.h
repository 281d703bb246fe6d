// Cuts a byte stream from a server into lines for the text protocols (HTTP header, POP3, SMTP).
// A line ends at LF; a CR right before the LF is dropped too. Every line is bounded: a line
// longer than the limit is either an error (header lines, replies) or delivered in pieces
// (message text, where one line of a foreign mail must not stop the mailbox from being read).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

class LineSplitter {
  public:
    enum class Result {
        kLine,      // a complete line
        kPiece,     // the first maxLine bytes of a longer line; the rest follows
        kNeedMore,  // no complete line buffered yet
        kTooLong,   // a line longer than maxLine, when pieces are not wanted
    };

    // maxLine counts the bytes of a line without its line end.
    explicit LineSplitter(std::size_t maxLine, bool deliverPieces = false)
        : maxLine_(maxLine), pieces_(deliverPieces) {}

    void Append(std::string_view bytes);
    // Takes the next line (without its line end) into line.
    Result Next(std::string& line);
    // Hands over the bytes buffered after the lines taken so far and empties the buffer.
    std::string TakeRest();
    std::size_t Buffered() const { return buffer_.size() - start_; }
    void Clear();

  private:
    std::size_t maxLine_;
    bool pieces_;
    std::string buffer_;
    std::size_t start_ = 0;    // first byte not yet handed out
    std::size_t scanned_ = 0;  // bytes from start_ already known to hold no LF
};

}  // namespace kv
