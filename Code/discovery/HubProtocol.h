// What the hub client and the hub server (kvhub) share: the strict adpo form, the tagged
// answer fields, and the server's side of the wire: the bounded HTTP request reader, the
// query text and the answer texts. No sockets here, so all of it is tested with byte strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// The script path every hub request goes to.
inline constexpr const char* kHubPath = "/hub/kvhub.php";

// An adpo as the hub stores and lists it: four decimal numbers of at most 255 (one to three
// digits each) joined by dots, ":" and a decimal port from 1 to 65535 (at most five digits).
// No blanks, signs, leading zeros or other characters: one address and port have one adpo.
bool IsAdpo(std::string_view text);

// One tagged field: "482915marovelski/" + name, the value, "kelmaris7731/" + name.
std::string TagField(std::string_view name, std::string_view value);

// Bounds of a request the server accepts.
inline constexpr std::size_t kHubMaxRequestBytes = 8192;  // request line and header lines
inline constexpr std::size_t kHubMaxRequestLine = 2048;
inline constexpr std::size_t kHubMaxHeaderLines = 64;

struct HubRequest {
    std::string method;  // "GET"
    std::string target;  // as sent, e.g. "/hub/kvhub.php?act=scan"
    std::string path;    // target up to "?" (an absolute "http://host" prefix removed)
    std::string query;   // target after "?", still encoded
};

// Reads one HTTP/1.x request head from the bytes received so far.
enum class HubRequestState { kIncomplete, kDone, kError };

class HubRequestReader {
  public:
    // Appends received bytes. Once done or failed, further bytes are ignored (a request body
    // is never read: the server answers and closes).
    HubRequestState Feed(std::string_view bytes);

    HubRequestState State() const { return state_; }
    const HubRequest& Request() const { return request_; }  // valid in kDone
    // HTTP status to answer with in kError: 400 for a malformed or oversized request.
    int ErrorStatus() const { return errorStatus_; }
    const std::string& Error() const { return error_; }

  private:
    HubRequestState Fail(std::string text);
    HubRequestState Parse(std::string_view head);

    std::string buffer_;
    HubRequestState state_ = HubRequestState::kIncomplete;
    HubRequest request_;
    int errorStatus_ = 0;
    std::string error_;
};

// Decodes "%XX" escapes and "+" (a blank); nothing when an escape is malformed or the result
// holds a control byte.
std::optional<std::string> PercentDecode(std::string_view text);

// The query text as decoded name/value pairs in order; nothing when any part is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query);

// The first value of a name in a parsed query, or nothing.
std::optional<std::string> QueryValue(const std::vector<std::pair<std::string, std::string>>& q,
                                      std::string_view name);

// A complete HTTP/1.0 answer that closes the connection: status line, Content-Type
// text/plain, Content-Length, Connection: close, then the body.
std::string BuildHubResponse(int status, std::string_view body);

// The reason phrase of the status codes the server uses.
const char* HubReason(int status);

}  // namespace kv
