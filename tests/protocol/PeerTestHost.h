// A PeerHost for session tests: settings as plain fields, real cipher, compressor and rights
// store, and a desktop that records everything the session shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Desktop.h"
#include "core/uAccess.h"
#include "platform/Clock.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/Peers.h"
#include "protocol/PeersExtensions.h"
#include "protocol/PeersLogin.h"
#include "support/RecordingDesktop.h"

namespace kvtest {

// Records the file commands handed over by the session.
struct RecordingFileService : kv::FileCommandHandler {
    // Each handed-over command is stored as its 16-bit code and a copy of its data, in arrival
    // order. The copy keeps the entry valid after the view passed in is gone.
    std::vector<std::pair<std::uint16_t, std::string>> calls;
    void HandleFileCommand(kv::TPeer&, std::uint16_t code, std::string_view data) override {
        calls.emplace_back(code, std::string(data));
    }
};

// Answers every PeerHost query from the public fields below and records each callback. A test sets
// fields before driving a session and reads the lists and counters afterwards.
class TestHost : public kv::PeerHost {
  public:
    // The rights store is loaded from the given file during construction, so Rights() already
    // holds that file's users when a test starts.
    explicit TestHost(std::string rightsFile, std::string name = "Tester")
        : name(std::move(name)), rights(std::move(rightsFile)) {
        rights.LoadUsers();
    }

    // Sets MyKey; a key the cipher refuses leaves the key set without a cipher.
    void SetKey(const std::string& text) {
        // The text is stored before the cipher is tried, and any earlier cipher is dropped first.
        // An empty or refused key therefore never leaves the previous cipher in use while KeySet()
        // reports the new text.
        key = text;
        cipher.reset();
        if (text.empty()) return;
        try {
            cipher = kv::blowfish::Key(text);
        } catch (const kv::blowfish::Error&) {
        }
    }

    std::string MyName() const override { return name; }
    std::string MyPort() const override { return port; }
    bool UseCompression() const override { return compression; }
    // KeySet follows the key text, not the cipher. After a refused key this is true while
    // SessionCipher() returns null: a key set without a cipher.
    bool KeySet() const override { return !key.empty(); }
    kv::blowfish::Context* SessionCipher() const override { return cipher.get(); }
    kv::MemCmpr& Compressor() override { return compressor; }
    kv::AccessRights& Rights() override { return rights; }
    kv::Desktop& Events() override { return desktop; }
    const kv::Clock& GetClock() const override { return clock; }
    // Reads the same fake clock that GetClock hands out, so both views of time agree.
    std::int64_t Seconds() const override { return clock.Seconds(); }
    void PlayEventSound(const std::string& media) override { desktop.PlaySound(media); }
    bool SignedIn() const override { return signedIn; }
    std::uint32_t OfferedExtensions() const override { return extensions; }
    void MergeNodeList(std::vector<std::string> nodes) override {
        nodeLists.push_back(std::move(nodes));
    }
    void PeerIdentified(kv::TPeer& peer) override {
        // Stored as name@port; for example, a peer named Tester on port 6610 gives Tester@6610.
        identified.push_back(peer.Name() + "@" + peer.Port());
    }
    void RemoveDuplicates(kv::TPeer&) override { ++duplicateChecks; }
    void RefreshPeerRow(kv::TPeer& peer) override {
        // One entry per refresh, so repeated refreshes of an unchanged peer show up as repeated
        // texts.
        rowStates.push_back(kv::PeerStateText(peer.State()));
    }
    void PeerHasWork(kv::TPeer&) override { ++workSignals; }
    // Null unless a test assigns a handler such as RecordingFileService; the host does not own the
    // pointer.
    kv::FileCommandHandler* Files() override { return files; }
    kv::LoginThrottle* Logins() override { return &logins; }

    std::string name;
    std::string port = "6610";
    // Extensions offered to the other session (all by default, as the program does).
    std::uint32_t extensions = kv::ext::AllFeatures;
    bool compression = true;
    std::string key;
    kv::blowfish::Key cipher;
    kv::MemCmpr compressor;
    kv::AccessRights rights;
    RecordingDesktop desktop;
    kv::FakeClock clock;
    bool signedIn = false;
    std::vector<std::vector<std::string>> nodeLists;
    std::vector<std::string> identified;
    int duplicateChecks = 0;
    std::vector<std::string> rowStates;
    int workSignals = 0;
    kv::FileCommandHandler* files = nullptr;
    kv::LoginThrottle logins;
};

}  // namespace kvtest
