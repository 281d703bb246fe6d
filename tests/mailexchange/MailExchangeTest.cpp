// The mail exchange against real servers: Postfix (SMTP, 127.0.0.1:2525, AUTH LOGIN) and
// Dovecot (POP3, 127.0.0.1:1110) of tests/servers/kvmail.sh, with the mailbox of
// tests/servers/kvmailbox.sh, which only these tests use (the exchange deletes every foreign
// message). Two exchanges on one loop, on the real clock, as two installations would run.
//
// Without the servers (not root, or run by hand) the tests skip; under the ctest fixtures as
// root they must run, so a missing server is a failure there.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Desktop.h"
#include "discovery/ForAllSettings.h"
#include "discovery/uPopRun.h"
#include "net/Pop3Client.h"
#include "net/SmtpClient.h"
#include "net/TcpSocket.h"
#include "platform/Clock.h"
#include "support/RecordingDesktop.h"
#include "support/WaitFor.h"

namespace {

const char* Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

const std::string kHost = "127.0.0.1";
const std::string kSmtpPort = Env("SMTP_PORT", "2525");
const std::string kPop3Port = Env("POP3_PORT", "1110");
const std::string kBoxUser = Env("KV_BOX_USER", "kvpeers");
const std::string kBoxPass = Env("KV_BOX_PASS", "peersecret");
const std::string kBoxAddress = kBoxUser + "@" + Env("KV_DOMAIN", "kvtest.test");
const std::string kLockFile = std::string(Env("KV_DIR", "/tmp/kvmail")) + "/" + kBoxUser + ".lock";

bool Listening(kv::EventLoop& loop, const std::string& port) {
    kv::TcpSocket socket(loop);
    socket.SetAddress(kHost);
    socket.SetPort(port);
    int result = -1;
    socket.OnSessionConnected = [&](kv::TcpSocket&, int error) { result = error; };
    if (!socket.Connect()) return false;
    kvtest::WaitFor(
        loop, [&] { return result >= 0; }, 5000);
    return result == 0;
}

// One POP3 session on the test mailbox for looking at it from outside the exchange.
class BoxView {
  public:
    explicit BoxView(kv::EventLoop& loop) : loop_(loop), pop_(loop) {
        pop_.SetHost(kHost);
        pop_.SetPort(kPop3Port);
        pop_.SetUserName(kBoxUser);
        pop_.SetPassword(kBoxPass);
        pop_.OnRequestDone = [this](kv::Pop3Request, int e) { done_.push_back(e); };
        pop_.OnUidlLine = [this] { uidls_.emplace_back(pop_.CurrentMsgNum(), pop_.CurrentUidl()); };
        pop_.OnMessageLine = [this] { text_ += pop_.LastResponse(); };
    }
    ~BoxView() { pop_.Abort(); }

    // The error code of the command (-1 refused at the start, -2 no answer in time).
    int Do(bool (kv::Pop3Client::*command)()) {
        const std::size_t before = done_.size();
        if (!(pop_.*command)()) return -1;
        if (!kvtest::WaitFor(
                loop_, [&] { return done_.size() > before; }, 15000))
            return -2;
        return done_.back();
    }
    bool Open() { return Do(&kv::Pop3Client::Open) == 0; }
    // The adpo of every message, in message order ("" for a foreign one). Optionally
    // deletes them all; closes the session.
    std::vector<std::string> Adpos(bool deleteAll) {
        std::vector<std::string> out;
        uidls_.clear();
        pop_.SetMsgNum(0);
        if (Do(&kv::Pop3Client::Uidl) != 0) return {"<UIDL failed>"};
        for (const auto& [number, uidl] : uidls_) {
            text_.clear();
            pop_.SetMsgNum(number);
            if (Do(&kv::Pop3Client::Retr) != 0) return {"<RETR failed>"};
            out.push_back(kv::AdpoOfMessage(text_));
            if (deleteAll && Do(&kv::Pop3Client::Dele) != 0) return {"<DELE failed>"};
        }
        if (Do(&kv::Pop3Client::Quit) != 0) out.push_back("<QUIT failed>");
        return out;
    }
    const std::string& Error() const { return pop_.ErrorMessage(); }

  private:
    kv::EventLoop& loop_;
    kv::Pop3Client pop_;
    std::vector<int> done_;
    std::vector<std::pair<int, std::string>> uidls_;
    std::string text_;
};

// Sends one mail that is not an address mail into the box.
int SendForeignMail(kv::EventLoop& loop) {
    kv::SmtpClient smtp(loop);
    smtp.SetHost(kHost);
    smtp.SetPort(kSmtpPort);
    smtp.SetFromName("someone@kvtest.test");
    smtp.SetRecipients({kBoxAddress});
    smtp.Header().from = "someone@kvtest.test";
    smtp.Header().to = kBoxAddress;
    smtp.Header().subject = "Not for the peers";
    smtp.SetMessageLines({"Hello!", "482915marovelski/short kelmaris7731/"});
    std::vector<int> done;
    smtp.OnRequestDone = [&](kv::SmtpRequest, int e) { done.push_back(e); };
    for (auto command : {&kv::SmtpClient::Open, &kv::SmtpClient::Mail, &kv::SmtpClient::Quit}) {
        const std::size_t before = done.size();
        if (!(smtp.*command)()) return -1;
        if (!kvtest::WaitFor(
                loop, [&] { return done.size() > before; }, 15000))
            return -2;
        if (done.back() != 0) return done.back();
    }
    return 0;
}

// Only one run of these tests uses the mailbox at a time (other developers' test runs share
// the servers). Held for the life of the object; waits at most two minutes.
class BoxLock {
  public:
    BoxLock() {
        fd_ = open(kLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        for (int i = 0; i < 1200; ++i) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~BoxLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool Held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

// Skips (or, under the fixture as root, fails) when the servers or the mailbox are missing.
#define REQUIRE_MAILBOX(loop)                                                                     \
    do {                                                                                          \
        const bool fixture = std::getenv("KV_MAIL_FIXTURE") && geteuid() == 0;                    \
        if (!Listening(loop, kSmtpPort) || !Listening(loop, kPop3Port)) {                         \
            if (fixture) FAIL() << "the mail servers of tests/servers/kvmail.sh are not running"; \
            GTEST_SKIP() << "no mail servers on 127.0.0.1:" << kSmtpPort << "/" << kPop3Port      \
                         << "; as root run tests/servers/kvmail.sh all and "                      \
                            "tests/servers/kvmailbox.sh setup to start them";                     \
        }                                                                                         \
        BoxView probe(loop);                                                                      \
        if (!probe.Open()) {                                                                      \
            if (fixture) FAIL() << "mailbox " << kBoxUser << ": " << probe.Error();               \
            GTEST_SKIP() << "no mailbox " << kBoxUser << " (" << probe.Error()                    \
                         << "); as root run tests/servers/kvmailbox.sh setup";                    \
        }                                                                                         \
    } while (false)

struct Peer : kv::MailHost {
    Peer(kv::EventLoop& loop, const kv::Clock& clock, const std::string& port, bool auth) {
        settings.MyName = "Peer " + port;
        settings.MyPort = port;
        settings.MailAddr = kBoxAddress;
        settings.PopHost = kHost;
        settings.PopPort = kPop3Port;
        settings.PopUser = auth ? "" : kBoxUser;  // empty: MailAddr is the log-in name
        settings.PopPswd = kBoxPass;
        settings.SmtpHost = kHost;
        settings.SmtpPort = kSmtpPort;
        settings.SmtpAuth = auth;
        settings.SmtpUser = kBoxAddress;
        settings.SmtpPswd = kBoxPass;
        run = std::make_unique<kv::TfPopRun>(*this, desktop, loop, clock,
                                             kv::MailShared{.Online = online,
                                                            .MyIP = myIP,
                                                            .SignOutShown = signOutShown,
                                                            .SignedIn = signedIn,
                                                            .LastScanTime = lastScanTime,
                                                            .MyMailUidl = myMailUidl,
                                                            .UidlToDelete = uidlToDelete,
                                                            .PendingMailBody = pendingMailBody,
                                                            .LastSentTime = lastSentTime,
                                                            .LastSendTryTime = lastSendTryTime,
                                                            .NodeList = nodeList});
    }
    const kv::Settings& MailSettings() const override { return settings; }
    void UpdatePeerList() override {}
    std::string Own() const { return myIP + ":" + settings.MyPort; }
    void Dump() const {
        for (const auto& l : desktop.log)
            std::cerr << "  [" << settings.MyPort << "] " << l << "\n";
    }

    kv::Settings settings;
    bool online = true;
    std::string myIP = "127.0.0.1";
    bool signOutShown = false;
    bool signedIn = false;
    std::int64_t lastScanTime = 0;
    std::string myMailUidl, uidlToDelete, pendingMailBody;
    std::int64_t lastSentTime = 0, lastSendTryTime = 0;
    std::vector<std::string> nodeList;
    kvtest::RecordingDesktop desktop;
    std::unique_ptr<kv::TfPopRun> run;
};

// The main timer's part: every 100 ms, and when the whole second changed, the mail tick.
class MainTimer {
  public:
    MainTimer(kv::EventLoop& loop, const kv::Clock& clock, std::vector<Peer*> peers) : loop_(loop) {
        timer_ = loop.StartTimer(100, true, [this, &clock, peers] {
            const std::int64_t now = clock.Seconds();
            if (now == seconds_) return;
            seconds_ = now;
            for (Peer* p : peers) p->run->Tick();
        });
    }
    ~MainTimer() { loop_.StopTimer(timer_); }

  private:
    kv::EventLoop& loop_;
    kv::TimerId timer_ = 0;
    std::int64_t seconds_ = 0;
};

TEST(MailExchange, TwoPeersShareOneMailboxAndSignOut) {
    auto loop = kv::MakeEventLoop();
    BoxLock lock;
    ASSERT_TRUE(lock.Held()) << "the mailbox stayed locked by another run: " << kLockFile;
    REQUIRE_MAILBOX(*loop);

    // An empty box but for one foreign mail (whose tag is too short to be an adpo).
    {
        BoxView box(*loop);
        ASSERT_TRUE(box.Open()) << box.Error();
        box.Adpos(true);
    }
    ASSERT_EQ(SendForeignMail(*loop), 0);
    for (int round = 0; round < 100; ++round) {  // delivery is asynchronous
        BoxView box(*loop);
        ASSERT_TRUE(box.Open()) << box.Error();
        if (box.Adpos(false) == std::vector<std::string>{""}) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    kv::SystemClock clock;
    Peer a(*loop, clock, "7001", true);
    Peer b(*loop, clock, "7002", false);
    const auto started = std::chrono::steady_clock::now();
    {
        MainTimer timer(*loop, clock, {&a, &b});
        const bool met = kvtest::WaitFor(
            *loop,
            [&] {
                return a.signedIn && b.signedIn && a.nodeList == std::vector{b.Own()} &&
                       b.nodeList == std::vector{a.Own()} && !a.run->Busy() && !b.run->Busy();
            },
            // Usually seconds; when one peer checked the box before the other's mail arrived,
            // they meet at the slow rescan about a minute after signing in.
            150000);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!met) {
            a.Dump();
            b.Dump();
        }
        ASSERT_TRUE(met) << "the peers did not find each other within 150 s";
        std::cout << "[ mail     ] both peers signed in and found each other after " << took
                  << " s\n";
        RecordProperty("SignedInSeconds", std::to_string(took));
    }
    EXPECT_EQ(a.desktop.Count("Successful address sending"), 1);
    EXPECT_EQ(b.desktop.Count("Successful address sending"), 1);
    {
        // The foreign mail is gone; one address mail each is left.
        BoxView box(*loop);
        ASSERT_TRUE(box.Open()) << box.Error();
        auto adpos = box.Adpos(false);
        std::sort(adpos.begin(), adpos.end());
        EXPECT_EQ(adpos, (std::vector<std::string>{a.Own(), b.Own()}));
    }

    // A signs out: its mail is deleted while the sign-out wait keeps the ticks coming.
    {
        MainTimer timer(*loop, clock, {&a, &b});
        a.signOutShown = true;
        ASSERT_TRUE(a.run->BeginSignOut());
        EXPECT_TRUE(kvtest::WaitFor(
            *loop, [&] { return a.run->SignOutDone(); }, 60000));
        a.run->EndSignOut();
        a.signedIn = false;
        a.signOutShown = false;
    }
    EXPECT_TRUE(a.myMailUidl.empty());
    BoxView box(*loop);
    ASSERT_TRUE(box.Open()) << box.Error();
    EXPECT_EQ(box.Adpos(true), std::vector<std::string>{b.Own()});  // and clean up
}

}  // namespace
