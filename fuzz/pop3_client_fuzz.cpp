// The POP3 client fed an arbitrary server answer stream over a real connection on 127.0.0.1:
// it signs in, lists the UIDLs, retrieves and deletes message 1 and quits, going on while the
// answers let it. The pure reply readers get every line of the stream too. Besides not
// crashing: every command ends in exactly one request-done event, lines handed out stay within
// the line bound, and a negative answer
// reports the server's line.
#include <memory>
#include <string>

#include "FuzzChunks.h"
#include "LoopbackServer.h"
#include "net/MailMessage.h"
#include "net/Pop3Client.h"
#include "platform/EventLoop.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    if (size > 64 * 1024) return 0;
    const std::string_view answer = kvfuzz::AsText(data, size);
    for (const std::string& line : kv::SplitLines(answer)) {
        (void)kv::IsPop3Ok(line);
        (void)kv::Pop3Unstuff(line);
        if (const auto uidl = kv::ParseUidlLine(line)) (void)uidl->number;
    }

    kvfuzz::LoopbackWorld& w = kvfuzz::SharedLoopbackWorld();
    auto pop = std::make_unique<kv::Pop3Client>(*w.loop);
    pop->SetHost("127.0.0.1");
    pop->SetPort(w.server.PortText());
    pop->SetUserName("fuzz");
    pop->SetPassword("secret");
    bool finished = false;
    int started = 1;
    int done = 0;
    pop->OnUidlLine = [&] {
        Check(pop->CurrentUidl().size() <= kv::kMailMaxLine, "a UIDL within the line bound");
    };
    pop->OnMessageLine = [&] {
        Check(pop->LastResponse().size() <= kv::kMailMaxLine, "a message line within the bound");
    };
    pop->OnRequestDone = [&](kv::Pop3Request request, int error) {
        ++done;
        Check(done == started, "one request-done per command");
        if (error == kv::kPop3ErrorReply)
            Check(pop->ErrorMessage() == pop->LastResponse(),
                  "a refusal reports the server's line");
        if (error != 0 || request == kv::Pop3Request::kQuit) {
            finished = true;
            return;
        }
        bool ok = false;
        switch (request) {
            case kv::Pop3Request::kOpen:
                pop->SetMsgNum(0), ok = pop->Uidl();
                break;
            case kv::Pop3Request::kUidl:
                pop->SetMsgNum(1), ok = pop->Retr();
                break;
            case kv::Pop3Request::kRetr:
                ok = pop->Dele();
                break;
            default:
                ok = pop->Quit();
                break;
        }
        Check(ok, "the next command starts after request-done");
        ++started;
    };
    Check(pop->Open(), "open starts");
    w.server.Serve(*w.loop, answer, [&] { return finished; });
    if (!finished) pop->Abort();
    Check(finished || done == started, "the command ended");
    pop.reset();
    w.loop->ProcessEvents(0);
    return 0;
}
