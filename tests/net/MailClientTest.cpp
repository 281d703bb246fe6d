// The POP3 and SMTP clients against scripted servers: the exact dialogue on the wire, the
// events, and the failures a real server rarely shows (refusals, dropped connections).
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "net/Base64.h"
#include "net/Pop3Client.h"
#include "net/SmtpClient.h"
#include "support/ScriptedServer.h"
#include "support/WaitFor.h"

namespace {

using kvtest::ScriptedConnection;
using kvtest::ScriptedServer;

// A line the server expects from the client, and its answer. An empty expect sends the answer
// at once (the greeting); kData reads a whole DATA block; kDrop closes instead of answering.
struct Step {
    // Compared with the whole line the client sent, without its CR LF. An empty value reads
    // nothing, so the answer goes out as soon as the step is reached.
    std::string expect;
    // Sent exactly as written, with its own CR LF endings, so one answer may hold several lines or
    // a whole listing.
    std::string answer;
};
// Marker values that no real command line equals, so Dialogue can tell them apart from commands.
const std::string kData = "<data>";
const std::string kDrop = "<drop>";

// Plays the steps and records what differed from them.
ScriptedServer::Script Dialogue(std::vector<Step> steps, std::shared_ptr<std::string> errors) {
    // Captures the steps by value and shares errors through the pointer, so the script outlives
    // this call and the test can still read what the script appended.
    return [steps, errors](ScriptedConnection& c) {
        // Steps run strictly in order. A mismatch is recorded and the step still answers, so the
        // client goes on and the rest of the difference shows as well.
        for (const auto& step : steps) {
            if (step.expect == kData) {
                // A DATA block ends only at a line holding a single point. Stuffed body lines
                // never form this sequence, so the read stops at the true end.
                if (!c.ReadUntil("\r\n.\r\n")) {
                    errors->append("no data block; ");
                    return;
                }
            } else if (!step.expect.empty()) {
                const auto line = c.ReadLine();
                // No line means the client closed or stopped before sending the expected command.
                if (!line) {
                    errors->append("nothing instead of " + step.expect + "; ");
                    return;
                }
                if (*line != step.expect)
                    errors->append(*line + " instead of " + step.expect + "; ");
            }
            // Ends the script without answering and without waiting. The client sees its
            // connection end mid-dialogue, which the failure cases expect as ECONNRESET.
            if (step.answer == kDrop) return;
            c.Send(step.answer);
        }
        // After the last step, the client is left to close first, so a client that finishes still
        // finds the connection open.
        c.WaitClosed();
    };
}

// Owns a loop and a client. It records each client event as text, and doneCount counts the
// request-done events so that Run can wait for the next one.
struct Pop3Fixture {
    // Declared before pop so that it is built first and destroyed last, because pop takes the loop
    // by reference.
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::Pop3Client pop{*loop};
    std::vector<std::string> events;
    int doneCount = 0;

    explicit Pop3Fixture(int port) {
        pop.SetHost("127.0.0.1");
        pop.SetPort(std::to_string(port));
        // The surrounding spaces are not sent: the scripts expect "USER kvtest".
        pop.SetUserName("  kvtest ");
        pop.SetPassword("secret");
        // The request-done event records the error code, where 0 means success. That event is
        // always the last one of a request.
        pop.OnRequestDone = [this](kv::Pop3Request, int error) {
            ++doneCount;
            events.push_back("done " + std::to_string(error));
        };
        // Reads the number and the UIDL while the event is running, because they describe the line
        // just parsed.
        pop.OnUidlLine = [this] {
            events.push_back("uidl " + std::to_string(pop.CurrentMsgNum()) + " " +
                             pop.CurrentUidl());
        };
        // LastResponse holds the message line already unstuffed, as the session test shows.
        pop.OnMessageLine = [this] { events.push_back("line " + pop.LastResponse()); };
        pop.OnMessageEnd = [this] { events.push_back("end"); };
    }
    // Runs one command to its request-done and returns the events it raised.
    std::vector<std::string> Run(bool (kv::Pop3Client::*command)()) {
        // Cleared first so that each Run returns only the events of its own command.
        events.clear();
        // A count rather than a flag, because the done handler runs once per request over the
        // fixture's whole life.
        const int before = doneCount;
        // A false return means the command was refused at once, with no done event coming, so the
        // error text is returned instead of waiting.
        if (!(pop.*command)()) return {"refused: " + pop.ErrorMessage()};
        // The wait's result is ignored. After a timeout the events that did arrive are returned,
        // and the test's comparison fails on them.
        kvtest::WaitFor(*loop, [&] { return doneCount > before; });
        return events;
    }
};

using V = std::vector<std::string>;

}  // namespace

TEST(Pop3Client, RunsASessionWithUnstuffedLines) {
    // Longer than a single line may be, so it reaches the client in pieces.
    const std::string longLine(70000, 'L');
    auto errors = std::make_shared<std::string>();
    // In the RETR answer, ".." unstuffs to "." and "..hidden" to ".hidden", while ".x" stays as it
    // is. The last two UIDL steps show an empty listing and the one-line answer to a numbered
    // UIDL.
    ScriptedServer server(Dialogue({{"", "+OK Dovecot ready.\r\n"},
                                    {"USER kvtest", "+OK\r\n"},
                                    {"PASS secret", "+OK Logged in.\r\n"},
                                    {"UIDL", "+OK\r\n1 000000010000abcd\r\n2 0002\r\n.\r\n"},
                                    {"RETR 2",
                                     "+OK 50 octets\r\nSubject: x\r\n\r\n..\r\n..hidden\r\n"
                                     ".x\r\n" +
                                         longLine + "\r\n.\r\n"},
                                    {"DELE 2", "+OK Marked to be deleted.\r\n"},
                                    {"UIDL", "+OK\r\n.\r\n"},
                                    {"UIDL 1", "+OK 1 000000010000abcd\r\n"},
                                    {"QUIT", "+OK Logging out.\r\n"}},
                                   errors));
    Pop3Fixture f(server.Port());
    // Greeting, USER and PASS form a single request with a single done event.
    EXPECT_EQ(f.Run(&kv::Pop3Client::Open), V{"done 0"});
    EXPECT_TRUE(f.pop.Connected());
    EXPECT_EQ(f.Run(&kv::Pop3Client::Uidl),
              (V{"uidl 1 000000010000abcd", "uidl 2 0002", "done 0"}));
    // The message number set here becomes the argument of the commands that follow: "RETR 2" and
    // "DELE 2".
    f.pop.SetMsgNum(2);
    const V retr = f.Run(&kv::Pop3Client::Retr);
    // At least seven events: five short lines, one or more pieces, then "end" and "done 0". This
    // keeps both slices below inside the vector.
    ASSERT_GE(retr.size(), 7u);
    EXPECT_EQ(V(retr.begin(), retr.begin() + 5),
              (V{"line Subject: x", "line ", "line .", "line .hidden", "line .x"}));
    // The line of 70000 bytes comes in parts that join to it.
    std::string joined;
    // substr(5) drops the "line " prefix. The index runs from the sixth event up to, but not
    // including, the last two ("end" and "done").
    for (std::size_t i = 5; i + 2 < retr.size(); ++i) joined += retr[i].substr(5);
    EXPECT_EQ(joined, longLine);
    EXPECT_EQ(V(retr.end() - 2, retr.end()), (V{"end", "done 0"}));
    EXPECT_EQ(f.Run(&kv::Pop3Client::Dele), V{"done 0"});
    // With number 0, Uidl sends a bare "UIDL" that lists the whole mailbox. With 1 it sends "UIDL
    // 1".
    f.pop.SetMsgNum(0);
    EXPECT_EQ(f.Run(&kv::Pop3Client::Uidl), V{"done 0"});  // an empty mailbox lists nothing
    f.pop.SetMsgNum(1);
    // The single-line answer "+OK 1 ..." still yields a uidl event.
    EXPECT_EQ(f.Run(&kv::Pop3Client::Uidl), (V{"uidl 1 000000010000abcd", "done 0"}));
    EXPECT_EQ(f.Run(&kv::Pop3Client::Quit), V{"done 0"});
    EXPECT_FALSE(f.pop.Connected());
    // Waits until the script has ended, which happens after the client closes following QUIT,
    // before its errors are read.
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_EQ(*errors, "");
}

TEST(Pop3Client, EndsOnTheServersRefusalsAndDroppedConnections) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        // Null when the failure comes inside Open itself.
        bool (kv::Pop3Client::*command)();  // after a successful open, if any
        // The code passed to request-done: kPop3ErrorReply for an -ERR answer, an errno value for
        // a dropped or unreadable session.
        int error;
        const char* message;
        // Whether the client keeps its connection after the failure. It keeps it after an -ERR
        // that comes once it is connected, and drops it otherwise.
        bool connected;
    } cases[] = {
        {"refused password",
         {{"", "+OK ready\r\n"},
          {"USER kvtest", "+OK\r\n"},
          {"PASS secret", "-ERR [AUTH] Authentication failed.\r\n"}},
         nullptr,
         kv::kPop3ErrorReply,
         "-ERR [AUTH] Authentication failed.",
         true},
        {"refused greeting",
         {{"", "-ERR too busy\r\n"}},
         nullptr,
         kv::kPop3ErrorReply,
         "-ERR too busy",
         false},
        {"dropped before the greeting",
         {{"", kDrop}},
         nullptr,
         ECONNRESET,
         "-ERR Disconneced unexpectedly",
         false},
        {"dropped in a message",
         {{"", "+OK\r\n"},
          {"USER kvtest", "+OK\r\n"},
          {"PASS secret", "+OK\r\n"},
          {"RETR 0", "+OK\r\nSubject: cut\r\n"},
          {"", kDrop}},
         &kv::Pop3Client::Retr,
         ECONNRESET,
         "-ERR Disconneced unexpectedly",
         false},
        {"refused delete",
         {{"", "+OK\r\n"},
          {"USER kvtest", "+OK\r\n"},
          {"PASS secret", "+OK\r\n"},
          {"DELE 0", "-ERR No such message\r\n"}},
         &kv::Pop3Client::Dele,
         kv::kPop3ErrorReply,
         "-ERR No such message",
         true},
        {"unreadable listing",
         {{"", "+OK\r\n"},
          {"USER kvtest", "+OK\r\n"},
          {"PASS secret", "+OK\r\n"},
          {"UIDL", "+OK\r\nnonsense\r\n.\r\n"}},
         &kv::Pop3Client::Uidl,
         EPROTO,
         "POP3: unreadable UIDL line: nonsense",
         false},
    };
    // Each case gets a fresh server and a fresh client, so no state carries over between cases.
    for (const auto& c : cases) {
        auto errors = std::make_shared<std::string>();
        ScriptedServer server(Dialogue(c.steps, errors));
        Pop3Fixture f(server.Port());
        std::vector<std::string> events = f.Run(&kv::Pop3Client::Open);
        if (c.command) {
            // Cases with a command need a successful open before their failure.
            ASSERT_EQ(events, V{"done 0"}) << c.name;
            events = f.Run(c.command);
        }
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back(), "done " + std::to_string(c.error)) << c.name;
        EXPECT_EQ(f.pop.ErrorMessage(), c.message) << c.name;
        EXPECT_EQ(f.pop.Connected(), c.connected) << c.name;
        // Not busy after the failure, so the caller may start something else.
        EXPECT_FALSE(f.pop.Busy()) << c.name;
        // Abort after a failure raises no event, so doneCount stays at 1 for a failed open and at
        // 2 for open plus command.
        f.pop.Abort();  // what the caller does after a failure; no further event
        // Runs the loop a while longer so that a late event would show in the count.
        kvtest::RunFor(*f.loop, 20);
        EXPECT_EQ(f.doneCount, c.command ? 2 : 1) << c.name;
        ASSERT_TRUE(server.WaitIdle()) << c.name;
        EXPECT_EQ(*errors, "") << c.name;
        // Every expected command with its CR LF, in order. The kDrop steps add nothing because
        // their expect is empty. The comparison proves that the client sends no QUIT or other
        // command after failing.
        std::string wire;  // exactly the commands of the steps: nothing after the failure
        for (const auto& step : c.steps)
            if (!step.expect.empty()) wire += step.expect + "\r\n";
        EXPECT_EQ(server.Received(), wire) << c.name;
    }
}

TEST(Pop3Client, RefusesCommandsInTheWrongStateAndAbortsOnce) {
    auto errors = std::make_shared<std::string>();
    ScriptedServer server(Dialogue({{"", "+OK\r\n"},
                                    {"USER kvtest", "+OK\r\n"},
                                    {"PASS secret", "+OK\r\n"},
                                    {"UIDL", ""}},  // never answered
                                   errors));
    Pop3Fixture f(server.Port());
    // Refused at once, so Run returns the message and no event is raised.
    EXPECT_EQ(f.Run(&kv::Pop3Client::Uidl), V{"refused: POP3 component not connected"});
    EXPECT_EQ(f.Run(&kv::Pop3Client::Open), V{"done 0"});
    EXPECT_EQ(f.Run(&kv::Pop3Client::Open), V{"refused: POP3 component already connected"});
    // The server never answers this UIDL, so the request stays pending.
    ASSERT_TRUE(f.pop.Uidl());
    // A second command is refused while one is pending, with a different message from the one
    // given when not connected.
    EXPECT_FALSE(f.pop.Retr());
    EXPECT_EQ(f.pop.ErrorMessage(), "POP3 component not ready");
    f.events.clear();
    f.pop.Abort();
    // Checked without running the loop, so the ECONNABORTED done event must come from inside
    // Abort.
    EXPECT_EQ(f.events, V{"done " + std::to_string(ECONNABORTED)});  // raised inside Abort
    EXPECT_FALSE(f.pop.Connected());
    // A second Abort on the closed client raises nothing, so the event count stays at 1.
    f.pop.Abort();
    kvtest::RunFor(*f.loop, 20);
    EXPECT_EQ(f.events.size(), 1u);

    // Nothing listening: the open fails with the system's text.
    Pop3Fixture closed(kvtest::UnusedPort());
    // The refused connection comes as the open's done event, with the system's error text kept in
    // ErrorMessage.
    EXPECT_EQ(closed.Run(&kv::Pop3Client::Open), V{"done " + std::to_string(ECONNREFUSED)});
    EXPECT_EQ(closed.pop.ErrorMessage(),
              "can't connect: Connection refused (Error #" + std::to_string(ECONNREFUSED) + ")");
}

TEST(Pop3Client, MayBeDestroyedInsideItsOwnEvents) {
    // The whole listing arrives at once; the client is gone after its first line.
    auto errors = std::make_shared<std::string>();
    // The whole listing comes in one answer, so all three lines are already buffered when the
    // first uidl event fires.
    ScriptedServer server(Dialogue({{"", "+OK\r\n"},
                                    {"USER kvtest", "+OK\r\n"},
                                    {"PASS secret", "+OK\r\n"},
                                    {"UIDL", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n"}},
                                   errors));
    auto loop = kv::MakeEventLoop();
    auto pop = std::make_unique<kv::Pop3Client>(*loop);
    pop->SetHost("127.0.0.1");
    pop->SetPort(server.PortText());
    pop->SetUserName("kvtest");
    pop->SetPassword("secret");
    int lines = 0;
    bool opened = false;
    // Starts the next command from inside the open's done event, which the client has to allow.
    pop->OnRequestDone = [&](kv::Pop3Request request, int error) {
        ASSERT_EQ(request, kv::Pop3Request::kOpen);
        ASSERT_EQ(error, 0);
        opened = true;
        EXPECT_TRUE(pop->Uidl());
    };
    // Destroys the client while it is delivering lines. Lines still equal to 1 afterwards proves
    // that the two buffered lines after it were dropped.
    pop->OnUidlLine = [&] {
        ++lines;
        // Must stay the handler's last statement.
        pop.reset();
    };
    ASSERT_TRUE(pop->Open());
    EXPECT_TRUE(kvtest::WaitFor(*loop, [&] { return pop == nullptr; }));
    // Runs the loop on so that any late delivery to the released client would show.
    kvtest::RunFor(*loop, 20);
    EXPECT_TRUE(opened);
    EXPECT_EQ(lines, 1);
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_EQ(*errors, "");
}

// --- SMTP

namespace {

// Mirrors Pop3Fixture for SMTP. The done vector keeps every request's error in the order the
// requests ended.
struct SmtpFixture {
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::SmtpClient smtp{*loop};
    std::vector<int> done;

    explicit SmtpFixture(int port) {
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(std::to_string(port));
        // Sent as the argument of HELO or EHLO ("HELO kvpeer").
        smtp.SetSignOn("kvpeer");
        smtp.SetUserName("kvtest");
        smtp.SetPassword("secret");
        // Becomes the MAIL FROM path, in angle brackets.
        smtp.SetFromName("kvtest@kvtest.test");
        // A bare address gets angle brackets in RCPT TO, while one with a display name is sent as
        // it stands. Both forms are in the scripts.
        smtp.SetRecipients({"box@kvtest.test", "Box Two <two@kvtest.test>"});
        smtp.Header().from = "kvtest@kvtest.test";
        smtp.Header().replyTo = "kvtest@kvtest.test";
        smtp.Header().to = "box@kvtest.test";
        smtp.Header().subject = "Ann: Korvanta Net Peer configuration";
        // ".hidden" and ".." must go out stuffed, as "..hidden" and "...".
        smtp.SetMessageLines({"This is an automatically generated message by a Korvanta Net peer!",
                              "", ".hidden", "..", "PLEASE DON'T DELETE IT!", ""});
        // A fixed clock, so the Date line of kMessageData is fixed too.
        smtp.SetTimeSource([] { return std::time_t{1796547251}; });
        smtp.OnRequestDone = [this](kv::SmtpRequest, int error) { done.push_back(error); };
    }
    // Runs one command to its request-done and returns its error (-1: refused at the start).
    int Run(bool (kv::SmtpClient::*command)()) {
        const std::size_t before = done.size();
        if (!(smtp.*command)()) return -1;
        if (!kvtest::WaitFor(*loop, [&] { return done.size() > before; })) return -2;
        return done.back();
    }
};

// The exact bytes between "DATA\r\n" and "QUIT\r\n": the header lines in their order, an empty
// line, the stuffed body, and the closing point line.
const char* const kMessageData =
    "Reply-To: kvtest@kvtest.test\r\n"
    "From: kvtest@kvtest.test\r\n"
    "To: box@kvtest.test\r\n"
    "Subject: Ann: Korvanta Net Peer configuration\r\n"
    "Sender: kvtest@kvtest.test\r\n"
    "Mime-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Date: Sun, 6 Dec 2026 08:54:11 GMT\r\n"
    "X-Mailer: ICS SMTP Component V2.32\r\n"
    "\r\n"
    "This is an automatically generated message by a Korvanta Net peer!\r\n"
    "\r\n"
    "..hidden\r\n"
    "...\r\n"
    "PLEASE DON'T DELETE IT!\r\n"
    "\r\n"
    ".\r\n";

}  // namespace

TEST(SmtpClient, SendsAMailAfterHelo) {
    auto errors = std::make_shared<std::string>();
    ScriptedServer server(Dialogue({{"", "220 mail.kvtest.test ESMTP\r\n"},
                                    {"HELO kvpeer", "250 mail.kvtest.test\r\n"},
                                    {"MAIL FROM:<kvtest@kvtest.test>", "250 2.1.0 Ok\r\n"},
                                    {"RCPT TO:<box@kvtest.test>", "250 2.1.5 Ok\r\n"},
                                    {"RCPT TO:Box Two <two@kvtest.test>", "251 will forward\r\n"},
                                    {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
                                    {kData, "250 2.0.0 Ok: queued as 1\r\n"},
                                    {"QUIT", "221 2.0.0 Bye\r\n"}},
                                   errors));
    SmtpFixture f(server.Port());
    EXPECT_EQ(f.Run(&kv::SmtpClient::Open), 0);
    // MAIL, both RCPT commands, DATA and the data block make up a single request.
    EXPECT_EQ(f.Run(&kv::SmtpClient::Mail), 0);
    // LastResponse is the server's answer to the data block.
    EXPECT_EQ(f.smtp.LastResponse(), "250 2.0.0 Ok: queued as 1");
    EXPECT_EQ(f.Run(&kv::SmtpClient::Quit), 0);
    EXPECT_FALSE(f.smtp.Connected());
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_EQ(*errors, "");
    const std::string received = server.Received();
    const auto data = received.find("DATA\r\n");
    ASSERT_NE(data, std::string::npos);
    // Skips "DATA\r\n" (6 bytes) at the front and "QUIT\r\n" (6 bytes) at the end, so only the
    // data block is compared.
    EXPECT_EQ(received.substr(data + 6, received.size() - data - 6 - 6), kMessageData);
}

TEST(SmtpClient, AuthenticatesWithLoginAfterAMultiLineEhlo) {
    auto errors = std::make_shared<std::string>();
    // A two-line greeting. The client must read up to the line with a space after the code before
    // it sends EHLO.
    ScriptedServer server(Dialogue(
        {{"", "220-mail.kvtest.test ESMTP\r\n220 second greeting line\r\n"},
         {"EHLO kvpeer",
          "250-mail.kvtest.test\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"},
         {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
         {kv::Base64Encode("kvtest"), "334 UGFzc3dvcmQ6\r\n"},
         {kv::Base64Encode("secret"), "235 2.7.0 Authentication successful\r\n"}},
        errors));
    SmtpFixture f(server.Port());
    // With LOGIN set, Open sends EHLO and AUTH LOGIN instead of plain HELO.
    f.smtp.SetAuthType(kv::SmtpAuth::kLogin);
    EXPECT_EQ(f.Run(&kv::SmtpClient::Open), 0) << f.smtp.ErrorMessage();
    // EhloLines keeps every line of the EHLO reply, codes included.
    EXPECT_EQ(f.smtp.EhloLines(), (V{"250-mail.kvtest.test", "250-PIPELINING",
                                     "250-AUTH PLAIN LOGIN", "250 8BITMIME"}));
    EXPECT_TRUE(f.smtp.Connected());
    ASSERT_EQ(f.Run(&kv::SmtpClient::Open), -1);
    EXPECT_EQ(f.smtp.ErrorMessage(), "SMTP component already connected");
    // Abort while idle closes the connection, which lets the script's WaitClosed return.
    f.smtp.Abort();
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_EQ(*errors, "");
    EXPECT_EQ(f.done.size(), 1u);  // the idle abort raised nothing
}

TEST(SmtpClient, EndsOnUnexpectedAnswers) {
    // The dialogue up to the password prompt. Cases append their own answer to the password.
    const std::vector<Step> login = {{"", "220 mail\r\n"},
                                     {"EHLO kvpeer", "250 mail\r\n"},
                                     {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                                     {kv::Base64Encode("kvtest"), "334 UGFzc3dvcmQ6\r\n"}};
    // Takes steps by value, so each case gets its own copy with the extra steps appended.
    auto with = [](std::vector<Step> steps, std::vector<Step> more) {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    const std::vector<Step> helo = {{"", "220 mail\r\n"}, {"HELO kvpeer", "250 mail\r\n"}};
    const struct {
        const char* name;
        bool login;
        std::vector<Step> steps;
        bool mail;  // the failure comes in the mail command, after a successful open
        // What Run returns: the code of the refusing reply, an errno value for a dropped
        // connection, or 500 for a line without a code. For a refused EHLO the code is kept while
        // the message is the client's own text.
        int error;
        const char* message;
    } cases[] = {
        {"no extensions",
         true,
         {{"", "220 mail\r\n"}, {"EHLO kvpeer", "502 5.5.2 Error\r\n"}},
         false,
         502,
         "500 ESMTP not supported."},
        {"wrong password", true,
         with(login, {{kv::Base64Encode("secret"), "535 5.7.8 Error: authentication failed\r\n"}}),
         false, 535, "535 5.7.8 Error: authentication failed"},
        {"refused greeting", false, {{"", "554 go away\r\n"}}, false, 554, "554 go away"},
        {"unknown recipient", false,
         with(helo, {{"MAIL FROM:<kvtest@kvtest.test>", "250 Ok\r\n"},
                     {"RCPT TO:<box@kvtest.test>", "550 5.1.1 User unknown\r\n"}}),
         true, 550, "550 5.1.1 User unknown"},
        {"dropped in data", false,
         with(helo, {{"MAIL FROM:<kvtest@kvtest.test>", "250 Ok\r\n"},
                     {"RCPT TO:<box@kvtest.test>", "250 Ok\r\n"},
                     {"RCPT TO:Box Two <two@kvtest.test>", "250 Ok\r\n"},
                     {"DATA", "354 go on\r\n"},
                     {kData, kDrop}}),
         true, ECONNRESET, "SMTP connection closed unexpectedly"},
        {"not a reply", false, with(helo, {{"MAIL FROM:<kvtest@kvtest.test>", "hello?\r\n"}}), true,
         500, "hello?"},
    };
    for (const auto& c : cases) {
        auto errors = std::make_shared<std::string>();
        ScriptedServer server(Dialogue(c.steps, errors));
        SmtpFixture f(server.Port());
        // Only the login cases use EHLO. The others expect HELO.
        if (c.login) f.smtp.SetAuthType(kv::SmtpAuth::kLogin);
        int error = f.Run(&kv::SmtpClient::Open);
        if (c.mail) {
            // The mail cases need the open to succeed before the mail command can fail.
            ASSERT_EQ(error, 0) << c.name << ": " << f.smtp.ErrorMessage();
            error = f.Run(&kv::SmtpClient::Mail);
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(f.smtp.ErrorMessage(), c.message) << c.name;
        EXPECT_FALSE(f.smtp.Busy()) << c.name;
        // For cases whose script has run out of steps, this close is what lets WaitIdle return.
        f.smtp.Abort();
        ASSERT_TRUE(server.WaitIdle()) << c.name;
        EXPECT_EQ(*errors, "") << c.name;
    }
}

TEST(SmtpClient, RefusesCommandsInTheWrongState) {
    // Nothing listens on this port, so the connection can only be refused.
    SmtpFixture f(kvtest::UnusedPort());
    // Refused before any connection exists, with a -1 return and no event.
    EXPECT_EQ(f.Run(&kv::SmtpClient::Mail), -1);
    EXPECT_EQ(f.smtp.ErrorMessage(), "SMTP component not connected");
    EXPECT_EQ(f.Run(&kv::SmtpClient::Quit), -1);
    // True, because the failure to connect arrives later as an event.
    ASSERT_TRUE(f.smtp.Open());
    // While a connection is being made, Open is refused as not ready, not as already connected.
    EXPECT_FALSE(f.smtp.Open());
    EXPECT_EQ(f.smtp.ErrorMessage(), "SMTP component not ready");
    ASSERT_TRUE(kvtest::WaitFor(*f.loop, [&] { return !f.done.empty(); }));
    EXPECT_EQ(f.done[0], ECONNREFUSED);  // nothing listens there
}
