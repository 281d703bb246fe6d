#include "net/LineSplitter.h"

namespace kv {

void LineSplitter::Append(std::string_view bytes) {
    // Drop what was handed out once it is most of the buffer, so the buffer stays bounded.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

LineSplitter::Result LineSplitter::Next(std::string& line) {
    const std::size_t avail = buffer_.size() - start_;
    const std::size_t lf = buffer_.find('\n', start_ + scanned_);
    if (lf != std::string::npos) {
        std::size_t end = lf;
        if (end > start_ && buffer_[end - 1] == '\r') --end;
        if (end - start_ <= maxLine_) {
            line.assign(buffer_, start_, end - start_);
            start_ = lf + 1;
            scanned_ = 0;
            return Result::kLine;
        }
    } else {
        // A CR at the end may be the start of the line end.
        const bool cr = avail > 0 && buffer_.back() == '\r';
        if (avail - (cr ? 1 : 0) <= maxLine_) {
            scanned_ = avail;
            return Result::kNeedMore;
        }
    }
    // The line is longer than maxLine bytes.
    if (!pieces_) return Result::kTooLong;
    line.assign(buffer_, start_, maxLine_);
    start_ += maxLine_;
    scanned_ = 0;
    return Result::kPiece;
}

std::string LineSplitter::TakeRest() {
    std::string rest = buffer_.substr(start_);
    Clear();
    return rest;
}

void LineSplitter::Clear() {
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
}

}  // namespace kv
