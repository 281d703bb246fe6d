// The address-mail reader on an arbitrary retrieved message, as the mail exchange reads it:
// the message lines as POP3 delivers them (un-stuffed), joined, and the adpo taken from them.
// Besides not crashing: a found adpo is printable, holds ":" and comes back from its own
// address mail; body lines never hold a line break.
#include <string>

#include "FuzzChunks.h"
#include "discovery/uPopRun.h"
#include "net/MailMessage.h"
#include "platform/Text.h"
#include "protocol/ForAll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    const std::string_view text = kvfuzz::AsText(data, size);

    // The reader keeps the lines of one message joined without their line ends.
    std::string joined;
    for (const std::string& line : kv::SplitLines(text)) {
        if (line == ".") break;
        const std::string_view unstuffed = kv::Pop3Unstuff(line);
        joined.append(
            unstuffed.substr(0, std::min(unstuffed.size(), kv::kMaxMessageText - joined.size())));
    }
    for (const std::string_view message : {text, std::string_view(joined)}) {
        const std::string adpo = kv::AdpoOfMessage(message);
        if (adpo.empty()) continue;
        Check(adpo.find(':') != std::string::npos, "an adpo holds a colon");
        for (const char c : adpo)
            Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "an adpo is printable");
        std::string mail;
        for (const std::string& line : kv::MailBodyLines(kv::AddressMailBody(adpo))) mail += line;
        Check(kv::AdpoOfMessage(mail) == adpo, "an adpo survives its own address mail");
    }
    for (const std::string& line : kv::MailBodyLines(text))
        Check(line.find_first_of("\r\n") == std::string::npos, "body lines hold no line break");
    return 0;
}
