// Writes the seed inputs of the fuzzers into <dir>/<fuzzer>/: real packets and compressed
// blocks made with the engine's own packers, and real answers of the servers the engine talks
// to. Usage: make_seeds <dir> (scripts/fuzz.sh --seeds rewrites fuzz/corpus with it).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/HubProtocol.h"
#include "discovery/uPopRun.h"
#include "protocol/ForAll.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"
#include "protocol/PeersExtensions.h"

namespace fs = std::filesystem;

namespace {

// The folder the seeds go to.
struct SeedFolder {
    // The directory given on the command line; each fuzzer gets its own subfolder under it.
    fs::path root;
    // Makes root/fuzzer first (create_directories leaves an existing folder alone), then writes
    // the bytes in binary mode so CRs and zero bytes stay as given. A file of the same name is
    // replaced, so running the tool again rewrites the corpus in place.
    void operator()(const std::string& fuzzer, const std::string& name,
                    const std::string& bytes) const {
        fs::create_directories(root / fuzzer);
        std::ofstream(root / fuzzer / name, std::ios::binary) << bytes;
    }
};

// Joins the texts in order, each encoded by kv::AppendText, into one packet data with several text
// fields. For example, {"a.txt", "c.txt"} gives rename's old and new names.
std::string Texts(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (const auto t : texts) kv::AppendText(out, t);
    return out;
}

// Packs data under the command code with the given envelope context. Any status other than Ok ends
// the program with exit code 1, so no seed is written from a failed pack.
std::string Packet(std::uint16_t code, const std::string& data, const kv::EnvelopeContext& ctx) {
    kv::PackResult p = kv::Pack(data, code, ctx);
    if (p.status != kv::PackStatus::Ok) {
        std::fprintf(stderr, "cannot pack code %u\n", code);
        std::exit(1);
    }
    return p.packet;
}

// Repeats the sentence until the text reaches at least n characters, then cuts it to exactly n.
// The repeats give the compressor long matches to find.
std::string Prose(std::size_t n) {
    const std::string words = "the peer lists its shared folder and sends a file to the other ";
    std::string out;
    while (out.size() < n) out += words;
    out.resize(n);
    return out;
}

// Each of the four inputs is compressed at levels 0, 1 and 2, which gives twelve seeds named like
// "prose-1". A failed Compress exits with 1.
void CompressorSeeds(const SeedFolder& Seed, kv::MemCmpr& m) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"stored", "short text"},
        {"prose", Prose(600)},
        {"runs", std::string(200, 'a') + std::string(200, 'b') + "abcabcabcabc"},
        {"bytes",
         [] {
             std::string s;
             // Byte values with few runs: i = 8 gives (296 + 1) & 0xFF = 41, and i = 9 gives (333
             // + 1) & 0xFF = 78.
             for (int i = 0; i < 512; ++i) s += static_cast<char>((i * 37 + i / 7) & 0xFF);
             return s;
         }()},
    };
    for (const auto& [name, input] : inputs) {
        for (int level = 0; level < 3; ++level) {
            std::string out;
            if (!m.Compress(input, out, level)) std::exit(1);
            Seed("memcmpr_expand", name + "-" + std::to_string(level), out);
        }
    }
}

// The same Info and folder-list data go out once plain and once with the keyed context, so both
// envelope forms appear. Info's data is two texts, here the name and the port.
void EnvelopeSeeds(const SeedFolder& Seed, const kv::EnvelopeContext& plain,
                   const kv::EnvelopeContext& keyed) {
    std::string info;
    kv::AppendText(info, "alice");
    kv::AppendText(info, "6610");
    Seed("envelope_unpack", "info-plain", Packet(kv::cmd::Info, info, plain));
    Seed("envelope_unpack", "info-keyed", Packet(kv::cmd::Info, info, keyed));
    Seed("envelope_unpack", "list-compressed",
         Packet(kv::cmd::FolderList, Texts({"", Prose(1500), "Photos"}), plain));
    Seed("envelope_unpack", "list-compressed-keyed",
         Packet(kv::cmd::FolderList, Texts({"", Prose(1500), "Photos"}), keyed));
    // Junk bytes come before two whole packets, so the unpacker must get past them and still find
    // both packets.
    Seed("envelope_unpack", "two-packets",
         "noise" + Packet(kv::cmd::Alert, kv::TextData("Hello"), plain) +
             Packet(kv::cmd::Acknowledge, kv::EmptyText(), plain));
}

// Every seed starts with the Info packet as its hello, followed by the commands one session would
// receive. Only the plain context is used here.
void SessionSeeds(const SeedFolder& Seed, const kv::EnvelopeContext& ctx) {
    using namespace kv::cmd;
    auto p = [&](std::uint16_t code, const std::string& data) { return Packet(code, data, ctx); };
    std::string info;
    kv::AppendText(info, "bob");
    kv::AppendText(info, "6611");
    const std::string hello = p(Info, info);
    Seed("peer_session", "chat",
         hello + p(Alert, kv::TextData("Hi there")) + p(WantChat, kv::EmptyText()) +
             p(ChatLine, kv::TextData("How are you?")) + p(ChatDraft, kv::TextData("typing")));
    Seed("peer_session", "login",
         hello + p(Challenge, kv::TextData("challenge-text")) + p(Login, kv::TextData("answer")));
    Seed("peer_session", "nodes",
         hello + p(HaveNodeList, kv::TextData("10.0.0.2:6610\r\n10.0.0.3:6611\r\n")));
    Seed("peer_session", "browse",
         hello + p(WantList, kv::EmptyText()) + p(GiveFolderList, kv::TextData("")) +
             p(GiveFileList, kv::TextData("Photos")) +
             p(GiveFileSet, Texts({"Photos\\", "a.txt"})));
    Seed("peer_session", "manage",
         hello + p(MakeFolder, kv::TextData("Photos")) + p(MakeFile, kv::TextData("")) +
             p(RenameFile, Texts({"a.txt", "c.txt"})) +
             p(DeleteFiles, Texts({"c.txt", "Photos\\2024\\"})));
    // Names that climb with ".." or pass through "escape", which is the name peer_session_fuzz
    // gives a symbolic link from its shared folder to a folder outside it.
    Seed("peer_session", "escape",
         hello + p(GiveFileList, kv::TextData("..")) + p(GiveFileList, kv::TextData("escape")) +
             p(DeleteFiles, Texts({"escape\\keep.txt", "..\\beside.txt"})) +
             p(RenameFile, Texts({"a.txt", "..\\moved.txt"})) +
             p(GiveFileHead, kv::TextData("escape\\keep.txt")));
    Seed("peer_session", "download", hello + p(GiveFileHead, kv::TextData("Photos\\b.jpg")));
    // The upload head: the file name, then 11, the length of the "hello world" body sent below,
    // then two more integers and the target folder.
    std::string head;
    kv::AppendText(head, "up.txt");
    kv::AppendInt(head, 11);
    kv::AppendInt(head, 0x5A2B1C3D);
    kv::AppendInt(head, 0x20);
    kv::AppendText(head, "Photos\\");
    std::string tail;
    kv::AppendInt(tail, 0x0D4A1185);  // CRC-32 of "hello world"
    Seed("peer_session", "upload",
         hello + p(WantUpload, kv::EmptyText()) + p(HaveFileHeadByHim, head) +
             p(FileBodyByHim, "hello world") + p(FileTailByHim, tail));
    // Resume between peers of this program: the offer, a download asked from a part, an
    // upload's answer to the part held, and answers that come out of turn.
    const std::string offer = p(kv::ext::ExtensionOffer, kv::ext::OfferData(kv::ext::AllFeatures));
    Seed("peer_session", "resume-download",
         hello + offer +
             p(kv::ext::ResumeDownload,
               kv::ext::ResumeDownloadData({"Photos\\b.jpg", {1000, 0x12345678u}})));
    Seed("peer_session", "resume-upload",
         hello + offer + p(WantUpload, kv::EmptyText()) + p(HaveFileHeadByHim, head) +
             p(kv::ext::UploadFrom, kv::ext::FromData(0)) + p(FileBodyByHim, "hello world") +
             p(FileTailByHim, tail));
    // Answers that no request asked for. 1 << 40 is 1099511627776, an offset far past any file in
    // the sandbox.
    Seed("peer_session", "resume-answers",
         hello + offer + p(kv::ext::DownloadFrom, kv::ext::FromData(5)) +
             p(kv::ext::PartHeld, kv::ext::PartData({7, 1})) +
             p(kv::ext::UploadFrom, kv::ext::FromData(std::int64_t{1} << 40)));
}

// Content-Length is computed from body.size(), so the header matches the body exactly.
void TextSeeds(const SeedFolder& Seed) {
    // HTTP answers as the hub and the address pages send them.
    const std::string body =
        kv::TagField("status", "ok") + kv::TagField("nodes", "10.0.0.2:6610\n10.0.0.3:6611\n");
    Seed("http_response", "hub-scan",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    Seed("http_response", "no-length",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>1.2.3.4</html>");
    // LF-only line ends and an error status, next to the CRLF answers above.
    Seed("http_response", "not-found", "HTTP/1.0 404 Not Found\nContent-Length: 9\n\nnot found");
    // Hub answers (bodies).
    Seed("hub_answer", "scan", body);
    Seed("hub_answer", "address",
         kv::TagField("status", "ok") + kv::TagField("address", "203.0.113.7"));
    Seed("hub_answer", "peer-list",
         "10.0.0.2:6610\r\n192.168.1.20:7000\n 172.16.0.1:1 \r\nbad line\n");
    // Requests to kvhub.
    Seed("hub_request", "add",
         "GET /hub/kvhub.php?act=add&adpo=10.0.0.2%3A6610 HTTP/1.0\r\nHost: hub\r\n\r\n");
    Seed("hub_request", "scan",
         "GET http://hub:8080/hub/kvhub.php?act=scan HTTP/1.1\r\nHost: hub\r\nUser-Agent: "
         "x\r\n\r\n");
    // A request with bare LF line ends and no Host header.
    Seed("hub_request", "bare-lf", "GET /hub/kvhub.php?act=port&adpo=127.0.0.1:9+x HTTP/1.0\n\n");
    // POP3: a whole session answering USER, PASS, UIDL, RETR, DELE and QUIT.
    const std::string mail = "Subject: bob" + std::string(kv::kAddressMailSubjectTail) +
                             "\r\n\r\n" + std::string(kv::kAddressMailIntro) + "\r\n\r\n" +
                             kv::TagField("", kv::EncodePswd("10.0.0.2:6610")) + "\r\n..dotted\r\n";
    // The answers follow the client's order: greeting, USER, PASS, UIDL (its list ended by a lone
    // "."), RETR, DELE, QUIT. The mail holds a "..dotted" line, which is dot-stuffed.
    Seed("pop3_client", "session",
         "+OK ready\r\n+OK user\r\n+OK logged in\r\n+OK 2 messages\r\n1 uidl-one\r\n2 "
         "uidl-two\r\n.\r\n"
         "+OK message\r\n" +
             mail + ".\r\n+OK deleted\r\n+OK bye\r\n");
    Seed("pop3_client", "refused", "+OK ready\r\n-ERR no such user\r\n");
    // SMTP: EHLO with extensions, AUTH LOGIN, one mail to two recipients, QUIT.
    Seed(
        "smtp_client", "session",
        "220 mail ESMTP\r\n250-mail\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n334 VXNlcm5hbWU6\r\n"
        "334 UGFzc3dvcmQ6\r\n235 ok\r\n250 sender ok\r\n250 ok\r\n251 forwarded\r\n354 go on\r\n"
        "250 queued\r\n221 bye\r\n");
    // Greeting and EHLO succeed, then AUTH is refused, so the session ends early.
    Seed("smtp_client", "refused", "220 mail\r\n250 mail\r\n535 5.7.8 authentication failed\r\n");
    // Address mails as a mailbox holds them.
    Seed("address_mail", "mail", mail);
    Seed("address_mail", "body", kv::AddressMailBody("192.168.1.20:7000"));
    // Settings and rights files.
    Seed("ini_file", "kvnet-con",
         "[Settings]\r\nMyName=alice\r\nMyPort=6610\r\nUseCompression=1\r\n; comment\r\n\r\n"
         "[Last]\r\nLastInAdpo=10.0.0.2:6610\r\n");
    // The kept tasks and the record of temporary files.
    Seed("record_files", "kvnet-tasks",
         "KVNET-TASKS 1\nD\tbob\tPhotos\\\\b.jpg\t/home/u/dl/\tb.jpg\n"
         "U\tbob\t/home/u/a\\tb.txt\tin\\\\\ta\\tb.txt\nX\tbroken\n");
    // Lines with and without a second field, a relative path and a non-temporary name. These are
    // the entries the record_files_fuzz checks must never find kept.
    Seed("record_files", "kvnet-part",
         "/home/u/dl/tfn123.tmp\tdown\n/srv/share/in/tfn1234567.tmp\tin\n/tmp/tfn11.tmp\n"
         "relative/tfn1.tmp\n/home/u/notes.txt\n");
    // (3 << 32) + 5 = 12884901893, an offset that does not fit in 32 bits.
    Seed("record_files", "part", kv::ext::PartData({(std::int64_t{3} << 32) + 5, 0xCAFEF00Du}));
    // LF-only lines, a value that holds '=', a key with blanks around it, two sections differing
    // only in case, and a line with no '='.
    Seed("ini_file", "kvnet-usr",
         "[Default]\nAlert=0\nChat=1\n[bob]\nPassword=x=y\n  Upload = 1 \n[BOB]\nDup=1\nno key "
         "line\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Anything but exactly one argument prints usage and returns 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const SeedFolder seed{argv[1]};
    kv::MemCmpr compressor;
    kv::blowfish::Key cipher{std::string_view("fuzz key")};
    // Designated initializers must follow the members' declared order. Both contexts compress with
    // the one MemCmpr; the keyed one also sets keySet and the cipher.
    const kv::EnvelopeContext plain{.useCompression = true, .compressor = &compressor};
    const kv::EnvelopeContext keyed{
        .useCompression = true, .keySet = true, .cipher = cipher.get(), .compressor = &compressor};
    // The compressor and cipher live until main returns, so every context pointer stays valid
    // through these calls.
    CompressorSeeds(seed, compressor);
    EnvelopeSeeds(seed, plain, keyed);
    SessionSeeds(seed, plain);
    TextSeeds(seed);
    return 0;
}
