// The remote file-system service: what a peer answers to the browsing and file-management
// requests of another peer (folder list, file list, file set, delete, rename, new folder, new
// file), as pure functions from request data to reply data on a shared folder; the framing
// that keeps long list replies whole; and the parsers the requesting side uses on the replies.
//
// Every path of a request goes through SharedFolder (platform/WirePath.h): a path that would
// leave the shared folder is answered with an ErrorText and nothing is touched.
//
// Long replies. A command's data travels in packets of at most 4096 bytes, each dispatched on
// its own. A list reply of this program that is 4096 bytes or longer ends with an empty name
// (two when one would make the length a multiple of 4096), so its length is never a multiple
// of 4096; the receiver (ListReplyJoiner) joins pieces while they are exactly 4096 bytes long.
// A peer that reads only the first piece still reads a well-formed start of the list.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class SharedFolder;

struct ServiceReply {
    std::uint16_t code = 0;
    std::string data;
};

// Answers one request (306, 310, 314, 430, 440, 450, 460) whose rights were checked by the
// session. now is the wall-clock time stamped into the new-folder and new-file replies.
// Returns the replies to queue, in order (none for a successful delete or rename, or for a
// file set that found no file). Other codes give no reply.
std::vector<ServiceReply> ServeFileRequest(const SharedFolder& shared, std::uint16_t code,
                                           std::string_view data, std::time_t now);

// The ErrorText sent for a refused path.
std::string PathRefusedText(std::string_view wirePath);

// Ends a list reply so that its length is never a multiple of the piece size (see above).
void FinishListReply(std::string& reply);

// Joins the pieces of list replies (308, 312, 316) of one session: a piece of exactly 4096
// bytes means more of the same reply follows. A piece of another code first completes the
// pending reply as it is (it was as long as a multiple of 4096 after all).
class ListReplyJoiner {
  public:
    struct Complete {
        std::uint16_t code = 0;
        std::string data;
    };
    // A reply joined this far is given up: the rest of it, up to its last piece, is dropped.
    static constexpr std::size_t kMaxJoinedBytes = 16 << 20;

    // Takes one received piece; returns the replies that are complete now, in order.
    std::vector<Complete> Feed(std::uint16_t code, std::string_view piece);
    // Drops a pending part (the connection closed).
    void Reset();
    [[nodiscard]] bool Pending() const { return !pending_.empty(); }
    // Bytes of the reply being joined; replies given up for their size.
    [[nodiscard]] std::size_t JoinedBytes() const { return pending_.size(); }
    [[nodiscard]] std::size_t GivenUp() const { return givenUp_; }

  private:
    std::uint16_t code_ = 0;
    std::string pending_;
    bool dropping_ = false;  // the reply of code_ passed the bound: its pieces are dropped
    std::size_t givenUp_ = 0;
};

// ---- Parsed replies (for the file browser and the command-line peer) ----

struct FolderListing {
    struct Entry {
        std::string name;
        bool hasSubfolders = false;
    };
    std::string folder;  // as requested
    std::vector<Entry> entries;
};

struct FileListing {
    struct Entry {
        std::string name;
        std::int32_t size = 0;   // 2147483647 for files of 2 GiB and more
        std::uint32_t time = 0;  // packed DOS date-time
    };
    std::string folder;  // as requested
    std::vector<Entry> entries;
};

// The readers stop at the end of the data or at an empty name.
FolderListing ParseFolderList(std::string_view data);
FileListing ParseFileList(std::string_view data);
std::vector<std::string> ParseFileSet(std::string_view data);
// 454 / 464: the new name and its creation time.
struct MadeEntry {
    std::string name;
    std::uint32_t time = 0;
};
MadeEntry ParseMade(std::string_view data);

// Builds request data from a list of texts (314 file set, 430 delete).
std::string TextsData(const std::vector<std::string>& texts);

}  // namespace kv
