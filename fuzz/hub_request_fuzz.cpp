// kvhub's request reader on arbitrary client bytes, fed at once and in small pieces, then the
// query of an accepted request decoded as the server does. Besides not crashing: both feeds
// agree; an accepted request is a GET-style head within the bounds; a failure carries a
// status and a text; decoded names and values hold no control bytes.
#include <string>

#include "FuzzChunks.h"
#include "discovery/HubProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    using State = kv::HubRequestState;
    const std::string_view bytes = kvfuzz::AsText(data, size);

    kv::HubRequestReader whole;
    const State a = whole.Feed(bytes);
    kv::HubRequestReader split;
    State b = State::kIncomplete;
    for (const auto piece : kvfuzz::Pieces(bytes)) b = split.Feed(piece);
    Check(a == b, "same state whole and in pieces");
    Check(whole.ErrorStatus() == split.ErrorStatus() && whole.Error() == split.Error(),
          "same failure whole and in pieces");

    if (a == State::kError) {
        Check(whole.ErrorStatus() >= 400 && !whole.Error().empty(),
              "a failure has status and text");
        return 0;
    }
    if (a != State::kDone) {
        Check(size <= kv::kHubMaxRequestBytes + 4, "an incomplete request stays within the bound");
        return 0;
    }
    const kv::HubRequest& r = whole.Request();
    const kv::HubRequest& s = split.Request();
    Check(r.method == s.method && r.target == s.target && r.path == s.path && r.query == s.query,
          "same request whole and in pieces");
    Check(r.target.size() <= kv::kHubMaxRequestLine, "target within the line bound");

    const auto query = kv::ParseQuery(r.query);
    if (!query) return 0;
    for (const auto& [name, value] : *query) {
        for (const char c : name + value)
            Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control bytes decoded");
    }
    for (const char* name : {"act", "adpo"}) {
        const auto value = kv::QueryValue(*query, name);
        if (value && kv::IsAdpo(*value)) Check(value->size() <= 21, "an adpo is short");
    }
    const std::string answer = kv::BuildHubResponse(400, r.query);
    Check(answer.starts_with("HTTP/1.0 400 "), "answers start with the status line");
    return 0;
}
