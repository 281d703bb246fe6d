/*
 * Checks the hub's text rules and node list without any network. IsAdpo accepts exactly one
 * spelling of an IPv4 address with a port. ParseQuery and QueryValue decode a query string and
 * refuse bad escapes and control bytes. HubRequestReader assembles a request head from any split
 * of its bytes and stays failed once it rejects one. The response helpers frame a field and an
 * HTTP/1.0 reply. HubStore is exercised in a temporary folder: Add and Remove change the list in
 * memory, Save writes the state file, and Load on a fresh store reads it back.
 */
#include "discovery/HubProtocol.h"

#include <gtest/gtest.h>

#include <string>

#include "discovery/HubStore.h"
#include "support/TempDir.h"

namespace {

TEST(HubProtocol, AdpoFormIsStrict) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Accepted: four decimal parts of 0 to 255 and a port of 1 to 65535, with nothing before or
    // after. Rejected: leading zeros in any part or the port, port 0 or above 65535, missing or
    // extra parts, spaces, signs and letters.
    const Case cases[] = {
        {"127.0.0.1:6610", true},
        {"255.255.255.255:65535", true},
        {"0.0.0.0:1", true},
        // One spelling per address: leading zeros would list one peer twice.
        {"10.0.0.7:06610", false},
        {"01.2.3.4:5", false},
        {"1.2.3.4:00005", false},
        {"1.2.03.4:5", false},
        {"256.0.0.1:6610", false},
        {"1.2.3:6610", false},
        {"1.2.3.4.5:6610", false},
        {"1.2.3.4:0", false},
        {"1.2.3.4:000", false},
        {"1.2.3.4:65536", false},
        {"1.2.3.4:123456", false},
        {"1.2.3.4:", false},
        {"1.2.3.4", false},
        {" 1.2.3.4:6610", false},
        {"1.2.3.4:6610 ", false},
        {"1.2.3.4:+661", false},
        {"1..3.4:6610", false},
        {"0001.2.3.4:6610", false},
        {"a.b.c.d:6610", false},
        {"1.2.3.4:66a0", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::IsAdpo(c.text), c.ok) << c.text;
}

TEST(HubProtocol, QueryDecodingRejectsBadEscapesAndControlBytes) {
    // Escapes decode to ordinary characters before the value is returned. The empty pair between
    // && is ignored, a name with no = reads as an empty value, and both + and %20 become a space.
    auto q = kv::ParseQuery("act=add&adpo=10%2E0%2E0%2E7%3A6610&&x&name=a+b%20c");
    ASSERT_TRUE(q);
    EXPECT_EQ(kv::QueryValue(*q, "act"), "add");
    EXPECT_EQ(kv::QueryValue(*q, "adpo"), "10.0.0.7:6610");
    EXPECT_EQ(kv::QueryValue(*q, "x"), "");
    EXPECT_EQ(kv::QueryValue(*q, "name"), "a b c");
    // A name that never appears gives no value at all, which differs from the empty value of x.
    EXPECT_FALSE(kv::QueryValue(*q, "missing"));
    // The first of two values counts.
    EXPECT_EQ(kv::QueryValue(*kv::ParseQuery("act=scan&act=add"), "act"), "scan");

    // A % not followed by two hex digits fails the whole parse. So does any escape that decodes to
    // LF, CR or NUL, in a name as well as in a value.
    for (const char* bad : {"adpo=%", "adpo=%4", "adpo=%zz", "a%0Ab=1", "adpo=1%0D%0A2", "x=%00"})
        EXPECT_FALSE(kv::ParseQuery(bad)) << bad;
}

using State = kv::HubRequestState;

TEST(HubProtocol, RequestReaderTakesAHeadInAnyPieces) {
    const std::string request =
        "GET /hub/kvhub.php?act=scan HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\nBODY";
    kv::HubRequestReader reader;
    // Feeds one byte per call and stops one byte short of the end of the blank line, so every call
    // before the last must report kIncomplete.
    for (std::size_t i = 0; i + 1 < request.find("\r\n\r\n") + 4; ++i)
        ASSERT_EQ(reader.Feed(request.substr(i, 1)), State::kIncomplete) << i;
    // The final LF arrives together with the trailing BODY bytes, which must neither delay
    // completion nor become part of the head.
    ASSERT_EQ(reader.Feed(request.substr(request.find("\r\n\r\n") + 3)), State::kDone);
    EXPECT_EQ(reader.Request().method, "GET");
    EXPECT_EQ(reader.Request().path, "/hub/kvhub.php");
    EXPECT_EQ(reader.Request().query, "act=scan");

    // Bare LF line ends and the absolute form of the target.
    kv::HubRequestReader lf;
    // The absolute target is cut down to its path and query, so the scheme and host do not reach
    // path.
    ASSERT_EQ(lf.Feed("GET http://127.0.0.1:8080/hub/kvhub.php?act=address HTTP/1.1\n\n"),
              State::kDone);
    EXPECT_EQ(lf.Request().path, "/hub/kvhub.php");
    EXPECT_EQ(lf.Request().query, "act=address");
}

TEST(HubProtocol, RequestReaderRefusesMalformedAndOversizedHeads) {
    const std::string longLine = "GET /" + std::string(3000, 'a') + " HTTP/1.0\r\n\r\n";
    // Seventy short header lines exceed the header-count limit while the head itself stays small.
    const std::string manyHeaders = [] {
        std::string s = "GET / HTTP/1.0\r\n";
        for (int i = 0; i < 70; ++i) s += "X-" + std::to_string(i) + ": 1\r\n";
        return s + "\r\n";
    }();
    // Neither of these two ever ends its line, so they must fail on size alone instead of waiting
    // for more bytes.
    const std::string endless = "GET / HTTP/1.0\r\nX: " + std::string(9000, 'x');
    const std::string endlessLine = "GET /" + std::string(2100, 'a');
    // The rejected shapes are a request line without a version, a double space, an unknown version
    // and a lower-case method. Also rejected are a control byte or a non-ASCII byte in the target,
    // and header lines with no colon or with an empty name.
    const std::string cases[] = {
        "garbage\r\n\r\n",
        "\r\n\r\n",
        "GET /hub/kvhub.php\r\n\r\n",
        "GET  /hub/kvhub.php HTTP/1.0\r\n\r\n",
        "GET /hub/kvhub.php HTTP/2.0\r\n\r\n",
        "get /hub/kvhub.php HTTP/1.0\r\n\r\n",
        std::string("GET /hub/\x01 HTTP/1.0\r\n\r\n"),
        "GET /hub/\xC3\xA9 HTTP/1.0\r\n\r\n",
        "GET / HTTP/1.0\r\nno colon here\r\n\r\n",
        "GET / HTTP/1.0\r\n: empty name\r\n\r\n",
        longLine,
        manyHeaders,
        endless,
        endlessLine,
    };
    for (const auto& c : cases) {
        kv::HubRequestReader reader;
        EXPECT_EQ(reader.Feed(c), State::kError) << c.substr(0, 40);
        // Every rejection in this list maps to status 400.
        EXPECT_EQ(reader.ErrorStatus(), 400);
        // Once failed it stays failed.
        EXPECT_EQ(reader.Feed("GET / HTTP/1.0\r\n\r\n"), State::kError);
    }
}

// The outcome does not depend on how the bytes arrive: an over-long request line whose end
// came with it fails at once as it does when it comes in pieces, and a line of exactly the
// bound whose CR and LF arrive apart is accepted.
TEST(HubProtocol, RequestLineBoundHoldsWhateverThePieces) {
    // The line is the bound plus 14 bytes, 5 for "GET /" and 9 for " HTTP/1.0", before its CRLF.
    const std::string over = "GET /" + std::string(kv::kHubMaxRequestLine, 'a') + " HTTP/1.0\r\n";
    kv::HubRequestReader whole;
    EXPECT_EQ(whole.Feed(over + "Host: x\r\n"), State::kError);
    EXPECT_EQ(whole.Error(), "request line too long");
    kv::HubRequestReader pieces;
    // Only the first 2100 bytes are fed, and they hold no line end, yet they must already fail.
    // The length check therefore cannot wait for the end of the line.
    EXPECT_EQ(pieces.Feed(over.substr(0, 2100)), State::kError);
    EXPECT_EQ(pieces.Error(), "request line too long");

    // Worked length: 4 for "GET ", 1 for the slash, the bound minus 14 letters and 9 for "
    // HTTP/1.0" add up to exactly the bound.
    const std::string target = "/" + std::string(kv::kHubMaxRequestLine - 14, 'a');
    const std::string line = "GET " + target + " HTTP/1.0";
    ASSERT_EQ(line.size(), kv::kHubMaxRequestLine);
    kv::HubRequestReader split;
    // A lone CR ending the first piece must neither count against the line nor be taken as the end
    // of the head.
    EXPECT_EQ(split.Feed(line + "\r"), State::kIncomplete);
    EXPECT_EQ(split.Feed("\n\r\n"), State::kDone);
    EXPECT_EQ(split.Request().target, target);
}

TEST(HubProtocol, ResponseCarriesLengthAndClosesTheConnection) {
    std::string body = kv::TagField("status", "ok");
    // The value is framed by fixed marker text that names the field, the same framing TaggedField
    // reads back in the server tests.
    EXPECT_EQ(body, "482915marovelski/statusokkelmaris7731/status");
    // The reply carries the reason phrase for the status and the exact body length. It asks the
    // peer to close and puts the body right after the blank line.
    EXPECT_EQ(kv::BuildHubResponse(404, "x"),
              "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n"
              "Connection: close\r\n\r\nx");
}

TEST(HubStore, KeepsOrderBoundAndStateFile) {
    kvtest::TempDir dir;
    const std::string file = dir.str() + "nodes";
    {
        // The store is bounded to 3 nodes.
        kv::HubStore store(file, 3);
        std::string error;
        // A state file that does not exist yet loads as an empty list, not as an error.
        ASSERT_TRUE(store.Load(&error)) << error;  // no file yet: empty
        EXPECT_TRUE(store.Nodes().empty());
        EXPECT_EQ(store.Add("1.1.1.1:1"), kv::HubStore::AddResult::kAdded);
        EXPECT_EQ(store.Add("2.2.2.2:2"), kv::HubStore::AddResult::kAdded);
        EXPECT_EQ(store.Add("1.1.1.1:1"), kv::HubStore::AddResult::kPresent);
        EXPECT_EQ(store.Add("3.3.3.3:3"), kv::HubStore::AddResult::kAdded);
        // A fourth distinct address is refused with kFull; the earlier repeat did not take a
        // place.
        EXPECT_EQ(store.Add("4.4.4.4:4"), kv::HubStore::AddResult::kFull);
        EXPECT_TRUE(store.Remove("2.2.2.2:2"));
        // Removing an address that is no longer present reports false.
        EXPECT_FALSE(store.Remove("2.2.2.2:2"));
        ASSERT_TRUE(store.Save(&error)) << error;
    }
    kv::HubStore again(file, 3);
    ASSERT_TRUE(again.Load(nullptr));
    // Order of first addition survives the save and the load, and the removed entry stays gone.
    EXPECT_EQ(again.Nodes(), (std::vector<std::string>{"1.1.1.1:1", "3.3.3.3:3"}));

    // A damaged file: junk, repeats and lines beyond the bound are skipped, not fatal.
    dir.Write("damaged",
              "# c\r\n5.5.5.5:5\r\njunk\n\n5.5.5.5:5\n 6.6.6.6:6 \n7.7.7.7:99999\n"
              "8.8.8.8:8\n9.9.9.9:9\n1.0.0.1:1");
    kv::HubStore damaged(dir.str() + "damaged", 3);
    std::size_t skipped = 0;
    ASSERT_TRUE(damaged.Load(nullptr, &skipped));
    EXPECT_EQ(damaged.Nodes(), (std::vector<std::string>{"5.5.5.5:5", "6.6.6.6:6", "8.8.8.8:8"}));
    // Five skipped: junk, the repeat, the bad port and the two lines past the bound. The comment
    // and the empty line are not counted.
    EXPECT_EQ(skipped, 5u);

    // A state file that cannot be written leaves the list in memory and says so.
    kv::HubStore nowhere(dir.str() + "missing/folder/nodes", 3);
    // Add succeeds in memory even though the state file's folder does not exist.
    ASSERT_EQ(nowhere.Add("1.1.1.1:1"), kv::HubStore::AddResult::kAdded);
    std::string error;
    // Save fails with a message about the write, while the list stays in memory.
    EXPECT_FALSE(nowhere.Save(&error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
}

}  // namespace
