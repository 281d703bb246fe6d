// The mail-based address exchange (TfPopRun): a hidden component that uses one shared mailbox
// as the peers' meeting point. Every peer reads the mailbox over POP3; a peer that does not
// find its own current adpo there mails it to the box over SMTP; the adpos found in the other
// peers' address mails become the node list. A message that carries no adpo is deleted.
//
// The main controller calls Tick once a second while ConnectionMethod is 0 (also while the
// sign-out window is shown). Every POP3 and SMTP step is asynchronous: the step to run when
// the client's request completes is recorded when the request starts. Periods compare
// "now - stamp > period" in whole seconds (Clock::Seconds).
//
// Beyond the exchange as the Windows peers run it, these faults are mended here:
//  - Two peers that start together may each miss the other's mail (it arrives after their
//    last check) and, once signed in, never check again. So a signed-in peer checks the box
//    again about a minute after it signed in and then every five minutes, merging new nodes
//    as usual. Known messages are not fetched again, so such a check costs one UIDL listing.
//    When one of these checks finds the own mail gone (another peer deleted it), one new
//    address mail is sent.
//  - A session whose server went silent is given up after 30 seconds even while a deletion
//    is waiting or a check is due: those rules wait for an idle client instead of restamping
//    the activity time of the running session.
//  - Mail content is untrusted input: at most kMaxUidlEntries messages of a listing are
//    considered, at most kMaxRetrievalsPerCheck are fetched per check (the rest at the next
//    one), a message's text is kept up to kMaxMessageText bytes, and an adpo is taken only
//    when its scrambled form has kMinAdpoCode to kMaxAdpoCode characters and it unscrambles
//    to printable text holding a ":". Anything else counts as a foreign mail.
//  - MyName goes into the Subject header with CR and LF replaced by blanks.
//
// Typical wiring (the installation owns the values and implements MailHost):
//     TfPopRun mail(host, desktop, loop, clock, MailSharedOf(runtime));
//     controller (DiscoveryClient): mail.Tick() every second, and at sign-out
//         if (mail.BeginSignOut()) { wait until mail.SignOutDone() or Skip; } mail.EndSignOut();
//     connection manager: mail.RemoveDeadPeer(address, port) for a peer it gives up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DiscoveryClient.h"

namespace kv {

class Clock;
class EventLog;
class EventLoop;
class Pop3Client;
class SmtpClient;
struct RuntimeState;
struct Settings;

// Bounds on what is taken from the mailbox.
inline constexpr std::size_t kMaxUidlEntries = 5000;        // listing lines considered
inline constexpr std::size_t kMaxUidlLength = 256;          // longer UIDLs are skipped
inline constexpr std::size_t kMaxRetrievalsPerCheck = 100;  // RETRs in one check
inline constexpr std::size_t kMaxMessageText = 64 * 1024;   // bytes of a message kept
inline constexpr std::size_t kMinAdpoCode = 8;              // scrambled adpo length
inline constexpr std::size_t kMaxAdpoCode = 128;

// The texts of the address mail.
inline constexpr const char* kAddressMailSubjectTail = ": Korvanta Net Peer configuration";
inline constexpr const char* kAddressMailIntro =
    "This is an automatically generated message by a Korvanta Net peer!";
inline constexpr const char* kAddressMailOutro = "PLEASE DON'T DELETE IT!";

// The subject of the address mail: MyName (CR and LF made blanks) + ": Korvanta Net Peer
// configuration".
std::string AddressMailSubject(std::string_view myName);
// The body of the address mail for an adpo, as held while waiting to be sent: six lines, each
// ended by CR: the intro, an empty line, "482915marovelski/" + EncodePswd(adpo) +
// "kelmaris7731/", an empty line, the outro, an empty line.
std::string AddressMailBody(std::string_view adpo);
// A body held with CR line ends split into its lines (each CR ends a line; text after the last
// CR is a line of its own). LF bytes are dropped, so a line never carries a line break.
std::vector<std::string> MailBodyLines(std::string_view body);
// The adpo of a message (its lines joined without line ends): the tagged field with an empty
// name, unscrambled; empty when the message carries none (see the bounds above).
std::string AdpoOfMessage(std::string_view text);

// What the mail exchange needs from its installation.
class MailHost {
  public:
    virtual ~MailHost() = default;
    // The current settings (the mail keys, MyName, MyPort), read at every use so that new
    // settings take effect at the next session.
    virtual const Settings& MailSettings() const = 0;
    // Merges NodeList into the peer list (the connection manager's UpdatePeerList).
    virtual void UpdatePeerList() = 0;
};

// The runtime values the mail exchange shares with the main controller and the connection
// manager. They live in the installation; the component holds references. The controller's
// reset clears MyMailUidl, UidlToDelete, PendingMailBody, SignedIn, LastSentTime and
// LastScanTime.
struct MailShared {
    const bool& Online;                  // a connection was detected
    const std::string& MyIP;             // own address; empty while unknown
    const bool& SignOutShown;            // the sign-out wait runs (no check is started then)
    bool& SignedIn;                      // the own address mail is in the mailbox
    std::int64_t& LastScanTime;          // Seconds of the last mailbox check
    std::string& MyMailUidl;             // UIDL of the message carrying the own adpo
    std::string& UidlToDelete;           // UIDL of one message to delete at the next chance
    std::string& PendingMailBody;        // the address mail waiting to be sent; empty: none
    std::int64_t& LastSentTime;          // last successful send; 0 = not sent since the reset
    std::int64_t& LastSendTryTime;       // last attempt to send PendingMailBody
    std::vector<std::string>& NodeList;  // adpos of the other peers from the last check
};

// The shared values as one installation's runtime values hold them.
MailShared MailSharedOf(RuntimeState& runtime);

// One message seen in the mailbox (TMsgObj).
struct TMsgObj {
    std::string uidl;
    std::string adpo;         // empty: not an address mail
    bool deleteMark = false;  // to be deleted from the server
    int number = 0;           // number in the current session; 0 = not seen in it
};

class TfPopRun final : public DiscoveryClient {
  public:
    // Periods in whole seconds (each "more than").
    static constexpr std::int64_t kDeadSeconds = 30;         // a silent POP or SMTP step
    static constexpr std::int64_t kScanSeconds = 10;         // between checks while not signed in
    static constexpr std::int64_t kSendRetrySeconds = 60;    // between two send attempts
    static constexpr std::int64_t kRescanSeconds = 300;      // between checks while signed in
    static constexpr std::int64_t kFirstRescanSeconds = 60;  // first check after signing in

    // All references must outlive the component.
    TfPopRun(MailHost& host, EventLog& events, EventLoop& loop, const Clock& clock,
             MailShared shared);
    ~TfPopRun() override;
    TfPopRun(const TfPopRun&) = delete;
    TfPopRun& operator=(const TfPopRun&) = delete;

    // The mail tick, once a second.
    void Tick() override;

    // The connection manager gave up a peer: the newest known message carrying its adpo
    // becomes UidlToDelete.
    void RemoveDeadPeer(const std::string& address, const std::string& port);

    // Sign-out: when signed in with a known own mail, sets UidlToDelete = MyMailUidl, runs one
    // tick and returns true; false when there is nothing to delete (the caller then does not
    // wait).
    bool BeginSignOut() override;
    // The sign-out wait is over: no POP step is pending and UidlToDelete is empty.
    bool SignOutDone() const override;
    // After the wait (done or skipped): forgets the own mail's UIDL.
    void EndSignOut() override;

    // A POP session or an SMTP exchange is running.
    bool PopBusy() const;
    bool SmtpBusy() const;
    bool Busy() const { return PopBusy() || SmtpBusy(); }
    const std::vector<std::unique_ptr<TMsgObj>>& KnownMessages() const { return known_; }

  private:
    enum class PopStep { kNone, kSessionOpened, kUidlDone, kNextMessage, kQuitDone };
    enum class SmtpStep { kNone, kServerOpened, kMailSent, kSmtpQuit };
    struct UidlEntry {
        int number = 0;
        std::string uidl;
        bool matched = false;  // a known message has it, or it was deleted in this session
    };

    std::int64_t Now() const;
    std::string OwnAdpo() const;
    bool FullCheckDue(std::int64_t now) const;

    void StartPopSession();
    void PopDone(int error);
    void PopFailed();
    void AbortPop();
    void SessionOpened();
    void UidlDone();
    void NextMessage();
    bool DeleteWanted();
    bool RetrieveNext();
    bool DeletePending();
    void QuitDone();
    void UidlLine();
    void MessageLine();
    void MessageEnd();
    void ProcessMessages();

    void SendMail();
    void SmtpDone(int error);
    void SmtpFailed();
    void AbortSmtp();

    MailHost& host_;
    EventLog& events_;
    const Clock& clock_;
    MailShared shared_;
    std::unique_ptr<Pop3Client> pop_;
    std::unique_ptr<SmtpClient> smtp_;

    std::int64_t lastPopActivity_ = 0;
    std::int64_t lastSmtpActivity_ = 0;
    PopStep popStep_ = PopStep::kNone;
    SmtpStep smtpStep_ = SmtpStep::kNone;
    bool ignorePopDone_ = false;  // our own abort's completion is not a failure to log
    bool ignoreSmtpDone_ = false;

    std::vector<std::unique_ptr<TMsgObj>> known_;
    std::vector<UidlEntry> uidls_;
    bool deletionsPending_ = false;
    bool retrieveWanted_ = false;
    bool rescanCheck_ = false;         // the running full check was started while signed in
    bool firstRescanPending_ = false;  // signed in: one check about a minute later
    std::size_t retrievals_ = 0;       // RETRs in the running check
    std::size_t ignoredUidls_ = 0;     // listing lines not considered in the running session
    int retrieving_ = 0;               // number of the message being retrieved
    std::string retrievingUidl_;       // and its UIDL
    std::string messageText_;
};

}  // namespace kv
