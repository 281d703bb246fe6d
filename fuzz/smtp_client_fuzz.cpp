// The SMTP client fed an arbitrary server answer stream over a real connection on 127.0.0.1:
// it signs on (EHLO and AUTH LOGIN), sends one address mail to two recipients and quits,
// going on while the answers let it. The multi-line reply reader gets every line of the stream
// too. Besides not crashing: every command ends in exactly one request-done event, and a
// refusal with a reply code reports the server's line.
#include <memory>
#include <string>

#include "FuzzChunks.h"
#include "LoopbackServer.h"
#include "net/MailMessage.h"
#include "net/SmtpClient.h"
#include "platform/EventLoop.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    if (size > 64 * 1024) return 0;
    const std::string_view answer = kvfuzz::AsText(data, size);
    kv::SmtpReply reply;
    for (const std::string& line : kv::SplitLines(answer)) {
        if (reply.Add(line)) {
            Check(!reply.Empty() && reply.Code() >= 0 && reply.Code() <= 999, "a reply code");
            reply.Clear();
        }
    }

    kvfuzz::LoopbackWorld& w = kvfuzz::SharedLoopbackWorld();
    auto smtp = std::make_unique<kv::SmtpClient>(*w.loop);
    smtp->SetHost("127.0.0.1");
    smtp->SetPort(w.server.PortText());
    smtp->SetSignOn("fuzz.example");
    smtp->SetAuthType(kv::SmtpAuth::kLogin);
    smtp->SetUserName("fuzz");
    smtp->SetPassword("secret");
    smtp->SetFromName("fuzz@example.org");
    smtp->SetRecipients({"box@example.org", "other@example.org"});
    smtp->Header().from = "fuzz@example.org";
    smtp->Header().to = "box@example.org";
    smtp->Header().subject = "fuzz: Korvanta Net Peer configuration";
    smtp->SetMessageLines({"line one", ".", "..two", ""});
    smtp->SetTimeSource([] { return std::time_t{1'700'000'000}; });
    bool finished = false;
    int started = 1;
    int done = 0;
    smtp->OnRequestDone = [&](kv::SmtpRequest request, int error) {
        ++done;
        Check(done == started, "one request-done per command");
        // An unexpected reply is reported with the server's line (which may be empty), apart
        // from a refused EHLO, which has a text of its own.
        if (error >= 200 && error <= 599 && smtp->ErrorMessage() != "500 ESMTP not supported.")
            Check(smtp->ErrorMessage() == smtp->LastResponse(), "a refusal reports the line");
        if (error != 0 || request == kv::SmtpRequest::kQuit) {
            finished = true;
            return;
        }
        const bool ok = request == kv::SmtpRequest::kOpen ? smtp->Mail() : smtp->Quit();
        Check(ok, "the next command starts after request-done");
        ++started;
    };
    Check(smtp->Open(), "open starts");
    w.server.Serve(*w.loop, answer, [&] { return finished; });
    if (!finished) smtp->Abort();
    Check(finished || done == started, "the command ended");
    smtp.reset();
    w.loop->ProcessEvents(0);
    return 0;
}
