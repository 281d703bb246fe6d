// Network clients from the command line: an HTTP GET, a POP3 mailbox listing/retrieval/
// deletion and sending one mail over SMTP. Each step waits at most 30 seconds.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Commands.h"
#include "net/HttpClient.h"
#include "net/Pop3Client.h"
#include "net/SmtpClient.h"
#include "platform/EventLoop.h"
#include "platform/Text.h"

namespace kvtool {
namespace {

// Per-step limit used by WaitStep and quoted in the timeout messages.
constexpr int kStepSeconds = 30;

// Runs the loop until done() holds or the step's time is up; false when it is up.
bool WaitStep(kv::EventLoop& loop, const std::function<bool()>& done) {
    // The deadline is fixed at entry. done() is checked before each turn, so a step that has
    // already finished returns true without processing events.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStepSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop.ProcessEvents(100);
    }
    return true;
}

bool ParseNumber(const std::string& text, int& number) {
    try {
        std::size_t used = 0;
        // stoi throws on text with no number or out of int range, which is caught below. used must
        // cover all the text, so "12x" (2 of 3 characters used) fails; the number must also be
        // positive.
        number = std::stoi(text, &used);
        return used == text.size() && number > 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

int CmdHttpGet(const Args& args) {
    // Exactly one argument, the URL.
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kvtool httpget URL\n");
        return 2;
    }
    auto loop = kv::MakeEventLoop();
    kv::HttpClient client(*loop);
    client.SetUrl(args[0]);
    bool done = false;
    int error = 0;
    // The callback only records completion and the error code; WaitStep polls the done flag.
    client.OnRequestDone = [&](kv::HttpRequest, int e) {
        done = true;
        error = e;
    };
    std::string startError;
    // When the request cannot start, GetAsync fails at once with its message in startError, and
    // nothing is waited for.
    if (!client.GetAsync(&startError)) {
        std::fprintf(stderr, "%s\n", startError.c_str());
        return 1;
    }
    // On timeout the request is aborted, but whatever body arrived is still written to stdout,
    // with the status code and reason on stderr.
    if (!WaitStep(*loop, [&] { return done; })) client.Abort();
    WriteStdout(client.Body());
    std::fprintf(stderr, "%d %s\n", client.StatusCode(), client.ReasonPhrase().c_str());
    // Exit 1 whenever the completion callback reported a nonzero error.
    return error == 0 ? 0 : 1;
}

int CmdPop3(const Args& args) {
    enum class Action { kList, kRetr, kDele } action = Action::kList;
    int number = 0;
    // Six arguments select retrieval or deletion only with a positive number. Six with a bad
    // number reach the usage branch, since otherwise exactly four are required.
    if (args.size() == 6 && (args[4] == "--retr" || args[4] == "--dele") &&
        ParseNumber(args[5], number)) {
        action = args[4] == "--retr" ? Action::kRetr : Action::kDele;
    } else if (args.size() != 4) {
        std::fprintf(stderr, "usage: kvtool pop3 HOST PORT USER PASSWORD [--retr N | --dele N]\n");
        return 2;
    }
    auto loop = kv::MakeEventLoop();
    kv::Pop3Client pop(*loop);
    pop.SetHost(args[0]);
    pop.SetPort(args[1]);
    pop.SetUserName(args[2]);
    pop.SetPassword(args[3]);
    bool done = false;
    int error = 0;
    pop.OnRequestDone = [&](kv::Pop3Request, int e) {
        done = true;
        error = e;
    };
    // The listing prints each message number and its unique id as one line on stdout.
    pop.OnUidlLine = [&] {
        std::printf("%d %s\n", pop.CurrentMsgNum(), pop.CurrentUidl().c_str());
    };
    // Each line of a retrieved message goes out as soon as it arrives.
    pop.OnMessageLine = [&] { WriteStdout(pop.LastResponse() + "\n"); };
    // Runs one command to its end; false (message printed) when it failed.
    auto step = [&](bool (kv::Pop3Client::*command)()) {
        // done is reset before each command, so the previous command's completion cannot end this
        // wait.
        done = false;
        // A false return means the command could not be started; its error text is printed and no
        // wait happens.
        if (!(pop.*command)()) {
            std::fprintf(stderr, "%s\n", pop.ErrorMessage().c_str());
            return false;
        }
        if (!WaitStep(*loop, [&] { return done; })) {
            pop.Abort();
            std::fprintf(stderr, "POP3 server did not answer in %d seconds\n", kStepSeconds);
            return false;
        }
        if (error != 0) std::fprintf(stderr, "%s\n", pop.ErrorMessage().c_str());
        return error == 0;
    };
    if (!step(&kv::Pop3Client::Open)) return 1;
    // The number matters only for retrieval and deletion; listing passes 0.
    pop.SetMsgNum(action == Action::kList ? 0 : number);
    bool ok = true;
    switch (action) {
        case Action::kList:
            ok = step(&kv::Pop3Client::Uidl);
            break;
        case Action::kRetr:
            ok = step(&kv::Pop3Client::Retr);
            break;
        case Action::kDele:
            ok = step(&kv::Pop3Client::Dele);
            break;
    }
    // stdout is flushed before QUIT so all listed or retrieved text is out whatever the outcome.
    std::fflush(stdout);
    // QUIT makes a deletion final.
    if (!ok || !step(&kv::Pop3Client::Quit)) {
        // The || skips QUIT when the action failed; either way the connection is aborted and the
        // exit code is 1.
        pop.Abort();
        return 1;
    }
    return 0;
}

int CmdSmtp(const Args& args) {
    // Authentication applies only with exactly eight arguments and "--auth" at index 5. Any count
    // other than five or that form gives the usage text.
    const bool auth = args.size() == 8 && args[5] == "--auth";
    if (args.size() != 5 && !auth) {
        std::fprintf(stderr,
                     "usage: kvtool smtp HOST PORT FROM TO SUBJECT [--auth USER PASSWORD] "
                     "< body\n");
        return 2;
    }
    auto loop = kv::MakeEventLoop();
    kv::SmtpClient smtp(*loop);
    smtp.SetHost(args[0]);
    smtp.SetPort(args[1]);
    smtp.SetFromName(args[2]);
    // The single TO argument is both the envelope recipient and the header's To.
    smtp.SetRecipients({args[3]});
    smtp.Header().from = args[2];
    smtp.Header().to = args[3];
    smtp.Header().subject = args[4];
    if (auth) {
        smtp.SetAuthType(kv::SmtpAuth::kLogin);
        smtp.SetUserName(args[6]);
        smtp.SetPassword(args[7]);
    }
    // The body is read from stdin and split into lines before any connection is made.
    smtp.SetMessageLines(kv::SplitLines(ReadStdin()));
    bool done = false;
    int error = 0;
    smtp.OnRequestDone = [&](kv::SmtpRequest, int e) {
        done = true;
        error = e;
    };
    auto step = [&](bool (kv::SmtpClient::*command)()) {
        done = false;
        if (!(smtp.*command)()) {
            std::fprintf(stderr, "%s\n", smtp.ErrorMessage().c_str());
            return false;
        }
        if (!WaitStep(*loop, [&] { return done; })) {
            smtp.Abort();
            std::fprintf(stderr, "SMTP server did not answer in %d seconds\n", kStepSeconds);
            return false;
        }
        if (error != 0) std::fprintf(stderr, "%s\n", smtp.ErrorMessage().c_str());
        return error == 0;
    };
    // Open must succeed before Mail is tried, since the || short-circuits. Either failure aborts
    // with exit 1.
    if (!step(&kv::SmtpClient::Open) || !step(&kv::SmtpClient::Mail)) {
        smtp.Abort();
        return 1;
    }
    // The server's last response after the mail step goes to stderr.
    std::fprintf(stderr, "%s\n", smtp.LastResponse().c_str());
    if (!step(&kv::SmtpClient::Quit)) {
        smtp.Abort();
        return 1;
    }
    return 0;
}

}  // namespace kvtool
