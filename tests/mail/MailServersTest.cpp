// The POP3 and SMTP clients against real servers: Postfix (SMTP, 127.0.0.1:2525) and Dovecot
// (POP3, 127.0.0.1:1110), started by tests/servers/kvmail.sh as the ctest fixture "mail".
// Without the servers (not root, or run by hand) the tests skip; under the fixture as root
// they must run, so a missing server is a failure there.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/Pop3Client.h"
#include "net/SmtpClient.h"
#include "net/TcpSocket.h"
#include "support/WaitFor.h"

namespace {

// A variable that is unset or set to "" gives the fallback.
const char* Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// These are read once, at static initialization; the environment overrides the server ports and
// the account.
const std::string kHost = "127.0.0.1";
const std::string kSmtpPort = Env("SMTP_PORT", "2525");
const std::string kPop3Port = Env("POP3_PORT", "1110");
const std::string kUser = Env("KV_USER", "kvtest");
const std::string kPassword = Env("KV_PASS", "secret");
const std::string kAddress = kUser + "@" + Env("KV_DOMAIN", "kvtest.test");

// True when something accepts connections on 127.0.0.1:port.
bool Listening(kv::EventLoop& loop, const std::string& port) {
    kv::TcpSocket socket(loop);
    socket.SetAddress(kHost);
    socket.SetPort(port);
    // -1 means no callback yet. Error codes are 0 or above, so the wait ends on success and on
    // failure alike.
    int result = -1;
    socket.OnSessionConnected = [&](kv::TcpSocket&, int error) { result = error; };
    // Connect returning false means the attempt was refused at once, and no callback will come.
    if (!socket.Connect()) return false;
    // The wait is bounded to 5000 ms. Without a callback, result stays -1 and the port counts as
    // not listening.
    kvtest::WaitFor(
        loop, [&] { return result >= 0; }, 5000);
    return result == 0;
}

// The do-while makes the macro one statement. FAIL() and GTEST_SKIP() return from the calling
// function, so the macro must be used directly in a test body. It fails only when KV_MAIL_FIXTURE
// is set and the process runs as root; otherwise it skips.
#define REQUIRE_MAIL_SERVERS(loop)                                                           \
    do {                                                                                     \
        if (!Listening(loop, kSmtpPort) || !Listening(loop, kPop3Port)) {                    \
            if (std::getenv("KV_MAIL_FIXTURE") && geteuid() == 0)                            \
                FAIL() << "the mail servers of tests/servers/kvmail.sh are not running";     \
            GTEST_SKIP() << "no mail servers on 127.0.0.1:" << kSmtpPort << "/" << kPop3Port \
                         << "; run tests/servers/kvmail.sh all as root to start them";       \
        }                                                                                    \
    } while (false)

// A random number followed by the process id gives each run its own tag, so runs sharing the
// mailbox only handle their own mails.
std::string UniqueTag() {
    std::random_device random;
    return "kv" + std::to_string(random()) + std::to_string(getpid());
}

// Runs one client command to its request-done (bounded) and returns the error code;
// -1 when it was refused at the start.
template <typename Client, typename Request>
int Run(kv::EventLoop& loop, Client& client, bool (Client::*command)(),
        std::vector<std::pair<Request, int>>& done) {
    // Completion is detected by the done list growing, not by its content, so the last entry
    // belongs to this command.
    const std::size_t before = done.size();
    if (!(client.*command)()) return -1;
    // After 15000 ms without a request-done, -2 is returned, distinct from -1 for a command
    // refused at the start.
    if (!kvtest::WaitFor(
            loop, [&] { return done.size() > before; }, 15000))
        return -2;
    return done.back().second;
}

// The callbacks gather (message number, UIDL) pairs from UIDL and each line of a retrieved
// message, and ended records the end of a message.
struct Pop3Session {
    kv::EventLoop& loop;
    kv::Pop3Client pop{loop};
    std::vector<std::pair<kv::Pop3Request, int>> done;
    std::vector<std::pair<int, std::string>> uidls;
    std::vector<std::string> lines;
    bool ended = false;

    explicit Pop3Session(kv::EventLoop& l, const std::string& password = kPassword) : loop(l) {
        pop.SetHost(kHost);
        pop.SetPort(kPop3Port);
        pop.SetUserName(kUser);
        pop.SetPassword(password);
        pop.OnRequestDone = [this](kv::Pop3Request r, int e) { done.emplace_back(r, e); };
        pop.OnUidlLine = [this] { uidls.emplace_back(pop.CurrentMsgNum(), pop.CurrentUidl()); };
        pop.OnMessageLine = [this] { lines.push_back(pop.LastResponse()); };
        pop.OnMessageEnd = [this] { ended = true; };
    }
    int Do(bool (kv::Pop3Client::*command)()) { return Run(loop, pop, command, done); }
    // Message number 0 asks UIDL for the whole mailbox. The previous listing is cleared first, so
    // only this answer remains.
    int List() {
        uidls.clear();
        pop.SetMsgNum(0);
        return Do(&kv::Pop3Client::Uidl);
    }
    // The lines and the end flag are reset, so a failed or partial RETR cannot show text left over
    // from the previous message.
    int Retrieve(int number) {
        lines.clear();
        ended = false;
        pop.SetMsgNum(number);
        return Do(&kv::Pop3Client::Retr);
    }
};

// Sender, reply address and recipient are all the test account, so each mail comes back to the
// mailbox that the POP3 sessions read.
struct SmtpSession {
    kv::EventLoop& loop;
    kv::SmtpClient smtp{loop};
    std::vector<std::pair<kv::SmtpRequest, int>> done;

    SmtpSession(kv::EventLoop& l, const std::string& subject, std::vector<std::string> body)
        : loop(l) {
        smtp.SetHost(kHost);
        smtp.SetPort(kSmtpPort);
        smtp.SetUserName(kUser);
        smtp.SetPassword(kPassword);
        smtp.SetFromName(kAddress);
        smtp.SetRecipients({kAddress});
        smtp.Header().from = kAddress;
        smtp.Header().replyTo = kAddress;
        smtp.Header().to = kAddress;
        smtp.Header().subject = subject;
        smtp.SetMessageLines(std::move(body));
        smtp.OnRequestDone = [this](kv::SmtpRequest r, int e) { done.emplace_back(r, e); };
    }
    int Do(bool (kv::SmtpClient::*command)()) { return Run(loop, smtp, command, done); }
};

// Every line, the last one included, is followed by "\n", so empty lines survive and a body can be
// searched for as one block.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

TEST(MailServers, SendFindRetrieveAndDelete) {
    auto loop = kv::MakeEventLoop();
    REQUIRE_MAIL_SERVERS(*loop);
    const std::string tag = UniqueTag();
    // The tag inside the body identifies this run's mails. The line starting with a point and the
    // lone point test that dot handling on the wire leaves the body unchanged.
    const std::vector<std::string> body = {
        "This is an automatically generated message by a Korvanta Net peer!",
        "",
        "482915marovelski/" + tag + "kelmaris7731/",
        "",
        ".hidden",
        ".",
        "PLEASE DON'T DELETE IT!",
        ""};

    // What the mailbox holds before.
    std::set<std::string> before;
    {
        Pop3Session pop(*loop);
        ASSERT_EQ(pop.Do(&kv::Pop3Client::Open), 0) << pop.pop.ErrorMessage();
        ASSERT_EQ(pop.List(), 0) << pop.pop.ErrorMessage();
        // Only the UIDLs are kept; any message listed later under another UIDL is new.
        for (const auto& [n, uidl] : pop.uidls) before.insert(uidl);
        ASSERT_EQ(pop.Do(&kv::Pop3Client::Quit), 0);
    }

    // One mail with AUTH LOGIN, one greeted with HELO only (loopback may send unauthenticated).
    for (const bool login : {true, false}) {
        // The subject tells the two mails apart; both carry the same tag in subject and body.
        SmtpSession smtp(*loop, (login ? "login " : "helo ") + tag, body);
        smtp.smtp.SetAuthType(login ? kv::SmtpAuth::kLogin : kv::SmtpAuth::kNone);
        ASSERT_EQ(smtp.Do(&kv::SmtpClient::Open), 0) << smtp.smtp.ErrorMessage();
        if (login) {
            bool offered = false;
            // The EHLO answer must offer AUTH with LOGIN, or the login mail would not test
            // authentication.
            for (const auto& l : smtp.smtp.EhloLines())
                offered |=
                    l.find("AUTH") != std::string::npos && l.find("LOGIN") != std::string::npos;
            EXPECT_TRUE(offered);
        }
        ASSERT_EQ(smtp.Do(&kv::SmtpClient::Mail), 0) << smtp.smtp.ErrorMessage();
        EXPECT_EQ(smtp.Do(&kv::SmtpClient::Quit), 0) << smtp.smtp.ErrorMessage();
    }

    // Delivery is asynchronous: look for the two new messages (bounded), read and delete them.
    std::set<std::string> found;
    std::set<std::string> deleted;
    // The loop makes at most 100 rounds with a 200 ms pause, each in a fresh session, until both
    // tagged mails have been found.
    for (int round = 0; round < 100 && found.size() < 2; ++round) {
        Pop3Session pop(*loop);
        ASSERT_EQ(pop.Do(&kv::Pop3Client::Open), 0) << pop.pop.ErrorMessage();
        ASSERT_EQ(pop.List(), 0) << pop.pop.ErrorMessage();
        const auto listed = pop.uidls;
        for (const auto& [number, uidl] : listed) {
            if (before.count(uidl) || found.count(uidl)) continue;
            // Another test run may share the mailbox: a message gone meanwhile is skipped.
            if (pop.Retrieve(number) != 0) continue;
            const std::string text = Joined(pop.lines);
            // New mails without this run's tag are left alone and not deleted.
            if (text.find(tag) == std::string::npos) continue;
            EXPECT_TRUE(pop.ended);
            EXPECT_NE(text.find("X-Mailer: ICS SMTP Component V2.32\n"), std::string::npos);
            EXPECT_NE(text.find("Content-Type: text/plain; charset=\"iso-8859-1\"\n"),
                      std::string::npos);
            EXPECT_NE(text.find(" GMT\n"), std::string::npos);
            // The body comes back as sent: the points added on the wire are gone again.
            EXPECT_NE(text.find("\n" + Joined(body)), std::string::npos) << text;
            found.insert(uidl);
            pop.pop.SetMsgNum(number);
            // DELE only marks the message; POP3 removes marked messages when the session ends with
            // QUIT.
            ASSERT_EQ(pop.Do(&kv::Pop3Client::Dele), 0) << pop.pop.ErrorMessage();
            deleted.insert(uidl);
        }
        ASSERT_EQ(pop.Do(&kv::Pop3Client::Quit), 0);
        if (found.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(found.size(), 2u) << "the mails did not arrive";

    // After QUIT the deletions are done.
    Pop3Session pop(*loop);
    ASSERT_EQ(pop.Do(&kv::Pop3Client::Open), 0);
    ASSERT_EQ(pop.List(), 0);
    // A fresh session lists the mailbox again, and none of the deleted UIDLs may be present.
    for (const auto& [number, uidl] : pop.uidls) EXPECT_EQ(deleted.count(uidl), 0u) << uidl;
    EXPECT_EQ(pop.Do(&kv::Pop3Client::Quit), 0);
}

// A wrong password makes POP3 Open return kPop3ErrorReply with an "-ERR" reply, and SMTP Open
// return 535 with the reply text starting "535". Abort ends each session after the refusal.
TEST(MailServers, WrongPasswordsAreRefused) {
    auto loop = kv::MakeEventLoop();
    REQUIRE_MAIL_SERVERS(*loop);
    Pop3Session pop(*loop, "wrong");
    EXPECT_EQ(pop.Do(&kv::Pop3Client::Open), kv::kPop3ErrorReply);
    EXPECT_EQ(pop.pop.ErrorMessage().rfind("-ERR", 0), 0u) << pop.pop.ErrorMessage();
    pop.pop.Abort();

    SmtpSession smtp(*loop, "never sent", {});
    smtp.smtp.SetAuthType(kv::SmtpAuth::kLogin);
    smtp.smtp.SetPassword("wrong");
    EXPECT_EQ(smtp.Do(&kv::SmtpClient::Open), 535) << smtp.smtp.ErrorMessage();
    EXPECT_EQ(smtp.smtp.ErrorMessage().rfind("535", 0), 0u) << smtp.smtp.ErrorMessage();
    smtp.smtp.Abort();
}
