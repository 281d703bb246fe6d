// The HTTP client's answer parser on arbitrary server bytes, once for a GET and once for a
// HEAD, each fed everything at once and again in small pieces; then the server closes.
// Besides not crashing: both feeds end in the same state with the same status, headers, body
// and error; the kept body respects the bound; a finished answer ignores later bytes.
#include <string>

#include "FuzzChunks.h"
#include "net/HttpMessage.h"

namespace {

struct Outcome {
    kv::HttpResponseState state;
    std::string body;
};

Outcome Run(kv::HttpResponseParser& p, std::string_view bytes, bool inPieces) {
    Outcome o{kv::HttpResponseState::kStatusLine, {}};
    if (inPieces) {
        for (const auto piece : kvfuzz::Pieces(bytes)) o.state = p.Feed(piece, o.body);
    } else {
        o.state = p.Feed(bytes, o.body);
    }
    o.state = p.Closed();
    return o;
}

void Compare(bool expectBody, std::uint64_t maxBody, std::string_view bytes) {
    using kvfuzz::Check;
    using State = kv::HttpResponseState;
    kv::HttpResponseParser whole(expectBody, maxBody);
    kv::HttpResponseParser split(expectBody, maxBody);
    const Outcome a = Run(whole, bytes, false);
    const Outcome b = Run(split, bytes, true);
    Check(a.state == b.state, "same state whole and in pieces");
    Check(a.state == State::kDone || a.state == State::kError, "closed ends the answer");
    // A failed answer keeps what had arrived before the failure; only a whole body counts.
    if (a.state == State::kDone) Check(a.body == b.body, "same body whole and in pieces");
    Check(whole.Error() == split.Error(), "same error whole and in pieces");
    Check(whole.Status() == split.Status() && whole.Reason() == split.Reason() &&
              whole.Version() == split.Version(),
          "same status line whole and in pieces");
    Check(whole.Headers() == split.Headers(), "same headers whole and in pieces");
    Check(whole.ContentLength() == split.ContentLength(), "same content length");
    Check(maxBody == 0 || a.body.size() <= maxBody, "kept body within its bound");
    if (!expectBody) Check(a.body.empty(), "no body for HEAD");
    if (a.state == State::kError) Check(!whole.Error().empty(), "an error has a text");
    if (a.state == State::kDone) {
        std::string more;
        whole.Feed("HTTP/1.0 200 OK\r\n\r\nmore", more);
        Check(more.empty() && whole.State() == State::kDone, "bytes after the answer ignored");
    }
    (void)whole.Header("content-type");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kvfuzz::AsText(data, size);
    Compare(true, 0, bytes);
    Compare(true, 64, bytes);
    Compare(false, 0, bytes);
    return 0;
}
