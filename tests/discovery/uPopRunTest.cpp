// The mail exchange against an in-process mailbox: a small POP3 server and SMTP server on
// 127.0.0.1 that share one list of messages (mail sent over SMTP is in the box at once), with
// switches for refusals and silence. Time runs on a fake clock, one tick per second.
#include "discovery/uPopRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "core/uPopRunHost.h"
#include "discovery/ForAllSettings.h"
#include "net/Base64.h"
#include "platform/Clock.h"
#include "protocol/ForAll.h"
#include "support/RecordingDesktop.h"
#include "support/ScriptedServer.h"
#include "support/TestInstallation.h"
#include "support/WaitFor.h"

namespace {

using kvtest::ScriptedConnection;
using kvtest::ScriptedServer;

// A mailbox for the test servers. Every member is guarded by the mutex: the servers run on
// threads of their own.
class Mailbox {
  public:
    struct Message {
        std::string uidl;
        std::string text;  // header and body, lines ended by CR LF
    };
    struct Switches {
        std::string password = "secret";
        std::string popRefuse;   // a POP command starting with this is answered "-ERR"
        bool popSilent = false;  // accept, then say nothing
        std::string smtpRefuse;  // an SMTP command starting with this is answered "554"
        bool smtpSilent = false;
    };

    std::string Add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string uidl = "uid" + std::to_string(++serial_);
        messages_.push_back({uidl, text});
        return uidl;
    }
    void Remove(const std::set<std::string>& uidls) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(messages_, [&](const Message& m) { return uidls.count(m.uidl) > 0; });
    }
    std::vector<Message> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<std::string> Uidls() const {
        std::vector<std::string> out;
        for (const auto& m : Messages()) out.push_back(m.uidl);
        return out;
    }
    void Set(const Switches& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        switches_ = s;
    }
    Switches Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return switches_;
    }
    void LogPop(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        pop_.push_back(line);
    }
    void LogSmtp(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        smtp_.push_back(line);
    }
    // The commands received so far, and forgets them.
    std::vector<std::string> TakePop() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(pop_, {});
    }
    std::vector<std::string> TakeSmtp() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(smtp_, {});
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    int serial_ = 0;
    Switches switches_;
    std::vector<std::string> pop_;
    std::vector<std::string> smtp_;
};

std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string Command(const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

// A POP3 server on the mailbox: deletions take effect at QUIT, as on a real server.
ScriptedServer::Script Pop3Server(std::shared_ptr<Mailbox> box) {
    return [box](ScriptedConnection& c) {
        const Mailbox::Switches sw = box->Get();
        box->LogPop("<connect>");
        if (sw.popSilent) {
            c.WaitClosed(20000);
            return;
        }
        c.Send("+OK fake POP3 ready\r\n");
        std::vector<Mailbox::Message> view;
        std::set<std::size_t> deleted;
        for (int round = 0; round < 10000; ++round) {
            const auto line = c.ReadLine(10000);
            if (!line) return;  // a dropped session deletes nothing
            box->LogPop(*line);
            const std::string cmd = Command(*line);
            const std::string arg = line->size() > cmd.size() ? line->substr(cmd.size() + 1) : "";
            const std::size_t n = std::atoi(arg.c_str());
            const bool valid = n >= 1 && n <= view.size() && !deleted.count(n);
            if (!sw.popRefuse.empty() && line->rfind(sw.popRefuse, 0) == 0) {
                c.Send("-ERR refused by the test\r\n");
            } else if (cmd == "USER") {
                c.Send("+OK\r\n");
            } else if (cmd == "PASS") {
                if (arg == sw.password) {
                    view = box->Messages();
                    c.Send("+OK logged in\r\n");
                } else {
                    c.Send("-ERR [AUTH] Authentication failed.\r\n");
                }
            } else if (cmd == "UIDL") {
                std::string out = "+OK\r\n";
                for (std::size_t k = 1; k <= view.size(); ++k)
                    if (!deleted.count(k))
                        out += std::to_string(k) + " " + view[k - 1].uidl + "\r\n";
                c.Send(out + ".\r\n");
            } else if (cmd == "RETR" && valid) {
                std::string out = "+OK\r\n";
                for (const auto& l : SplitCrLf(view[n - 1].text))
                    out += (l.starts_with(".") ? "." : "") + l + "\r\n";
                c.Send(out + ".\r\n");
            } else if (cmd == "DELE" && valid) {
                deleted.insert(n);
                c.Send("+OK deleted\r\n");
            } else if (cmd == "QUIT") {
                std::set<std::string> gone;
                for (std::size_t k : deleted) gone.insert(view[k - 1].uidl);
                box->Remove(gone);
                c.Send("+OK bye\r\n");
                return;
            } else {
                c.Send("-ERR no such message\r\n");
            }
        }
    };
}

// An SMTP server that puts every accepted mail into the mailbox at once.
ScriptedServer::Script SmtpServer(std::shared_ptr<Mailbox> box) {
    return [box](ScriptedConnection& c) {
        const Mailbox::Switches sw = box->Get();
        box->LogSmtp("<connect>");
        if (sw.smtpSilent) {
            c.WaitClosed(20000);
            return;
        }
        c.Send("220 fake ESMTP\r\n");
        for (int round = 0; round < 1000; ++round) {
            const auto line = c.ReadLine(10000);
            if (!line) return;
            box->LogSmtp(*line);
            const std::string cmd = Command(*line);
            if (!sw.smtpRefuse.empty() && line->rfind(sw.smtpRefuse, 0) == 0) {
                c.Send("554 5.7.1 refused by the test\r\n");
            } else if (cmd == "HELO") {
                c.Send("250 fake\r\n");
            } else if (cmd == "EHLO") {
                c.Send("250-fake\r\n250 AUTH LOGIN PLAIN\r\n");
            } else if (cmd == "AUTH") {
                c.Send("334 VXNlcm5hbWU6\r\n");
                if (auto user = c.ReadLine()) box->LogSmtp(*user);
                c.Send("334 UGFzc3dvcmQ6\r\n");
                if (auto pass = c.ReadLine()) box->LogSmtp(*pass);
                c.Send("235 2.7.0 Authentication successful\r\n");
            } else if (cmd == "MAIL" || cmd == "RCPT") {
                c.Send("250 ok\r\n");
            } else if (cmd == "DATA") {
                c.Send("354 go ahead\r\n");
                auto data = c.ReadUntil("\r\n.\r\n");
                if (!data) return;
                data->resize(data->size() - 3);  // the final ".\r\n"
                std::string text;
                for (const auto& l : SplitCrLf(*data))
                    text += (l.starts_with("..") ? l.substr(1) : l) + "\r\n";
                box->Add(text);
                c.Send("250 2.0.0 queued\r\n");
            } else if (cmd == "QUIT") {
                c.Send("221 bye\r\n");
                return;
            } else {
                c.Send("502 unknown\r\n");
            }
        }
    };
}

Mailbox::Switches PopRefuse(std::string command) {
    Mailbox::Switches s;
    s.popRefuse = std::move(command);
    return s;
}
Mailbox::Switches PopSilent() {
    Mailbox::Switches s;
    s.popSilent = true;
    return s;
}
Mailbox::Switches SmtpRefuse(std::string command) {
    Mailbox::Switches s;
    s.smtpRefuse = std::move(command);
    return s;
}
Mailbox::Switches SmtpSilent() {
    Mailbox::Switches s;
    s.smtpSilent = true;
    return s;
}

// One installation's share of what the mail exchange works with.
struct Peer : kv::MailHost {
    Peer(kv::EventLoop& loop, const kv::Clock& clock, int popPort, int smtpPort, std::string port,
         std::string name)
        : myIP("127.0.0.1") {
        settings.MyName = std::move(name);
        settings.MyPort = std::move(port);
        settings.MailAddr = "box@kvtest.test";
        settings.PopHost = "127.0.0.1";
        settings.PopPort = std::to_string(popPort);
        settings.PopPswd = "secret";
        settings.SmtpHost = "127.0.0.1";
        settings.SmtpPort = std::to_string(smtpPort);
        settings.SmtpUser = "kvpeer";
        settings.SmtpPswd = "mailpass";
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
    void UpdatePeerList() override { ++updates; }
    std::string Own() const { return myIP + ":" + settings.MyPort; }

    kv::Settings settings;
    bool online = true;
    std::string myIP;
    bool signOutShown = false;
    bool signedIn = false;
    std::int64_t lastScanTime = 0;
    std::string myMailUidl, uidlToDelete, pendingMailBody;
    std::int64_t lastSentTime = 0, lastSendTryTime = 0;
    std::vector<std::string> nodeList;
    int updates = 0;
    kvtest::RecordingDesktop desktop;
    std::unique_ptr<kv::TfPopRun> run;
};

// The text of an address mail as it lies in the box.
std::string AddressMail(const std::string& adpo) {
    std::string text = "Subject: x: Korvanta Net Peer configuration\r\n\r\n";
    for (const auto& line : kv::MailBodyLines(kv::AddressMailBody(adpo))) text += line + "\r\n";
    return text;
}
const std::string kForeignMail = "Subject: hello\r\n\r\nBuy now!\r\n.hidden\r\n";

struct Fixture {
    std::unique_ptr<Peer> MakePeer(const std::string& port, const std::string& name = "Alice") {
        return std::make_unique<Peer>(*loop, clock, pop.Port(), smtp.Port(), port, name);
    }
    // The next second: a tick of each peer, then their sessions run to their end.
    void Second(std::initializer_list<Peer*> peers) {
        clock.Advance(1000);
        for (Peer* p : peers) p->run->Tick();
        Settle(peers);
    }
    void Seconds(int n, std::initializer_list<Peer*> peers) {
        for (int i = 0; i < n; ++i) Second(peers);
    }
    void Settle(std::initializer_list<Peer*> peers) {
        EXPECT_TRUE(kvtest::WaitFor(*loop, [&] {
            for (Peer* p : peers)
                if (p->run->Busy()) return false;
            return true;
        }));
    }
    // Runs the loop until the POP server has seen that many connections, bounded.
    void WaitPopConnections(int connects) {
        EXPECT_TRUE(kvtest::WaitFor(*loop, [&] { return pop.Connections() >= connects; }));
    }

    std::shared_ptr<Mailbox> box = std::make_shared<Mailbox>();
    ScriptedServer pop{Pop3Server(box), 1000};
    ScriptedServer smtp{SmtpServer(box), 1000};
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::FakeClock clock{5'000'000};
};

std::size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

TEST(PopRun, AddressMailTextsAndAdpoReading) {
    // The body: six lines, the adpo scrambled between the tags.
    EXPECT_EQ(kv::EncodePswd("abc"), "BGDHFI");
    const std::string body = kv::AddressMailBody("10.0.0.7:6610");
    EXPECT_EQ(kv::MailBodyLines(body),
              (std::vector<std::string>{
                  "This is an automatically generated message by a Korvanta Net peer!", "",
                  "482915marovelski/" + kv::EncodePswd("10.0.0.7:6610") + "kelmaris7731/", "",
                  "PLEASE DON'T DELETE IT!", ""}));
    EXPECT_EQ(std::count(body.begin(), body.end(), '\r'), 6);
    EXPECT_EQ(kv::MailBodyLines("a\rb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(kv::MailBodyLines("a\r\n\rb\n"), (std::vector<std::string>{"a", "", "b"}));

    // MyName never brings a line break into the header.
    EXPECT_EQ(kv::AddressMailSubject("Bob"), "Bob: Korvanta Net Peer configuration");
    EXPECT_EQ(kv::AddressMailSubject("Eve\r\nBcc: all@x"),
              "Eve  Bcc: all@x: Korvanta Net Peer configuration");

    const std::string code = kv::EncodePswd("1.2.3.4:6610");
    struct Case {
        std::string text;
        std::string adpo;
    };
    const Case cases[] = {
        {"Subject: x482915marovelski/" + code + "kelmaris7731/PLEASE", "1.2.3.4:6610"},
        // The first opening tag and the first closing tag after it.
        {"482915marovelski/" + code + "kelmaris7731/ 482915marovelski/" +
             kv::EncodePswd("9.9.9.9:1") + "kelmaris7731/",
         "1.2.3.4:6610"},
        {"482915marovelski/" + kv::EncodePswd("1:2") + "kelmaris7731/", ""},  // 6 letters
        {"482915marovelski/" + kv::EncodePswd("1.2:3") + "kelmaris7731/", "1.2:3"},
        {"482915marovelski/" + code + "Xkelmaris7731/", ""},  // odd length
        {"482915marovelski/" + code, ""},                     // no closing tag
        {code + "kelmaris7731/", ""},                         // no opening tag
        {"482915marovelski/" + kv::EncodePswd("1.2.3.4\r\n:6610") + "kelmaris7731/", ""},
        {"482915marovelski/" + kv::EncodePswd("1.2.3.4-6610") + "kelmaris7731/", ""},
        {"482915marovelski/" + kv::EncodePswd(std::string(64, '1') + ":1") + "kelmaris7731/",
         ""},  // longer than any adpo
    };
    for (const auto& c : cases) EXPECT_EQ(kv::AdpoOfMessage(c.text), c.adpo) << c.text;
}

TEST(PopRun, EmptyMailboxSendsOneAddressMailAndTheNextCheckSignsIn) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    f.Second({peer.get()});  // LastScanTime 0: a check at once
    EXPECT_EQ(f.box->TakePop(), (std::vector<std::string>{"<connect>", "USER box@kvtest.test",
                                                          "PASS secret", "UIDL", "QUIT"}));
    EXPECT_TRUE(peer->desktop.Logged("5001 Connect to POP server 127.0.0.1 " +
                                     peer->settings.PopPort + " box@kvtest.test"));
    EXPECT_TRUE(peer->desktop.Logged("UIDL list is available: 0"));
    EXPECT_TRUE(peer->desktop.Logged("Pop: all messages are gotten, process them!"));
    EXPECT_TRUE(peer->desktop.Logged("Make a send request: 127.0.0.1:7001"));
    EXPECT_TRUE(peer->desktop.Logged("POP Quit"));
    EXPECT_EQ(peer->updates, 1);
    EXPECT_FALSE(peer->signedIn);
    EXPECT_EQ(peer->pendingMailBody, kv::AddressMailBody("127.0.0.1:7001"));
    EXPECT_EQ(peer->lastScanTime, 5001);

    f.Second({peer.get()});  // the mail goes at the next tick, without authentication
    const auto smtp = f.box->TakeSmtp();
    ASSERT_GE(smtp.size(), 2u);
    EXPECT_EQ(smtp[1].substr(0, 5), "HELO ");
    EXPECT_EQ(CountStarting(smtp, "AUTH"), 0u);
    EXPECT_EQ(std::vector<std::string>(smtp.begin() + 2, smtp.end()),
              (std::vector<std::string>{"MAIL FROM:<kvpeer>", "RCPT TO:<box@kvtest.test>", "DATA",
                                        "QUIT"}));
    EXPECT_TRUE(peer->desktop.Logged("Connect to SMTP server 127.0.0.1 " + peer->settings.SmtpPort +
                                     " kvpeer box@kvtest.test"));
    EXPECT_TRUE(peer->desktop.Logged("Successful address sending"));
    EXPECT_TRUE(peer->desktop.Logged("SMTP quit"));
    EXPECT_TRUE(peer->pendingMailBody.empty());
    EXPECT_EQ(peer->lastSentTime, 5002);
    EXPECT_EQ(peer->lastScanTime, 5002 - 5);

    // The mail as it arrived: the headers from the settings, the six body lines.
    const auto mails = f.box->Messages();
    ASSERT_EQ(mails.size(), 1u);
    const auto lines = SplitCrLf(mails[0].text);
    for (const char* header : {"Reply-To: kvpeer", "From: kvpeer", "To: box@kvtest.test",
                               "Subject: Alice: Korvanta Net Peer configuration", "Sender: kvpeer"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), header), 1) << header;
    const auto blank = std::find(lines.begin(), lines.end(), "");
    ASSERT_NE(blank, lines.end());
    EXPECT_EQ(std::vector<std::string>(blank + 1, lines.end()),
              kv::MailBodyLines(kv::AddressMailBody("127.0.0.1:7001")));

    // About 6 seconds after the send the next check fetches it and signs in.
    f.Seconds(5, {peer.get()});
    EXPECT_EQ(CountStarting(f.box->TakePop(), "<connect>"), 0u);
    f.Second({peer.get()});
    EXPECT_EQ(f.box->TakePop(),
              (std::vector<std::string>{"<connect>", "USER box@kvtest.test", "PASS secret", "UIDL",
                                        "RETR 1", "QUIT"}));
    EXPECT_TRUE(peer->signedIn);
    EXPECT_EQ(peer->myMailUidl, mails[0].uidl);
    EXPECT_TRUE(peer->nodeList.empty());

    // Signed in: no check for a minute, no second mail.
    f.Seconds(60, {peer.get()});
    EXPECT_TRUE(f.box->TakePop().empty());
    EXPECT_EQ(peer->desktop.Count("Successful address sending"), 1);
    EXPECT_EQ(f.box->Messages().size(), 1u);
}

TEST(PopRun, FullCheckKeepsPeerMailsDeletesForeignOnesAndFetchesEachMessageOnce) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    peer->settings.PopUser = "  popname ";
    const std::string b = f.box->Add(AddressMail("127.0.0.1:7002"));
    const std::string foreign = f.box->Add(kForeignMail);
    const std::string own1 = f.box->Add(AddressMail("127.0.0.1:7001"));
    const std::string own2 = f.box->Add(AddressMail("127.0.0.1:7001"));
    const std::string c = f.box->Add(AddressMail("127.0.0.1:7003"));

    f.Second({peer.get()});
    // Only new messages, from the highest number down; then the deletions, the last marked
    // known message first.
    EXPECT_EQ(f.box->TakePop(),
              (std::vector<std::string>{"<connect>", "USER popname", "PASS secret", "UIDL",
                                        "RETR 5", "RETR 4", "RETR 3", "RETR 2", "RETR 1", "DELE 2",
                                        "DELE 4", "QUIT"}));
    EXPECT_TRUE(peer->desktop.Logged("Retrieve 5"));
    EXPECT_TRUE(peer->desktop.Logged("Delete message 2"));
    // Of two own mails the one met first from the last known message backwards stays.
    EXPECT_EQ(peer->myMailUidl, own1);
    EXPECT_TRUE(peer->signedIn);
    EXPECT_EQ(peer->nodeList, (std::vector<std::string>{"127.0.0.1:7002", "127.0.0.1:7003"}));
    EXPECT_EQ(peer->updates, 1);
    EXPECT_TRUE(peer->pendingMailBody.empty());  // signed in: nothing to send
    EXPECT_EQ(f.box->Uidls(), (std::vector<std::string>{b, own1, c}));
    EXPECT_EQ(peer->run->KnownMessages().size(), 3u);

    // Another peer deleted C's mail meanwhile, and a new mail came. The next check fetches
    // only the new one and forgets C's.
    f.box->Remove({c});
    const std::string d = f.box->Add(AddressMail("127.0.0.1:7004"));
    peer->signedIn = false;  // as the controller leaves them on entering "not signed in"
    peer->lastScanTime = 0;
    f.Second({peer.get()});
    EXPECT_EQ(f.box->TakePop(),
              (std::vector<std::string>{"<connect>", "USER popname", "PASS secret", "UIDL",
                                        "RETR 3", "QUIT"}));
    EXPECT_EQ(peer->nodeList, (std::vector<std::string>{"127.0.0.1:7004", "127.0.0.1:7002"}));
    EXPECT_EQ(peer->myMailUidl, own1);
    EXPECT_EQ(peer->run->KnownMessages().size(), 3u);
    EXPECT_EQ(f.box->Uidls(), (std::vector<std::string>{b, own1, d}));
    EXPECT_FALSE(peer->desktop.Logged("Make a send request: 127.0.0.1:7001"));
}

TEST(PopRun, DeadPeersMailAndOwnMailAtSignOutAreDeleted) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    const std::string b = f.box->Add(AddressMail("127.0.0.1:7002"));
    const std::string own = f.box->Add(AddressMail("127.0.0.1:7001"));
    f.Second({peer.get()});
    ASSERT_TRUE(peer->signedIn);
    f.box->TakePop();

    // A peer not known from the mailbox: nothing to delete.
    peer->run->RemoveDeadPeer("127.0.0.1", "7009");
    EXPECT_TRUE(peer->uidlToDelete.empty());
    peer->run->RemoveDeadPeer("127.0.0.1", "7002");
    EXPECT_EQ(peer->uidlToDelete, b);
    f.Second({peer.get()});
    EXPECT_EQ(f.box->TakePop(),
              (std::vector<std::string>{"<connect>", "USER box@kvtest.test", "PASS secret", "UIDL",
                                        "DELE 1", "QUIT"}));
    EXPECT_TRUE(peer->desktop.Logged("UidlToDelete: " + b));
    EXPECT_TRUE(peer->desktop.Logged("Pop: Deleting the UIDL " + b));
    EXPECT_TRUE(peer->desktop.Logged("Delete msg nmb1"));
    EXPECT_EQ(f.box->Uidls(), std::vector<std::string>{own});

    // A UIDL that is no longer in the box is dropped without a DELE.
    peer->uidlToDelete = "uid-gone";
    f.Second({peer.get()});
    EXPECT_EQ(CountStarting(f.box->TakePop(), "DELE"), 0u);
    EXPECT_TRUE(peer->uidlToDelete.empty());

    // Sign-out: the own mail goes; the wait ends when the session is over.
    peer->signOutShown = true;
    ASSERT_TRUE(peer->run->BeginSignOut());
    EXPECT_FALSE(peer->run->SignOutDone());
    EXPECT_TRUE(kvtest::WaitFor(*f.loop, [&] { return peer->run->SignOutDone(); }));
    peer->run->EndSignOut();
    EXPECT_TRUE(peer->myMailUidl.empty());
    EXPECT_TRUE(f.box->Uidls().empty());
    EXPECT_EQ(CountStarting(f.box->TakePop(), "DELE 1"), 1u);

    // Nothing to delete: the caller does not wait.
    EXPECT_FALSE(peer->run->BeginSignOut());
    EXPECT_TRUE(peer->run->SignOutDone());
}

TEST(PopRun, NoAddressMailIsSentDuringTheSignOut) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    f.box->Add(AddressMail("127.0.0.1:7001"));
    f.Second({peer.get()});
    ASSERT_TRUE(peer->signedIn);
    f.box->TakeSmtp();

    // An address mail waiting to be sent when the sign-out begins never reaches the box.
    peer->pendingMailBody = kv::AddressMailBody(peer->Own());
    peer->lastSendTryTime = -1000;
    peer->signOutShown = true;
    ASSERT_TRUE(peer->run->BeginSignOut());
    EXPECT_TRUE(kvtest::WaitFor(*f.loop, [&] { return peer->run->SignOutDone(); }));
    f.Seconds(3, {peer.get()});
    peer->run->EndSignOut();
    EXPECT_TRUE(f.box->TakeSmtp().empty());
    EXPECT_TRUE(f.box->Uidls().empty());
    EXPECT_TRUE(peer->pendingMailBody.empty());
}

TEST(PopRun, PopErrorsAbortTheSessionAndKeepTheKnownMessages) {
    struct Case {
        const char* refuse;  // POP command answered "-ERR"
        std::vector<std::string> commands;
        int updates;            // node lists merged by the broken session
        std::size_t retrAgain;  // messages the next check fetches
    };
    const std::vector<std::string> start = {"<connect>", "USER box@kvtest.test", "PASS secret"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), start.begin(), start.end());
        return more;
    };
    const Case cases[] = {
        {"PASS", start, 0, 3},
        {"UIDL", with({"UIDL"}), 0, 3},
        // A message fetched before the failure is not fetched again.
        {"RETR 2", with({"UIDL", "RETR 3", "RETR 2"}), 0, 2},
        // A marked message leaves the known ones when its DELE is sent: the foreign one is
        // fetched again, and deleted then.
        {"DELE", with({"UIDL", "RETR 3", "RETR 2", "RETR 1", "DELE 2"}), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        Fixture f;
        auto peer = f.MakePeer("7001");
        peer->lastSentTime = 1;  // the own mail went out already: no SMTP in this test
        f.box->Add(AddressMail("127.0.0.1:7002"));
        f.box->Add(kForeignMail);
        f.box->Add(AddressMail("127.0.0.1:7003"));
        f.box->Set(PopRefuse(c.refuse));
        f.Second({peer.get()});
        EXPECT_EQ(f.box->TakePop(), c.commands);
        EXPECT_TRUE(peer->desktop.Logged("-ERR refused by the test"));  // the server's line
        EXPECT_FALSE(peer->desktop.Logged("POP Quit"));
        EXPECT_EQ(peer->updates, c.updates);
        EXPECT_EQ(peer->lastScanTime, 5001);      // stamped at the start only
        EXPECT_EQ(f.box->Messages().size(), 3u);  // nothing deleted by a broken session

        // The next check comes by the 10-second rule and finds what the first one did not.
        f.box->Set({});
        f.Seconds(10, {peer.get()});
        EXPECT_EQ(CountStarting(f.box->TakePop(), "<connect>"), 0u);
        f.Second({peer.get()});
        EXPECT_EQ(CountStarting(f.box->TakePop(), "RETR"), c.retrAgain);
        EXPECT_EQ(peer->nodeList, (std::vector<std::string>{"127.0.0.1:7002", "127.0.0.1:7003"}));
        EXPECT_EQ(f.box->Messages().size(), 2u);  // the foreign one is gone
    }
}

TEST(PopRun, SilentPopServerIsDeadAfterThirtySecondsEvenWithADeletionWaiting) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    f.box->Set(PopSilent());
    f.clock.Advance(1000);
    peer->run->Tick();  // the server will say nothing
    f.WaitPopConnections(1);
    EXPECT_TRUE(peer->run->PopBusy());

    // A deletion asked for while the session hangs neither starts a second session nor
    // keeps the hanging one alive.
    peer->uidlToDelete = "uid7";
    for (int s = 0; s < 30; ++s) {
        f.clock.Advance(1000);
        peer->run->Tick();
    }
    EXPECT_FALSE(peer->desktop.Logged("POP Dead"));
    EXPECT_FALSE(peer->desktop.LoggedStart("UidlToDelete"));
    f.clock.Advance(1000);
    peer->run->Tick();
    EXPECT_EQ(peer->desktop.Count("POP Dead"), 1);
    EXPECT_FALSE(peer->run->PopBusy());
    EXPECT_FALSE(peer->desktop.Logged("Connection aborted on request"));  // abort not logged

    // The next tick takes up the deletion (the server now answers).
    f.box->Set({});
    f.Second({peer.get()});
    EXPECT_TRUE(peer->desktop.Logged("UidlToDelete: uid7"));
    EXPECT_TRUE(peer->uidlToDelete.empty());
}

TEST(PopRun, UnreachablePopServerIsLoggedAndRetriedByTheTenSecondRule) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    peer->settings.PopPort = std::to_string(kvtest::UnusedPort());
    f.Second({peer.get()});
    EXPECT_TRUE(peer->desktop.LoggedStart("can't connect"));
    EXPECT_FALSE(peer->run->PopBusy());
    EXPECT_EQ(peer->updates, 0);
    f.Seconds(10, {peer.get()});
    EXPECT_EQ(CountStarting(peer->desktop.log, "5001 Connect to POP server"), 1u);
    EXPECT_FALSE(peer->desktop.LoggedStart("5011 Connect to POP server"));
    f.Second({peer.get()});
    EXPECT_TRUE(peer->desktop.LoggedStart("5012 Connect to POP server"));

    // No own address, not online, or the sign-out window shown: no check at all.
    Fixture g;
    auto idle = g.MakePeer("7001");
    idle->myIP.clear();
    g.Seconds(12, {idle.get()});
    idle->myIP = "127.0.0.1";
    idle->online = false;
    g.Seconds(12, {idle.get()});
    idle->online = true;
    idle->signOutShown = true;
    g.Seconds(12, {idle.get()});
    EXPECT_TRUE(g.box->TakePop().empty());
    EXPECT_TRUE(idle->desktop.log.empty());
}

TEST(PopRun, SmtpFailuresKeepTheMailForARetryAfterAMinute) {
    struct Case {
        Mailbox::Switches sw;
        const char* logged;
    };
    const Case cases[] = {
        {SmtpRefuse("MAIL FROM"), "554 5.7.1 refused by the test"},
        {SmtpRefuse("HELO"), "554 5.7.1 refused by the test"},
        {SmtpSilent(), "SMTP Dead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        Fixture f;
        auto peer = f.MakePeer("7001");
        f.Second({peer.get()});  // the empty box: a mail to send
        ASSERT_FALSE(peer->pendingMailBody.empty());
        f.box->Set(c.sw);
        f.clock.Advance(1000);
        peer->run->Tick();  // the send starts
        const std::int64_t tried = f.clock.Seconds();
        if (c.sw.smtpSilent) {
            peer->online = false;  // no mailbox checks meanwhile: every tick reaches the SMTP rule
            // No answer: given up after more than 30 seconds without progress.
            EXPECT_TRUE(kvtest::WaitFor(*f.loop, [&] { return f.smtp.Connections() == 1; }));
            EXPECT_TRUE(peer->run->SmtpBusy());
            for (int s = 0; s < 30; ++s) {
                f.clock.Advance(1000);
                peer->run->Tick();
                f.loop->ProcessEvents(0);
            }
            EXPECT_FALSE(peer->desktop.Logged("SMTP Dead"));
            f.clock.Advance(1000);
            peer->run->Tick();
            EXPECT_FALSE(peer->run->SmtpBusy());
            peer->online = true;
        } else {
            f.Settle({peer.get()});
        }
        EXPECT_EQ(peer->desktop.Count(c.logged), 1);
        EXPECT_FALSE(peer->desktop.Logged("Successful address sending"));
        EXPECT_FALSE(peer->pendingMailBody.empty());
        EXPECT_EQ(peer->lastSentTime, 0);
        EXPECT_TRUE(f.box->Messages().empty());

        // Tried again more than 60 seconds after the last try, and then it goes through.
        f.box->Set({});
        f.box->TakeSmtp();
        while (f.clock.Seconds() < tried + 60) f.Second({peer.get()});
        EXPECT_TRUE(f.box->TakeSmtp().empty());
        f.Second({peer.get()});
        EXPECT_TRUE(peer->desktop.Logged("Successful address sending"));
        EXPECT_TRUE(peer->pendingMailBody.empty());
        f.Seconds(6, {peer.get()});
        EXPECT_TRUE(peer->signedIn);
        EXPECT_EQ(f.box->Messages().size(), 1u);
    }
}

TEST(PopRun, SmtpAuthenticationFollowsTheSetting) {
    for (const bool auth : {false, true}) {
        SCOPED_TRACE(auth);
        Fixture f;
        auto peer = f.MakePeer("7001", "Eve\r\nBcc: all@elsewhere");
        peer->settings.SmtpAuth = auth;
        f.Second({peer.get()});
        f.Second({peer.get()});
        const auto smtp = f.box->TakeSmtp();
        ASSERT_GE(smtp.size(), 2u);
        if (auth) {
            EXPECT_EQ(smtp[1].substr(0, 5), "EHLO ");
            ASSERT_GE(smtp.size(), 5u);
            EXPECT_EQ(smtp[2], "AUTH LOGIN");
            EXPECT_EQ(smtp[3], kv::Base64Encode("kvpeer"));
            EXPECT_EQ(smtp[4], kv::Base64Encode("mailpass"));
        } else {
            EXPECT_EQ(smtp[1].substr(0, 5), "HELO ");
            EXPECT_EQ(CountStarting(smtp, "AUTH"), 0u);
        }
        ASSERT_EQ(f.box->Messages().size(), 1u);
        const auto lines = SplitCrLf(f.box->Messages()[0].text);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Subject: Eve  Bcc: all@elsewhere: Korvanta Net Peer configuration"),
                  1);
        EXPECT_EQ(CountStarting(lines, "Bcc:"), 0u);
    }
}

TEST(PopRun, UntrustedMailboxContentIsBounded) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    // A long message whose tags come after the kept part is foreign; one whose tags come
    // first is read, whatever follows.
    const std::string filler(70'000, 'x');
    const std::string late =
        f.box->Add("Subject: big\r\n\r\n" + filler + "\r\n" + AddressMail("127.0.0.1:7002"));
    f.box->Add(AddressMail("127.0.0.1:7003") + filler + "\r\n");
    const std::size_t extra = kv::kMaxRetrievalsPerCheck + 3;
    for (std::size_t i = 0; i < extra; ++i) f.box->Add(kForeignMail);

    // The first check fetches the newest kMaxRetrievalsPerCheck messages only.
    f.Second({peer.get()});
    auto commands = f.box->TakePop();
    EXPECT_EQ(CountStarting(commands, "RETR"), kv::kMaxRetrievalsPerCheck);
    EXPECT_EQ(CountStarting(commands, "DELE"), kv::kMaxRetrievalsPerCheck);
    EXPECT_EQ(f.box->Messages().size(), 5u);

    // The own mail goes out; the next check fetches it and the rest.
    f.Seconds(7, {peer.get()});
    EXPECT_TRUE(peer->signedIn);
    commands = f.box->TakePop();
    EXPECT_EQ(CountStarting(commands, "RETR"), 6u);
    EXPECT_EQ(peer->nodeList, std::vector<std::string>{"127.0.0.1:7003"});
    const auto left = f.box->Uidls();
    EXPECT_EQ(std::count(left.begin(), left.end(), late), 0);
    EXPECT_EQ(left.size(), 1u + 1u);  // 7003's mail and the own one sent meanwhile
}

TEST(PopRun, PeersThatSignInAtTheSameTimeMeetThroughTheSlowRescan) {
    Fixture f;
    auto a = f.MakePeer("7001", "A");
    auto b = f.MakePeer("7002", "B");
    // A signs in alone: its check finds only its own mail.
    f.Seconds(8, {a.get()});
    ASSERT_TRUE(a->signedIn);
    const std::int64_t signedInAt = f.clock.Seconds();
    EXPECT_TRUE(a->nodeList.empty());
    // B starts while A's last check is already over: B finds A, A would never find B.
    f.Seconds(8, {a.get(), b.get()});
    ASSERT_TRUE(b->signedIn);
    EXPECT_EQ(b->nodeList, std::vector<std::string>{"127.0.0.1:7001"});
    EXPECT_TRUE(a->nodeList.empty());

    // About a minute after signing in A checks again and finds B, without fetching its own
    // mail again; then every five minutes.
    a->desktop.log.clear();
    while (f.clock.Seconds() < signedInAt + 60) f.Second({a.get(), b.get()});
    EXPECT_TRUE(a->nodeList.empty());
    f.Second({a.get(), b.get()});
    EXPECT_EQ(a->nodeList, std::vector<std::string>{"127.0.0.1:7002"});
    EXPECT_EQ(a->desktop.Count("Retrieve 2"), 1);
    EXPECT_EQ(a->desktop.Count("Retrieve 1"), 0);
    EXPECT_TRUE(a->signedIn);
    const std::size_t checks = CountStarting(a->desktop.log, "Pop session opened");
    f.Seconds(300, {a.get(), b.get()});
    EXPECT_EQ(CountStarting(a->desktop.log, "Pop session opened"), checks);
    f.Second({a.get(), b.get()});
    EXPECT_EQ(CountStarting(a->desktop.log, "Pop session opened"), checks + 1);
    EXPECT_EQ(f.box->Messages().size(), 2u);  // one mail each

    // A's mail was deleted by another peer: A's next check sends it once more.
    f.box->Remove({a->myMailUidl});
    f.Seconds(301, {a.get()});
    EXPECT_TRUE(a->desktop.Logged("Own address mail is gone"));
    EXPECT_FALSE(a->signedIn);
    f.Seconds(7, {a.get()});
    EXPECT_TRUE(a->signedIn);
    EXPECT_EQ(f.box->Messages().size(), 2u);
    EXPECT_EQ(a->desktop.Count("Successful address sending"), 1);  // since the log was cleared
}

TEST(PopRun, PluggedIntoAnInstallationItMergesNodesAndForgetsDeadPeers) {
    Fixture f;
    const std::string b = f.box->Add(AddressMail("127.0.0.1:7002"));
    f.box->Add(AddressMail("127.0.0.1:7003"));
    kvtest::TestInstallation inst(
        *f.loop, f.clock, "alice", 7001,
        "ConnectionMethod=0\nIntranet=1\nMailAddr=box@kvtest.test\nPopHost=127.0.0.1\nPopPort=" +
            f.pop.PortText() + "\nPopPswd=" + kv::EncodePswd("secret") +
            "\nSmtpHost=127.0.0.1\nSmtpPort=" + f.smtp.PortText() + "\nSmtpUser=kvpeer\n");
    {
        kv::InstallationMail mail(*inst);
        EXPECT_EQ(inst->Discovery(0), &mail.Exchange());
        inst->Runtime().Online = true;
        inst->Runtime().MyIP = "127.0.0.1";
        f.clock.Advance(1000);
        mail.Exchange().Tick();
        EXPECT_TRUE(kvtest::WaitFor(*f.loop, [&] { return !mail.Exchange().Busy(); }));
        EXPECT_TRUE(inst->Peers().IsListed("127.0.0.1:7002"));
        EXPECT_TRUE(inst->Peers().IsListed("127.0.0.1:7003"));
        EXPECT_FALSE(inst->Runtime().PendingMailBody.empty());  // its own mail is missing

        // A peer the connection manager gives up: its mail is the next to delete.
        inst->ForgetDeadPeer("127.0.0.1", "7002");
        EXPECT_EQ(inst->Runtime().UidlToDelete, b);
    }
    EXPECT_EQ(inst->Discovery(0), nullptr);
}

}  // namespace
